// A caller plays the door over the line, as the BBS hands the call over: the
// caller's terminal on a socket or a pty, through the UART (chosen by the kit
// configuration file or by NONE) or the FOSSIL driver, the sysop's console
// watching on its own pty. A normal exit leaves the caller on the node; a
// hang-up is logged as carrier loss and clears the node.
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
    EXPECT_EQ(call.caller_log().find("Carrier Lost"), std::string::npos) << call.caller_log();
}

// The caller hangs up at the menu, at the prompt or on the card screen: the door logs the
// carrier loss, ends the call, blanks the caller's part of PCBOARD.SYS and writes the user
// record.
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
        EXPECT_NE(call.caller_log().find("Carrier Lost ..."), std::string::npos) << call.caller_log();
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteCaller,
                         ::testing::Values(CallPath{nullptr, LineKind::socket, "UartByNoneSocket"},
                                           CallPath{"I", LineKind::socket, "UartSocket"},
                                           CallPath{"I", LineKind::pty, "UartPty"},
                                           CallPath{"F", LineKind::socket, "FossilSocket"},
                                           CallPath{"F", LineKind::pty, "FossilPty"}),
                         [](const ::testing::TestParamInfo<CallPath>& info) { return std::string(info.param.name); });

}  // namespace
