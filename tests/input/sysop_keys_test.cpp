// The sysop's keys: each key of the table and what it leaves in PCBOARD.SYS, the
// USERS record, the caller log and on the screens; the keys reaching the door
// during output and during a key wait; the views the status line redraws in.
#include "kit/input/sysop_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/errors/debug_file.h"
#include "kit/console/input_warnings.h"
#include "kit/platform/command_processor.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/run/time_limits.h"
#include "kit/util/control_chars.h"
#include "tests/support/sysop_test_env.h"

namespace {

using sysop_test::full_row;
using sysop_test::caller_types;
using sysop_test::look;
using sysop_test::script;
using sysop_test::sysop_types;

// Passes scan codes to handle_sysop_key and then looks at the global state the key should have
// touched: the pcbsys and user_record images, the caller log, the local type-ahead and the rows on
// the screen. Tests that must prove a key changed nothing else copy a record first and compare it
// through changed_bytes. Others queue keys on the keyboard instead, so that emit_text, await_key
// or a prompt has to pick them up. Local and remote calls have separate fixtures, because lock-out
// acts only on a remote call and only there is the text sent to the caller examined.
class SysopKeys : public sysop_test::SysopConsole {
protected:
    void SetUp() override {
        SysopConsole::SetUp();
        command_set_shell_terminal(SHELL_TERMINAL_NONE);   // never a shell on the test's own terminal
        open_line();
    }
    bool screen_shows(const std::string& text) { return screen_count(text) > 0; }
};

// The bytes of a record that differ between two images of it, as offsets.
template <class Record>
std::vector<int> changed_bytes(const Record& before, const Record& after) {
    // Offsets count from 0 like RecordField::offset, so a result can be compared with a field's
    // offset directly. An empty result means the images are identical.
    std::vector<int> at;
    for (int i = 0; i < static_cast<int>(sizeof before.bytes); ++i)
        if (before.bytes[i] != after.bytes[i]) at.push_back(i);
    return at;
}

// ---- the PCBOARD.SYS switches ----

struct SwitchKey {
    // Becomes the last part of the generated test name, so it must be unique in the table and made
    // of letters, digits or underscores.
    const char* name;
    uint8_t scan;
    RecordField field;
};

class SwitchKeys : public SysopKeys, public ::testing::WithParamInterface<SwitchKey> {};

// Runs once for each row of the table below, whatever state the switch starts in: the expected
// text is worked out from was_on.
TEST_P(SwitchKeys, FlipTheirSwitchAndNothingElse) {
    const SwitchKey& k = GetParam();
    PcbSysRecord start = pcbsys;
    UserRecord user = user_record;
    bool was_on = field_flag_on(pcbsys, k.field);
    handle_sysop_key(k.scan);
    EXPECT_EQ(field_text(pcbsys, k.field), was_on ? " 0" : "-1");
    // " 0" and "-1" differ in both characters, so one flip changes exactly the field's two bytes.
    EXPECT_EQ(changed_bytes(start, pcbsys), (std::vector<int>{k.field.offset, k.field.offset + 1}));
    handle_sysop_key(k.scan);
    // The second press must restore the very bytes of the start. This holds because the switch
    // began as one of the two regular texts, not an odd value.
    EXPECT_TRUE(changed_bytes(start, pcbsys).empty());
    EXPECT_TRUE(changed_bytes(user, user_record).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SwitchKeys,
                         ::testing::Values(SwitchKey{"F3Printer", SCAN_F3, pcbsys_fields::printer},
                                           SwitchKey{"F4PageBell", SCAN_F4, pcbsys_fields::page_bell},
                                           SwitchKey{"F7Alarm", SCAN_F7, pcbsys_fields::caller_alarm},
                                           SwitchKey{"F9Display", SCAN_F9, pcbsys_fields::display}),
                         [](const ::testing::TestParamInfo<SwitchKey>& info) { return std::string(info.param.name); });

TEST_F(SysopKeys, AnOddSwitchValueCountsAsOffAndTurnsOn) {
    set_field_text(pcbsys, pcbsys_fields::page_bell, "??");
    handle_sysop_key(SCAN_F4);
    EXPECT_EQ(field_text(pcbsys, pcbsys_fields::page_bell), "-1");
}

struct FlagCase {
    char before;
    uint8_t scan;
    char after;
};

TEST_F(SysopKeys, AltNAndAltXSetAndClearTheSysopFlag) {
    // A key clears its own letter and replaces the other one: Alt-N turns N into a space but X
    // into N. No row leaves the flag as it was, so one changed byte is expected each time.
    const FlagCase cases[] = {
        {' ', SCAN_ALT_N, 'N'}, {'N', SCAN_ALT_N, ' '}, {'X', SCAN_ALT_N, 'N'},
        {' ', SCAN_ALT_X, 'X'}, {'X', SCAN_ALT_X, ' '}, {'N', SCAN_ALT_X, 'X'},
    };
    for (const FlagCase& c : cases) {
        // Every row sets its own starting flag, so the rows do not depend on each other's order.
        set_field_byte(pcbsys, pcbsys_fields::sysop_flag, static_cast<uint8_t>(c.before));
        PcbSysRecord start = pcbsys;
        handle_sysop_key(c.scan);
        EXPECT_EQ(static_cast<char>(field_byte(pcbsys, pcbsys_fields::sysop_flag)), c.after)
            << "'" << c.before << "' and scan " << int(c.scan);
        EXPECT_EQ(changed_bytes(start, pcbsys), (std::vector<int>{pcbsys_fields::sysop_flag.offset}));
        EXPECT_EQ(full_row(24)[72], c.after);   // the flashing flag of the status line
    }
}

// ---- lock-out, dump and time ----

TEST_F(SysopKeys, LockOutDoesNothingInALocalCall) {
    // The same key changes the record and ends the call when the caller is remote; see the next
    // fixture.
    UserRecord user = user_record;
    handle_sysop_key(SCAN_F2);
    EXPECT_TRUE(changed_bytes(user, user_record).empty());
    EXPECT_FALSE(door.call_ended);
    EXPECT_TRUE(log_lines().empty());
}

// The same set-up over a remote call, where sent() returns what went down the line to the caller.
class RemoteSysopKeys : public sysop_test::RemoteSysopConsole {
protected:
    void SetUp() override {
        RemoteSysopConsole::SetUp();
        command_set_shell_terminal(SHELL_TERMINAL_NONE);
        open_line();
    }
};

TEST_F(RemoteSysopKeys, LockOutWritesSecurityZeroLogsItAndEndsTheCall) {
    UserRecord user = user_record;
    PcbSysRecord sys = pcbsys;
    handle_sysop_key(SCAN_F2);
    EXPECT_EQ(field_byte(user_record, user_fields::security), 0);
    // The security level is a single byte. It must start above zero, or no change would be found
    // here.
    EXPECT_EQ(changed_bytes(user, user_record), (std::vector<int>{user_fields::security.offset}));
    EXPECT_TRUE(changed_bytes(sys, pcbsys).empty());
    EXPECT_TRUE(logged("Automatic Lock-Out completed!"));
    EXPECT_TRUE(door.call_ended);
    // One message goes three ways: to the log, once to the local screen, and to the caller.
    EXPECT_EQ(screen_count("Automatic Lock-Out completed!"), 1);
    EXPECT_NE(sent().find("Automatic Lock-Out completed!"), std::string::npos);
}

TEST_F(RemoteSysopKeys, DumpShowsKesdumpToTheCallerAndLogsOnly) {
    // The caller sees the text of this file, while the log gets a fixed line of its own. The
    // checks below keep the two apart.
    dir.write("KESDUMP", "You have been disconnected by the sysop.\r\n");
    handle_sysop_key(SCAN_F8);
    EXPECT_TRUE(logged("Automatic Disconnect Completed!"));
    EXPECT_TRUE(door.call_ended);
    std::string to_caller = sent();
    EXPECT_NE(to_caller.find("You have been disconnected by the sysop."), std::string::npos);
    EXPECT_EQ(to_caller.find("Automatic Disconnect"), std::string::npos) << "the log line is not shown";
    EXPECT_EQ(screen_count("Automatic Disconnect"), 0);
}

TEST_F(SysopKeys, DumpEndsEvenALocalCall) {
    dir.write("KESDUMP", "Bye now.\r\n");
    handle_sysop_key(SCAN_F8);
    EXPECT_TRUE(door.call_ended);
    EXPECT_TRUE(screen_shows("Bye now."));
    EXPECT_TRUE(logged("Automatic Disconnect Completed!"));
}

TEST_F(SysopKeys, UpAndDownAddAndTakeFiveMinutesAndOneBelowFive) {
    int16_t left = compute_minutes_left();   // 60 allowed, on since 10:00, now 10:07
    EXPECT_EQ(left, 53);
    handle_sysop_key(SCAN_UP);
    EXPECT_EQ(static_cast<int16_t>(field_word(pcbsys, pcbsys_fields::credit_minutes)), 5);
    EXPECT_EQ(compute_minutes_left(), 58);
    handle_sysop_key(SCAN_DOWN);
    handle_sysop_key(SCAN_DOWN);
    // 5 - 5 - 5 = -5. The record holds an unsigned word, so the cast is needed to read 65531 as
    // -5.
    EXPECT_EQ(static_cast<int16_t>(field_word(pcbsys, pcbsys_fields::credit_minutes)), -5);
    // With 5 minutes left the Down arrow still takes 5; with 4 it takes 1.
    set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 17);
    // 17 allowed, less 5 of credit and the 7 minutes used, leaves 5.
    EXPECT_EQ(compute_minutes_left(), 5);
    handle_sysop_key(SCAN_DOWN);
    EXPECT_EQ(compute_minutes_left(), 0);
    // The credit is now -10, so 21 - 10 - 7 = 4, which is below the step of five.
    set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 21);
    EXPECT_EQ(compute_minutes_left(), 4);
    handle_sysop_key(SCAN_DOWN);
    EXPECT_EQ(compute_minutes_left(), 3);
    // The last press took one minute, from -10 to -11, and 21 - 11 - 7 gives the 3 seen above.
    EXPECT_EQ(static_cast<int16_t>(field_word(pcbsys, pcbsys_fields::credit_minutes)), -11);
}

// ---- keys for the sysop's tools ----

TEST_F(SysopKeys, ShiftFunctionKeysTypeTheBbsMacros) {
    // Macros are indexed from 1, Shift-F1 being entry 1, while scan codes count up from
    // SCAN_SHIFT_F1. So SCAN_SHIFT_F1 + 1 below uses entry 2.
    savestr(&pcb_config.function_key_macros[1], "HELLO THERE");
    savestr(&pcb_config.function_key_macros[10], "LAST");
    savestr(&pcb_config.function_key_macros[2], std::string(200, 'm'));
    type_local_keys("old keys");
    handle_sysop_key(SCAN_SHIFT_F1);
    EXPECT_EQ(console_io.local_keys.view(), "HELLO THERE\r");   // replaces what was there
    handle_sysop_key(SCAN_SHIFT_F10);
    EXPECT_EQ(console_io.local_keys.view(), "LAST\r");
    std::string typed;
    // Reading the five keys with await_key shows that a macro reaches the door as ordinary typed
    // input.
    for (int i = 0; i < 5; ++i) typed += static_cast<char>(await_key());
    EXPECT_EQ(typed, "LAST\r");
    handle_sysop_key(SCAN_SHIFT_F1 + 4);   // an empty macro is Enter alone
    EXPECT_EQ(console_io.local_keys.view(), "\r");
    handle_sysop_key(SCAN_SHIFT_F1 + 1);   // cut to 128 keys
    // The Enter after the 200 m's falls to the same cut, so this macro does not end its own line.
    EXPECT_EQ(console_io.local_keys.view(), std::string(128, 'm'));
}

TEST_F(SysopKeys, AltPEchoesToThePrinterWithoutColours) {
    // Colours start on in both places that hold them, the door's own flag and the graphics field,
    // so that the key can be seen to clear each.
    door.ansi_mode = true;
    set_field_text(pcbsys, pcbsys_fields::graphics, "Y");
    handle_sysop_key(SCAN_ALT_P);
    EXPECT_TRUE(local_screen.printer_on);
    EXPECT_FALSE(door.ansi_mode);
    EXPECT_EQ(field_text(pcbsys, pcbsys_fields::graphics), "N");
    EXPECT_EQ(full_row(25).substr(53, 4), "(A)P");
    handle_sysop_key(SCAN_ALT_P);
    EXPECT_FALSE(local_screen.printer_on);
    EXPECT_FALSE(door.ansi_mode);   // switching the echo off does not bring colours back
}

TEST_F(SysopKeys, AltFOpensAndClosesTheDebugFile) {
    handle_sysop_key(SCAN_ALT_F);
    EXPECT_TRUE(debug_file_is_open());
    EXPECT_EQ(full_row(25).substr(53, 4), "(A)F");
    emit_raw("traced");
    handle_sysop_key(SCAN_ALT_F);
    EXPECT_FALSE(debug_file_is_open());
    // The file holds just the bytes sent between the two presses, and is read only after the
    // second press has closed it.
    EXPECT_EQ(dir.read("DEBUG.OUT"), "traced");
}

TEST_F(SysopKeys, AltBWritesTheMemoryLineOnTheLocalScreenOnly) {
    local_goto(1, 5);
    handle_sysop_key(SCAN_ALT_B);
    std::string line = row_text(5);
    // The whole row must match: a count above zero after A, zeros for B, R, T and L, then two
    // numbers without leading zeros, the second above zero.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[A[1-9][0-9]*/B0/R0/T0/L0\](0|[1-9][0-9]*)/[1-9][0-9]*)"))) << line;
    EXPECT_EQ(local_where_y(), 6);   // and a line end
    EXPECT_EQ(console_io.current_line.view(), "");   // never the caller's output
}

TEST_F(SysopKeys, HomePgUpAndPgDnChooseTheViewAndOtherKeysTheNormalOne) {
    // F3 comes right after a special view, so its row shows the return to the normal one. F1 and
    // End then show that the view stays normal.
    const std::pair<uint8_t, uint8_t> cases[] = {
        {SCAN_HOME, STATUS_HELP}, {SCAN_PGUP, STATUS_AREAS}, {SCAN_PGDN, STATUS_CALLER},
        {SCAN_F3, STATUS_NORMAL}, {SCAN_F1, STATUS_NORMAL}, {SCAN_END, STATUS_NORMAL},
    };
    for (auto [scan, mode] : cases) {
        handle_sysop_key(scan);
        EXPECT_EQ(status_line.last_mode, mode) << int(scan);
    }
    handle_sysop_key(SCAN_HOME);
    EXPECT_EQ(full_row(25).substr(0, 10), "  F2=Lkout");
}

TEST_F(SysopKeys, AnyKeyStartsTheCountOfInvalidAnswersAgain) {
    count_input_error(20);
    count_input_error(20);
    EXPECT_EQ(input_warnings.input_errors, 2);
    handle_sysop_key(SCAN_HOME);
    EXPECT_EQ(input_warnings.input_errors, 0);
}

TEST_F(SysopKeys, OtherExtendedKeysChangeNothing) {
    PcbSysRecord sys = pcbsys;
    UserRecord user = user_record;
    for (uint8_t scan : {SCAN_F1, static_cast<uint8_t>(SCAN_F1 + 5), SCAN_END, SCAN_INSERT, scan_for_alt_letter('A'),
                         static_cast<uint8_t>(0x5E), static_cast<uint8_t>(0x99)})
        handle_sysop_key(scan);
    EXPECT_TRUE(changed_bytes(sys, pcbsys).empty());
    EXPECT_TRUE(changed_bytes(user, user_record).empty());
    EXPECT_FALSE(door.call_ended);
    // An ignored key must not leave a character behind either, or the door would take it as an
    // answer.
    EXPECT_TRUE(console_io.local_keys.empty());
}

TEST_F(SysopKeys, NodeListKeyCancelsTheOutputInProgress) {
    type_local_keys("ab");
    handle_sysop_key(SCAN_ALT_M);
    EXPECT_TRUE(console_io.local_keys.empty());
    // The type-ahead is already empty here, so the Ctrl-K reaches await_key by another way than
    // local_keys.
    EXPECT_EQ(await_key(), CTRL_K);
}

// ---- keys reach the door wherever it is ----

TEST_F(SysopKeys, AKeyActsDuringOutputAndDuringAKeyWait) {
    keyboard_push_extended(SCAN_F3);
    // No test code calls the handler here; sending text has to look at the keyboard by itself.
    emit_text("output");
    EXPECT_TRUE(field_flag_on(pcbsys, pcbsys_fields::printer));
    EXPECT_EQ(console_io.local_keys.view(), "");   // no trace of the key in the caller's input
    keyboard_push_extended(SCAN_F3);
    // The waiting key is carried out and KEY_NONE comes back, so a caller of await_key must expect
    // a return without a character.
    EXPECT_EQ(await_key(), KEY_NONE);
    EXPECT_FALSE(field_flag_on(pcbsys, pcbsys_fields::printer));
}

// ---- the key file ----

int questions_on_screen = -1;

// The caller types a name first, then the sysop: the question takes the sysop's keys only.
TEST_F(RemoteSysopKeys, AltIReadsKeysFromTheNamedFileUntilAltIAgain) {
    dir.write("GAME.KEY", "1\r\r\r6\r");
    dir.write("SECRET.KEY", "9\r");
    sent();
    script.steps = {caller_types("secret.key\r"), look([] { questions_on_screen = screen_count("Input from what file:"); }),
                    sysop_types("game.key\r")};
    handle_sysop_key(SCAN_ALT_I);
    EXPECT_EQ(script.next, script.steps.size()) << "the question was answered before the sysop typed";
    // It was asked on the sysop's screen and the caller's, and its line erased again.
    EXPECT_EQ(questions_on_screen, 1);
    EXPECT_EQ(screen_count("Input from what file:"), 0);
    const std::string to_caller = sent();
    EXPECT_NE(to_caller.find("Input from what file:"), std::string::npos);
    EXPECT_NE(to_caller.find("game.key"), std::string::npos) << "the sysop's answer is echoed as typed";
    EXPECT_EQ(to_caller.find("secret"), std::string::npos) << "the caller's keys were taken as the answer";
    EXPECT_TRUE(console_io.input_from_file);
    EXPECT_EQ(await_key(), '1');
    EXPECT_EQ(await_key(), '\r');
    handle_sysop_key(SCAN_ALT_I);   // a second Alt-I stops at once, asking nothing
    EXPECT_FALSE(console_io.input_from_file);
    // The caller's keys waited on the line meanwhile and come now.
    EXPECT_EQ(await_key(), 's');
}

TEST_F(SysopKeys, AltIWithNoAnswerOrAMissingFileChangesNothing) {
    // In turn: Enter alone, a file that does not exist, Esc before Enter, and two letters taken
    // back by two backspaces.
    for (const std::string answer : {"\r", "nosuch.key\r", "\x1b\r", "ab\b\b\r"}) {
        for (char c : answer) keyboard_push(static_cast<uint8_t>(c));
        handle_sysop_key(SCAN_ALT_I);
        EXPECT_FALSE(console_io.input_from_file) << answer;
        // A key left over here would become part of the next answer.
        EXPECT_FALSE(bios_key_waiting()) << "the answer was read whole";
    }
    dir.write("AB", "x");   // what the wiped answers would have named
    // With AB now present, an Esc that failed to wipe the letters would open it and switch input
    // to the file. Without the file, such a failure would look the same as success.
    for (char c : std::string("ab\x1b\r")) keyboard_push(static_cast<uint8_t>(c));
    handle_sysop_key(SCAN_ALT_I);
    EXPECT_FALSE(console_io.input_from_file);
}

// ---- the shell without a terminal ----

// A headless door's sysop types through an attached terminal; the only terminal such a
// door may have is the caller's line, so no shell runs: the sysop reads why on the
// status line, the caller sees nothing of it, nothing is logged and the call goes on.
TEST_F(RemoteSysopKeys, ShellOnAHeadlessDoorIsRefusedOnTheStatusLine) {
    local_goto(7, 12);
    host_set_headless(true);
    handle_sysop_key(SCAN_F5);
    host_set_headless(false);
    EXPECT_EQ(full_row(25), sysop_test::padded(" The DOS shell needs the sysop's own console; not available while attached.", 79) + " ");
    EXPECT_EQ(sent().find("DOS shell"), std::string::npos);
    EXPECT_FALSE(logged("Sysop exited to DOS at 10:07"));
    EXPECT_EQ(full_row(24).substr(0, 9), " (28800) ");
    // The caller's area and its cursor are as they were: the caller's next output lands where it belongs.
    EXPECT_EQ(screen_count("DOS shell"), 1);
    EXPECT_EQ(local_where_x(), 7);
    EXPECT_EQ(local_where_y(), 12);
}

TEST_F(SysopKeys, ShellWithoutATerminalLogsItsLinesAndGoesOn) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // These keys must be gone after the shell; otherwise await_key below would return 't' before
    // the Ctrl-K.
    type_local_keys("typed ahead");
    handle_sysop_key(SCAN_F5);
    EXPECT_TRUE(logged("Sysop exited to DOS at 10:07"));
    EXPECT_TRUE(logged("Sysop back from DOS at 10:07"));
    EXPECT_TRUE(screen_shows("Sysop back from DOS at 10:07"));
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // Leaving for the shell and coming back must not move the door to another directory, since the
    // door would then look for relative names there.
    EXPECT_STREQ(before, after);
    EXPECT_EQ(await_key(), CTRL_K);   // the output in progress starts again
    // The status line has been drawn again after the shell.
    EXPECT_EQ(full_row(24).substr(0, 9), " (28800) ");
    local_goto(1, 24);
    EXPECT_NE(local_where_y(), 24) << "the caller's window is rows 1 to 23 again";
}

}  // namespace
