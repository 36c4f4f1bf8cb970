// A caller plays the door over the line, as the BBS hands the call over: the
// caller's terminal on a socket or a pty, through the UART or the FOSSIL
// driver, the sysop's console watching on its own pty.
#include <gtest/gtest.h>

#include <regex>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"

namespace {

constexpr int WAIT_MS = 10000;

using RemoteCaller = ::testing::TestWithParam<CallPath>;

TEST_P(RemoteCaller, AWholeGameOverTheLine) {
    RemoteCall call(GetParam());
    set_field_flag(call.bbs.sys.record, pcbsys_fields::page_bell, false);
    call.start();
    call.caller_waits_for("Written by: ");
    std::string users_before = call.users();
    std::string sys_before = call.sys();
    call.expect_same_screens();
    call.type("1");
    call.type("\r");
    call.caller_waits_for("NUMBER OF PLAYS :  5");
    call.type("++");
    call.type("\r");
    call.caller_waits_for("FOR A HARD COPY");
    call.expect_same_screens();
    CallerLine& caller = call.caller;
    // Seven LOTTO plays: five on card 1, two on card 2, in box characters that arrived intact.
    const std::regex play("\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d");
    int plays = 0;
    for (int r = 1; r <= 25; ++r) {
        std::string row = screen_text(caller.screen, r);
        for (std::sregex_iterator it(row.begin(), row.end(), play), end; it != end; ++it) ++plays;
    }
    EXPECT_EQ(plays, 7) << screen_dump(caller.screen);
    EXPECT_EQ(screen_cell(caller.screen, 1, 3).ch, U'\u2552');
    EXPECT_EQ(screen_cell(caller.screen, 16, 13).ch, U'\u2552');
    call.type("\r");
    call.caller_waits_for("Written by: ");
    call.type("6");
    call.type("\r");
    call.caller_waits_for("Returning you to... The Kestrel Demo BBS");
    EXPECT_EQ(wait_door_exit(call.sysop, caller, 20000), 0);
    // The normal write-back: the caller is still on the node, the page bell back on.
    std::string sys_after = call.sys();
    ASSERT_EQ(sys_after.size(), 144u);
    EXPECT_EQ(sys_after.substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
    EXPECT_EQ(sys_after.substr(pcbsys_fields::page_bell.offset, 2), "-1");
    EXPECT_EQ(sys_after.substr(9, 100), sys_before.substr(9, 100));
    EXPECT_EQ(call.users().size(), users_before.size());
}

// The caller hangs up at the menu, at the prompt or on the card screen: the door ends the
// call, blanks the caller's part of PCBOARD.SYS and writes the user record.
TEST_P(RemoteCaller, HangingUpEndsTheCallAndClearsTheNode) {
    for (const std::string place : {"menu", "prompt", "cards"}) {
        SCOPED_TRACE(place);
        RemoteCall call(GetParam());
        call.start();
        call.caller_waits_for("Written by: ");
        if (place != "menu") {
            call.type("1\r");
            call.caller_waits_for("NUMBER OF PLAYS :  5");
        }
        if (place == "cards") {
            call.type("\r");
            call.caller_waits_for("FOR A HARD COPY");
        }
        caller_hang_up(call.caller);
        EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0) << screen_dump(call.sysop.screen);
        // The door's last words on the sysop's screen go by as it ends: look in what it drew.
        EXPECT_NE(call.sysop.output.find("Drop Carrier ."), std::string::npos);
        std::string sys_after = call.sys();
        ASSERT_EQ(sys_after.size(), 144u);
        EXPECT_EQ(sys_after.substr(9, 119), std::string(119, ' '));
    }
}

// A caller's Ctrl-K at the menu and at the play-count prompt shows its "^K"
// mark with the next key (here one that changes nothing), and the answer it
// covered comes back at once: the choice typed, the count, and nothing of the
// mark beside them.
TEST(RemoteCallerCtrlK, TheMarkLeavesTheAnswerFieldsAsTheyWere) {
    RemoteCall call(CallPath{"I", LineKind::socket, "UartSocket"});
    call.start();
    call.caller_waits_for("Written by: ");
    CallerLine& caller = call.caller;
    // The row holds text with blanks after it, as the screen drew it.
    auto shows = [&](int row, const std::string& text) {
        return wait_both(call.sysop, caller, [&] {
            return screen_text(caller.screen, row).find(text + "   ") != std::string::npos;
        }, 3000);
    };
    auto marks_seen = [&] {
        size_t n = 0;
        for (size_t at = caller.received.find("^K"); at != std::string::npos; at = caller.received.find("^K", at + 2)) ++n;
        return n;
    };
    call.type("1");
    ASSERT_TRUE(shows(16, "ENTER CHOICE : 1")) << screen_dump(caller.screen);
    call.type("\x0bx");
    ASSERT_TRUE(wait_both(call.sysop, caller, [&] { return marks_seen() == 1; }, 5000)) << screen_dump(caller.screen);
    EXPECT_TRUE(shows(16, "ENTER CHOICE : 1")) << screen_dump(caller.screen);
    call.type("\r");
    call.caller_waits_for("NUMBER OF PLAYS :  5");
    call.type("+");
    ASSERT_TRUE(shows(10, "NUMBER OF PLAYS :  6")) << screen_dump(caller.screen);
    call.type("\x0bx");
    ASSERT_TRUE(wait_both(call.sysop, caller, [&] { return marks_seen() == 2; }, 5000)) << screen_dump(caller.screen);
    EXPECT_TRUE(shows(10, "NUMBER OF PLAYS :  6")) << screen_dump(caller.screen);
    // The count goes on from there, and the plays drawn are as many.
    call.type("++");
    EXPECT_TRUE(shows(10, "NUMBER OF PLAYS :  8")) << screen_dump(caller.screen);
    call.expect_same_screens();
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteCaller,
                         ::testing::Values(CallPath{"I", LineKind::socket, "UartSocket"},
                                           CallPath{"I", LineKind::pty, "UartPty"},
                                           CallPath{"F", LineKind::socket, "FossilSocket"},
                                           CallPath{"F", LineKind::pty, "FossilPty"}),
                         [](const ::testing::TestParamInfo<CallPath>& info) { return std::string(info.param.name); });

}  // namespace
