// A caller plays the door over the line, as the BBS hands the call over: the
// caller's terminal on a socket or a pty, through the UART (chosen by the kit
// configuration file or by NONE) or the FOSSIL driver, the sysop's console
// watching on its own pty. A normal exit leaves the caller on the node; a
// hang-up is logged as carrier loss and clears the node.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <regex>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"
#include "tests/support/file_bytes.h"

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
        EXPECT_EQ(field_bytes(sys_after, pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));
        EXPECT_NE(call.caller_log().find("Carrier Lost ..."), std::string::npos) << call.caller_log();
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

// The menu background is a display file like any other: a long plain-text one stops at
// More: (the shipped ANSI screen, counted by the rows it moves to, never does: the other
// tests reach the menu without a stop).
TEST(RemoteCallerMenu, ALongPlainBackgroundStopsAtMore) {
    RemoteCall call(CallPath{"I", LineKind::socket, "UartSocket"});
    call.prepare();
    std::string background;
    for (int n = 1; n <= 40; ++n) background += "Background line " + std::to_string(n) + "\r\n";
    write_door_file(call.dirs, "QUINPICK.SCR", background);
    ASSERT_TRUE(caller_line_socket(call.caller));
    ASSERT_TRUE(start_door_for_caller(call.sysop, call.dirs, call.caller, call.door_args()));
    call.caller_waits_for("More:");
    EXPECT_EQ(call.caller.received.find("Background line 30"), std::string::npos);
    EXPECT_EQ(call.caller.received.find("Written by: "), std::string::npos);
    call.type("\r");
    call.caller_waits_for("Written by: ");
    EXPECT_NE(call.caller.received.find("Background line 40"), std::string::npos);
    call.type("6\r");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

// The sysop closes the terminal the door's console is on while a caller plays
// on another line: the door carries on headless and the caller finishes the
// game and leaves normally, the BBS's files written back as after any normal
// exit. A SIGHUP that a shell passes on a moment after its terminal closed
// changes nothing; one that comes while the terminal is still open is the BBS
// hanging up the call.
TEST(SysopTerminal, ClosingItUnderARunningCallLeavesTheCallerPlaying) {
    const struct {
        const char* name;
        bool close_terminal;
        bool send_sighup;
        bool call_goes_on;
    } cases[] = {
        {"terminal closed", true, false, true},
        {"terminal closed, its shell passes SIGHUP on", true, true, true},
        {"SIGHUP from the BBS", false, true, false},
    };
    // A door that hangs up makes our writes to its line fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteCall call(CallPath{"I", LineKind::socket, "UartSocket"});
        call.start();
        call.caller_waits_for("Written by: ");
        ASSERT_TRUE(pty_wait_for_text(call.sysop, "Written by: ", WAIT_MS));
        if (c.close_terminal) pty_hang_up(call.sysop);
        if (c.send_sighup) {
            if (c.close_terminal) usleep(100000);
            ASSERT_EQ(kill(call.sysop.pid, SIGHUP), 0);
        }
        if (!c.call_goes_on) {
            EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
            EXPECT_EQ(field_bytes(call.sys(), pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));   // the caller was dropped
            continue;
        }
        // The door has seen the terminal go, and the caller is still on the line.
        wait_both(call.sysop, call.caller, [&] { return call.caller.ended; }, 500);
        ASSERT_FALSE(call.caller.ended) << "the door hung up on the caller";
        call.type("1");
        call.type("\r");
        call.caller_waits_for("NUMBER OF PLAYS :  5");
        call.type("\r");
        call.caller_waits_for("FOR A HARD COPY");
        call.type("\r");
        call.caller_waits_for("Written by: ");
        call.type("6\r");
        call.caller_waits_for("Returning you to... The Kestrel Demo BBS");
        EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
        const std::string sys = call.sys();
        ASSERT_EQ(sys.size(), 144u);
        EXPECT_EQ(sys.substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");   // a normal exit
    }
}

// When the caller's line is the terminal itself (the caller on the door's
// standard input and output, a pty), its closing is the caller hanging up.
TEST(SysopTerminal, ClosingTheCallersOwnTerminalEndsTheCall) {
    RemoteCall call(CallPath{"I", LineKind::socket, "UartSocket"});
    prepare_door(call.dirs, call.bbs);
    write_door_file(call.dirs, "DOOR.CNF", "I\r\n");
    ASSERT_TRUE(start_door(call.sysop, call.dirs, {"DOOR.CNF", call.dirs.bbs}, {"KESCOM1=stdio"}));
    ASSERT_TRUE(pty_wait_for_text(call.sysop, "Written by: ", WAIT_MS)) << screen_dump(call.sysop.screen);
    pty_hang_up(call.sysop);
    EXPECT_EQ(pty_wait_exit(call.sysop, 20000), 0);
    EXPECT_EQ(field_bytes(call.sys(), pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemoteCaller,
                         ::testing::Values(CallPath{nullptr, LineKind::socket, "UartByNoneSocket"},
                                           CallPath{"I", LineKind::socket, "UartSocket"},
                                           CallPath{"I", LineKind::pty, "UartPty"},
                                           CallPath{"F", LineKind::socket, "FossilSocket"},
                                           CallPath{"F", LineKind::pty, "FossilPty"}),
                         [](const ::testing::TestParamInfo<CallPath>& info) { return std::string(info.param.name); });

}  // namespace
