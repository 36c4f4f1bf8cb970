// The sysop's console end to end: the real door with a caller on a socket and
// the sysop's terminal on a pty of its own, both read through a terminal
// emulator. The status line as the sysop sees it, each sysop key pressed at the
// menu and during output with what it leaves in PCBOARD.SYS, USERS and the
// caller log, the chat, the shell, and the key file (whose name only the sysop
// may give). Sysop keys in a row never end the caller's screens, every screen
// the sysop starts is shown whole, a chosen view stays for thirty seconds, the
// console follows its terminal's size, and each TERM's own key sequences work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kit/state/records.h"
#include "tests/support/file_bytes.h"
#include "tests/support/remote_call.h"
#include "tests/support/terminfo_keys.h"

namespace {

constexpr int WAIT_MS = 10000;
const CallPath UART_SOCKET{"I", LineKind::socket, "UartSocket"};
// The door's clock at its own pace: a view the sysop chose stays until the next redraw
// second, two seconds into the key wait, long enough to be read.
const std::string STEADY_CLOCK = "KESCLOCK=2026-12-22 10:00:00";
constexpr int USER_RECORD = 3;   // JOHN DOE, the fixture's caller

VTermKey fkey(int n) { return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)); }

// The text padded with blanks to the width.
std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct SysopCall : RemoteCall {
    SysopCall() : RemoteCall(UART_SOCKET) {}

    // The sysop presses a key on the console's keyboard.
    void press(VTermKey key, VTermModifier mod = VTERM_MOD_NONE) {
        screen_type_key(sysop.screen, key, mod);
        pump_both(sysop, caller, 50);
    }
    // The sysop presses Alt and a letter (sent as ESC and the letter).
    void alt(char letter) {
        screen_type_char(sysop.screen, static_cast<char32_t>(letter), VTERM_MOD_ALT);
        pump_both(sysop, caller, 50);
    }
    void sysop_types(const std::string& text) {
        pty_send(sysop, text);
        pump_both(sysop, caller, 50);
    }
    std::string sysop_row(int row) const { return screen_text(sysop.screen, row); }
    // Waits until the sysop's row reads text exactly (all 80 columns).
    bool sysop_row_is(int row, const std::string& text) {
        return wait_both(sysop, caller, [&] { return sysop_row(row) == text; }, WAIT_MS);
    }
    bool sysop_sees(const std::string& text) {
        return wait_both(sysop, caller, [&] { return screen_contains(sysop.screen, text); }, WAIT_MS);
    }
    bool caller_sees(const std::string& text) {
        return wait_both(sysop, caller, [&] { return screen_contains(caller.screen, text); }, WAIT_MS);
    }
    int exit_code() {
        int code = wait_door_exit(sysop, caller, 20000);
        if (code == -1) ADD_FAILURE() << "the door did not exit\n" << screen_dump(sysop.screen) << screen_dump(caller.screen);
        return code;
    }
    bool logged(const std::string& text) const {
        return caller_log().find(padded("      " + text, 62) + "\r\n") != std::string::npos;
    }
    std::string user() const { return users().substr((USER_RECORD - 1) * UserRecord::SIZE, UserRecord::SIZE); }
    void dump(const char* what) const {
        ADD_FAILURE() << what << "\n--- caller:\n" << screen_dump(caller.screen) << "\n--- sysop:\n"
                      << screen_dump(sysop.screen);
    }
    void at_menu() {
        caller_waits_for("Written by: ");
        ASSERT_TRUE(sysop_sees("(Home)=Help"));
    }
};

// The bytes of two records that differ, as offsets.
std::vector<int> changed_bytes(const std::string& before, const std::string& after) {
    std::vector<int> at;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i]) at.push_back(static_cast<int>(i));
    return at;
}

std::vector<int> field_bytes(std::initializer_list<RecordField> fields) {
    std::vector<int> at;
    for (RecordField f : fields)
        for (int i = 0; i < f.width; ++i) at.push_back(f.offset + i);
    std::sort(at.begin(), at.end());
    return at;
}

// ---- the status line ----

const std::string NORMAL_ROW_1 =
    padded(padded(" (28800E) JOHN DOE - " + padded("TAMPA, FL", 24), 58) + "QUINPICK 10:00 10:00 ", 80);
const std::string NORMAL_ROW_2 =
    padded(padded(" (02-20-94)  #On=22  Sec0=20  Up=3/600k  Dn=6/2929k  ()", 65) + "0 (Home)=Help ", 80);

TEST(SysopConsole, StatusLineShowsTheCallerAndItsViewsNeverReachTheCaller) {
    SysopCall call;
    call.start({STEADY_CLOCK});
    call.at_menu();
    if (!call.sysop_row_is(24, NORMAL_ROW_1) || !call.sysop_row_is(25, NORMAL_ROW_2)) call.dump("normal view");
    // Reverse video, the sysop flag's cell flashing.
    for (int col = 1; col <= 79; ++col) {
        ScreenCell cell = screen_cell(call.sysop.screen, col, 24);
        EXPECT_EQ(screen_pc_attr(cell) & 0x7F, 0x70) << col;
        EXPECT_EQ(cell.blink, col == 73) << col;
        EXPECT_EQ(screen_pc_attr(screen_cell(call.sysop.screen, col, 25)), 0x70) << col;
    }
    // The caller's rows 1 to 23 are the sysop's.
    call.expect_same_screens();

    call.press(VTERM_KEY_HOME);
    EXPECT_TRUE(call.sysop_row_is(25, "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat  "))
        << screen_dump(call.sysop.screen);
    // The two arrows take three bytes each in the screen's UTF-8.
    EXPECT_TRUE(call.sysop_row_is(24, padded("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \u2191\u2193=+/-5min  v3.5", 84)));
    call.press(VTERM_KEY_PAGEUP);
    EXPECT_TRUE(call.sysop_row_is(24, padded("       m", 80)));
    EXPECT_TRUE(call.sysop_row_is(25, padded(" areas:", 80)));
    call.press(VTERM_KEY_PAGEDOWN);
    EXPECT_TRUE(call.sysop_row_is(24, padded("  813-555-0103  /  813-555-0203   E/D: 000000  P/W: ************", 80)));
    EXPECT_TRUE(call.sysop_row_is(25, padded("  C1: " + padded("Demo caller", 30) + "   C2: ", 80)));
    // The view stays while the menu waits.
    pump_both(call.sysop, call.caller, 2500);
    EXPECT_EQ(call.sysop_row(24).substr(0, 16), "  813-555-0103  ");
    // Any other key brings the normal view back.
    call.press(VTERM_KEY_END);
    EXPECT_TRUE(call.sysop_row_is(25, NORMAL_ROW_2));

    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    for (const char* piece : {"(Home)=Help", "#On=", "F2=Lkout", "areas:", "P/W:", "TAMPA", "QUINPICK 10:00"})
        EXPECT_EQ(call.caller.received.find(piece), std::string::npos) << piece;
}

TEST(SysopConsole, OnANetworkTheNodeLeadsTheStatusLineInPlainColour) {
    SysopCall call;
    bbs_set_network(call.bbs, 3);
    call.start({STEADY_CLOCK});
    call.at_menu();
    const std::string row_1 =
        padded(padded("3 (28800E) JOHN DOE - " + padded("TAMPA, FL", 24), 58) + "QUINPICK 10:00 10:00 ", 80);
    EXPECT_TRUE(call.sysop_row_is(24, row_1) || (call.dump("node prefix"), false));
    EXPECT_EQ(screen_pc_attr(screen_cell(call.sysop.screen, 1, 24)), 0x0F);
    EXPECT_EQ(screen_pc_attr(screen_cell(call.sysop.screen, 3, 24)), 0x70);
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
}

// ---- keys at the menu and what the BBS finds ----

TEST(SysopConsole, SwitchesAndTimeKeysReachPcboardSysAndNothingElseChanges) {
    SysopCall call;
    call.start();
    call.at_menu();
    std::string users_before = call.users();
    std::string sys_before = call.sys();
    call.press(fkey(3));   // printer
    call.press(fkey(4));   // page bell
    call.press(fkey(7));   // caller alarm off
    call.type("x");        // a key of the caller's between: the menu waits on
    call.alt('n');         // sysop next
    call.press(VTERM_KEY_UP);
    call.press(VTERM_KEY_UP);
    call.type("x");
    call.press(VTERM_KEY_DOWN);
    EXPECT_TRUE(call.sysop_sees("  (PBA)")) << screen_dump(call.sysop.screen);
    EXPECT_EQ(call.sysop_row(24)[72], 'N');
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    std::string sys = call.sys();
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_EQ(sys.substr(pcbsys_fields::printer.offset, 2), "-1");
    EXPECT_EQ(sys[pcbsys_fields::sysop_flag.offset], 'N');
    EXPECT_EQ(static_cast<uint8_t>(sys[pcbsys_fields::credit_minutes.offset]), 5);   // +5 +5 -5
    EXPECT_EQ(sys[pcbsys_fields::credit_minutes.offset + 1], 0);
    // The lottery switches the page bell and the alarm off for its screens and on again
    // when it ends, whatever the sysop chose; besides these only the minutes left move.
    EXPECT_EQ(sys.substr(pcbsys_fields::page_bell.offset, 4), "-1-1");
    std::vector<int> allowed = field_bytes({pcbsys_fields::printer, pcbsys_fields::page_bell, pcbsys_fields::sysop_flag,
                                            pcbsys_fields::credit_minutes, pcbsys_fields::minutes_left});
    for (int at : changed_bytes(sys_before, sys))
        EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), at) != allowed.end()) << "byte " << at;
    EXPECT_EQ(call.users(), users_before);
}

TEST(SysopConsole, DownTakesOneMinuteWhenFewerThanFiveAreLeft) {
    SysopCall call;
    pcbsys_set_minutes(call.bbs.sys, 4, 0);
    call.start();
    call.at_menu();
    call.press(VTERM_KEY_DOWN);
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    std::string sys = call.sys();
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_EQ(static_cast<uint8_t>(sys[pcbsys_fields::credit_minutes.offset]), 0xFF);   // -1
    EXPECT_EQ(static_cast<uint8_t>(sys[pcbsys_fields::credit_minutes.offset + 1]), 0xFF);
}

TEST(SysopConsole, F2LocksTheCallerOutAndDropsThem) {
    SysopCall call;
    call.start();
    call.at_menu();
    std::string user_before = call.user();
    call.press(fkey(2));
    EXPECT_EQ(call.exit_code(), 0);
    // The goodbye screen follows at once, so the line is looked for in what the caller got.
    EXPECT_NE(call.caller.received.find("Automatic Lock-Out completed!"), std::string::npos);
    EXPECT_TRUE(call.logged("Automatic Lock-Out completed!")) << call.caller_log();
    std::string user = call.user();
    EXPECT_EQ(user[user_fields::security.offset], 0);
    std::string sys = call.sys();
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_EQ(field_bytes(sys, pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part)) << "the node is free again";
    // The logoff's own fields aside, the record is as it was.
    std::vector<int> changed = changed_bytes(user_before, user);
    std::vector<int> allowed = field_bytes({user_fields::security, user_fields::last_date_on, user_fields::last_time_on,
                                            user_fields::minutes_today});
    for (int at : changed) EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), at) != allowed.end()) << at;
}

TEST(SysopConsole, F8ShowsKesdumpAndDisconnects) {
    SysopCall call;
    write_door_file(call.dirs, "KESDUMP", "@X0CThe sysop has ended your call.\r\n");
    call.start();
    call.at_menu();
    call.press(fkey(8));
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_NE(call.caller.received.find("The sysop has ended your call."), std::string::npos);
    EXPECT_TRUE(call.logged("Automatic Disconnect Completed!")) << call.caller_log();
    EXPECT_EQ(call.caller.received.find("Automatic Disconnect"), std::string::npos) << "logged only";
    EXPECT_EQ(field_bytes(call.sys(), pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));
}

TEST(SysopConsole, F9BlanksTheSysopsScreenAndBringsItBack) {
    SysopCall call;
    call.start();
    call.at_menu();
    call.press(fkey(9));
    bool blank = wait_both(call.sysop, call.caller, [&] {
        for (int row = 1; row <= 25; ++row)
            if (call.sysop_row(row) != std::string(80, ' ')) return false;
        return true;
    }, WAIT_MS);
    EXPECT_TRUE(blank) << screen_dump(call.sysop.screen);
    call.type("1\r");
    call.caller_waits_for("NUMBER OF PLAYS :  5");
    pump_both(call.sysop, call.caller, 300);
    EXPECT_FALSE(screen_contains(call.sysop.screen, "NUMBER OF PLAYS")) << "the display is off";
    call.press(fkey(9));
    EXPECT_TRUE(call.sysop_sees("(Home)=Help"));
    EXPECT_EQ(call.sysop_row(10), std::string(80, ' ')) << "an empty caller area";
    call.type("+");
    EXPECT_TRUE(call.sysop_sees(" 6")) << "the echo is back";
    call.type("q");
    call.caller_waits_for("Written by: ");
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_EQ(call.sys().substr(pcbsys_fields::display.offset, 2), "-1");
}

TEST(SysopConsole, TheOtherKeysOfTheTableAtTheMenu) {
    SysopCall call;
    set_dat_line(call.bbs.dat, dat_line::printer_port, "1");
    set_dat_line(call.bbs.dat, dat_line::function_key_1, "1");   // Shift-F1 picks LOTTO
    const std::string printer = call.dirs.door + "/PRINTER";
    call.start({"KESPRN=" + printer});
    call.at_menu();
    call.alt('x');   // exit to DOS after this call
    call.alt('f');   // the debug copy
    call.alt('b');   // the memory line
    EXPECT_TRUE(wait_both(call.sysop, call.caller, [&] {
        return std::regex_search(screen_dump(call.sysop.screen), std::regex(R"(\[A[0-9]+/B0/R0/T0/L0\][0-9]+/[0-9]+)"));
    }, WAIT_MS)) << screen_dump(call.sysop.screen);
    EXPECT_TRUE(wait_both(call.sysop, call.caller, [&] { return call.sysop_row(25).find("  ()F") != std::string::npos; },
                          WAIT_MS));
    EXPECT_EQ(call.sysop_row(24)[72], 'X');
    call.type("x");
    call.alt('m');   // the node list: this BBS has no node file, so nothing is shown
    pump_both(call.sysop, call.caller, 300);
    EXPECT_EQ(call.caller.received.find("Node         Status"), std::string::npos) << "a list of no file";
    EXPECT_FALSE(screen_contains(call.sysop.screen, "Node available for CHAT"));
    call.alt('p');   // the printer echo
    EXPECT_TRUE(wait_both(call.sysop, call.caller, [&] { return call.sysop_row(25).find("  ()PF") != std::string::npos; },
                          WAIT_MS));
    call.type("x");
    call.press(fkey(1), VTERM_MOD_SHIFT);   // types "1" and Enter for the sysop
    call.caller_waits_for("NUMBER OF PLAYS");
    call.type("q");
    call.caller_waits_for("Written by: ");
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_EQ(call.sys()[pcbsys_fields::sysop_flag.offset], 'X');
    EXPECT_EQ(call.caller.received.find("[A"), std::string::npos) << "the memory line is the sysop's alone";
    // The debug copy holds what the caller was sent; the printer what followed Alt-P.
    std::string debug = file_bytes(call.dirs.door + "/DEBUG1.OUT") + file_bytes(call.dirs.door + "/DEBUG.OUT");
    EXPECT_NE(debug.find("NUMBER OF PLAYS"), std::string::npos) << "no debug copy";
    EXPECT_NE(file_bytes(printer).find("NUMBER OF PLAYS"), std::string::npos);
    EXPECT_FALSE(std::regex_search(file_bytes(printer), std::regex("\x1b\\[[0-9;]*m"))) << "the printer gets no colours";
}

// ---- the chat ----

TEST(SysopConsole, ChatBothSidesTypeInTheirColoursUntilTheSysopsEsc) {
    SysopCall call;
    call.start();
    call.at_menu();
    call.press(fkey(9));   // the display off: the chat turns it on
    call.press(fkey(10));
    ASSERT_TRUE(call.caller_sees("Sysop CHAT active at 10:0"));
    EXPECT_TRUE(call.sysop_sees("Press (ESC) to exit chat mode."));
    EXPECT_FALSE(screen_contains(call.caller.screen, "Press (ESC)"));
    // Each side waits for the other's words: the door reads the caller's line and the
    // sysop's keyboard as their bytes come, so keys typed at once would interleave.
    call.type("Hello sysop");
    ASSERT_TRUE(call.sysop_sees("Hello sysop"));
    call.sysop_types("Hi caller");
    ASSERT_TRUE(call.caller_sees("Hello sysopHi caller"));
    call.type("\x1b");   // the caller's ESC does not end it
    call.type("!");
    call.press(fkey(10));   // nor does a second F10 start another
    ASSERT_TRUE(call.caller_sees("Hello sysopHi caller!"));
    ASSERT_TRUE(call.sysop_sees("Hello sysopHi caller!"));
    for (VtermScreen* screen : {&call.caller.screen, &call.sysop.screen}) {
        int row = 0, col = 0;
        for (int r = 1; r <= 25 && !row; ++r) {
            size_t at = screen_text(*screen, r).find("Hello sysopHi");
            if (at != std::string::npos) row = r, col = static_cast<int>(at) + 1;
        }
        ASSERT_NE(row, 0);
        EXPECT_EQ(screen_pc_attr(screen_cell(*screen, col, row)) & 0x07, 7) << "the caller's keys in white";
        EXPECT_EQ(screen_pc_attr(screen_cell(*screen, col + 11, row)) & 0x07, 2) << "the sysop's in green";
    }
    // The word wrap: a word begun past column 68 starts a new line on both screens.
    call.sysop_types("\r" + std::string(40, 'w'));
    call.sysop_types(std::string(27, 'w') + " next");
    for (VtermScreen* screen : {&call.caller.screen, &call.sysop.screen}) {
        auto wrapped = [&] {
            for (int r = 1; r < 25; ++r)
                if (screen_text(*screen, r).rfind(std::string(67, 'w') + " ", 0) == 0)
                    return screen_text(*screen, r + 1).substr(0, 5) == "next ";
            return false;
        };
        EXPECT_TRUE(wait_both(call.sysop, call.caller, wrapped, WAIT_MS)) << screen_dump(*screen);
    }
    call.press(VTERM_KEY_ESCAPE);
    EXPECT_TRUE(call.caller_sees("Sysop CHAT ended at 10:0")) << screen_dump(call.caller.screen) << screen_dump(call.sysop.screen);
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_EQ(count_of(call.caller_log(), "Sysop CHAT active at 10:0"), 1);
    EXPECT_EQ(count_of(call.caller_log(), "Sysop CHAT ended at 10:0"), 1);
    EXPECT_EQ(call.sys().substr(pcbsys_fields::display.offset, 2), "-1") << "the display stays on";
}

TEST(SysopConsole, ACallerWhoHangsUpInTheChatIsDroppedAndWrittenBack) {
    SysopCall call;
    call.start();
    call.at_menu();
    call.press(fkey(10));
    ASSERT_TRUE(call.caller_sees("Sysop CHAT active at"));
    call.type("gotta go");
    ASSERT_TRUE(call.sysop_sees("gotta go"));
    caller_hang_up(call.caller);
    EXPECT_EQ(call.exit_code(), 0);
    // The sysop's screen was drawn whole again: the status line below the hang-up's words.
    EXPECT_TRUE(screen_contains(call.sysop.screen, "Drop Carrier")) << screen_dump(call.sysop.screen);
    EXPECT_EQ(call.sysop_row(24).substr(0, 20), " (28800E) JOHN DOE -") << screen_dump(call.sysop.screen);
    EXPECT_TRUE(call.logged("Carrier Lost ...")) << call.caller_log();
    EXPECT_TRUE(call.caller_log().find("Sysop CHAT ended at 10:0") != std::string::npos);
    EXPECT_EQ(field_bytes(call.sys(), pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));
    EXPECT_EQ(call.user().substr(user_fields::last_date_on.offset, 6), "261222") << "the logoff wrote the record";
}

// ---- the shell ----

// A command processor for the sysop: records its arguments and directory, then waits for a
// line on the terminal (the sysop's EXIT).
struct ShellScript {
    std::string dir;
    std::string path;
    explicit ShellScript(const std::string& at, const std::string& body)
        : dir(at), path(at + "/comspec.sh") {
        std::ofstream f(path);
        f << "#!/bin/sh\n"
          << "echo \"$#:$*\" > " << dir << "/args\n"
          << "pwd > " << dir << "/cwd\n"
          << "echo $$ > " << dir << "/pid\n"
          << body;
        f.close();
        chmod(path.c_str(), 0755);
    }
};

std::string door_cwd(const PtyProgram& p) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/%d/cwd", static_cast<int>(p.pid));
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

TEST(SysopConsole, F5ShellsOutWhileTheCallerWaitsAndComesBackWhole) {
    SysopCall call;
    ShellScript shell(call.dirs.door, "echo IN THE SHELL\nread answer\ncd /\nexit 0\n");
    call.start({"COMSPEC=" + shell.path});
    call.at_menu();
    call.press(fkey(5));
    EXPECT_TRUE(call.caller_sees("Sysop exited to DOS at 10:0"));
    ASSERT_TRUE(call.sysop_sees("IN THE SHELL")) << screen_dump(call.sysop.screen);
    EXPECT_TRUE(call.sysop_sees("Type EXIT to return to QUINPICK"));
    EXPECT_FALSE(screen_contains(call.caller.screen, "Type EXIT"));
    call.type("1");   // the caller's line stays open; the key waits for the door
    pump_both(call.sysop, call.caller, 200);
    EXPECT_FALSE(call.caller.ended);
    call.sysop_types("exit\r");
    EXPECT_TRUE(call.caller_sees("Sysop back from DOS at 10:0"));
    // The sysop's screen is the door's again: the caller's area and the status line.
    EXPECT_TRUE(call.sysop_sees("Sysop back from DOS at 10:0"));
    EXPECT_TRUE(call.sysop_row_is(24, NORMAL_ROW_1.substr(0, 72) + call.sysop_row(24).substr(72)));
    EXPECT_FALSE(screen_contains(call.sysop.screen, "IN THE SHELL"));
    EXPECT_EQ(door_cwd(call.sysop), absolute_dir(call.dirs.door));
    EXPECT_EQ(file_bytes(call.dirs.door + "/args"), "0:\n");
    EXPECT_EQ(file_bytes(call.dirs.door + "/cwd"), absolute_dir(call.dirs.door) + "\n");
    // The caller's key typed meanwhile is read now, and the call goes on.
    call.type("\r");
    call.caller_waits_for("NUMBER OF PLAYS :  5");
    call.press(VTERM_KEY_HOME);   // the sysop's keys work again
    EXPECT_TRUE(call.sysop_sees("F10=Chat"));
    call.type("q");
    call.caller_waits_for("Written by: ");
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_NE(call.caller_log().find("Sysop exited to DOS at"), std::string::npos);
    EXPECT_NE(call.caller_log().find("Sysop back from DOS at"), std::string::npos);
    EXPECT_EQ(call.sys().substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE") << "a normal return to the BBS";
}

TEST(SysopConsole, AShellThatIsKilledGivesTheTerminalBackToTheDoor) {
    SysopCall call;
    // Job control makes the shell's own process group the terminal's foreground one.
    ShellScript shell(call.dirs.door, "set -m\necho KILL ME\nwhile :; do sleep 1; done\n");
    call.start({"COMSPEC=" + shell.path});
    call.at_menu();
    call.press(fkey(5));
    ASSERT_TRUE(call.sysop_sees("KILL ME"));
    int pid = atoi(file_bytes(call.dirs.door + "/pid").c_str());
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(call.caller_sees("Sysop back from DOS at"));
    EXPECT_TRUE(call.sysop_sees("(Home)=Help")) << screen_dump(call.sysop.screen);
    EXPECT_FALSE(screen_contains(call.sysop.screen, "KILL ME"));
    call.press(VTERM_KEY_HOME);
    EXPECT_TRUE(call.sysop_sees("F10=Chat")) << "the door reads the sysop's keys again" << screen_dump(call.sysop.screen);
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
}

// A job the shell leaves behind takes the terminal's foreground after the door has taken it
// back (as a killed shell's last job can): the door's next read of the sysop's keys fails,
// and the door takes the foreground back instead of giving up its console.
TEST(SysopConsole, AJobThatTakesTheTerminalAfterTheShellIsTakenBackFrom) {
    SysopCall call;
    const std::string grabbed = call.dirs.door + "/grabbed";
    const std::string grab =
        "import os, signal, time\n"
        "time.sleep(0.5)\n"
        "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
        "os.setpgid(0, 0)\n"
        "os.tcsetpgrp(0, os.getpgrp())\n"
        "open('" + grabbed + "', 'w').close()\n"
        "time.sleep(30)\n";
    ShellScript shell(call.dirs.door, "python3 -c \"" + grab + "\" </dev/tty >/dev/null 2>&1 &\n"
                                      "echo $! > " + call.dirs.door + "/job\nexit 0\n");
    call.start({"COMSPEC=" + shell.path});
    call.at_menu();
    call.press(fkey(5));
    ASSERT_TRUE(call.caller_sees("Sysop back from DOS at"));
    ASSERT_TRUE(wait_both(call.sysop, call.caller, [&] { return host_path_exists(grabbed); }, WAIT_MS));
    call.press(VTERM_KEY_HOME);
    EXPECT_TRUE(call.sysop_sees("F10=Chat")) << screen_dump(call.sysop.screen);
    const int job = atoi(file_bytes(call.dirs.door + "/job").c_str());
    if (job > 1) kill(job, SIGKILL);
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
}

TEST(SysopConsole, ACallerWhoHangsUpDuringTheShellIsDroppedWhenItEnds) {
    SysopCall call;
    ShellScript shell(call.dirs.door, "read answer\n");
    call.start({"COMSPEC=" + shell.path});
    call.at_menu();
    call.press(fkey(5));
    ASSERT_TRUE(call.caller_sees("Sysop exited to DOS at"));
    ASSERT_TRUE(wait_both(call.sysop, call.caller, [&] { return !file_bytes(call.dirs.door + "/pid").empty(); }, WAIT_MS));
    caller_hang_up(call.caller);
    pump_both(call.sysop, call.caller, 200);
    call.sysop_types("\r");
    EXPECT_EQ(call.exit_code(), 0) << screen_dump(call.sysop.screen);
    EXPECT_TRUE(call.logged("Carrier Lost ...")) << call.caller_log();
    EXPECT_EQ(field_bytes(call.sys(), pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));
    EXPECT_EQ(call.user().substr(user_fields::last_date_on.offset, 6), "261222");
}

// ---- the key file ----

TEST(SysopConsole, AltIPlaysAWholeGameFromAKeyFile) {
    SysopCall call;
    write_door_file(call.dirs, "GAME.KEY", "1\r++\r\r6\r");
    call.start();
    call.at_menu();
    call.alt('i');
    ASSERT_TRUE(call.caller_sees("Input from what file:"));
    call.sysop_types("game.key\r");
    EXPECT_EQ(call.exit_code(), 0) << screen_dump(call.caller.screen);
    const std::string& seen = call.caller.received;
    EXPECT_NE(seen.find("NUMBER OF PLAYS"), std::string::npos);
    EXPECT_NE(seen.find(" 7"), std::string::npos);
    EXPECT_NE(seen.find("FOR A HARD COPY"), std::string::npos);
    EXPECT_NE(seen.find("Returning you to"), std::string::npos);
    EXPECT_EQ(call.sys().substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
}

TEST(SysopConsole, ASecondAltIStopsTheKeyFileAtOnceAndKeysActDuringItsOutput) {
    SysopCall call;
    // Plus and minus over and over: on a slow line the count is redrawn for seconds.
    write_door_file(call.dirs, "LONG.KEY", "1\r" + [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "+-";
        return s;
    }() + "q6\r");
    call.start({"KESBAUD=2400"});
    call.at_menu();
    call.alt('i');
    ASSERT_TRUE(call.caller_sees("Input from what file:"));
    call.sysop_types("long.key\r");
    call.caller_waits_for("NUMBER OF PLAYS");
    pump_both(call.sysop, call.caller, 500);
    // The door is busy writing the file's screens to the slow line: a key acts during output.
    call.press(fkey(3));
    EXPECT_TRUE(wait_both(call.sysop, call.caller, [&] { return call.sysop_row(25).find("  (P)") != std::string::npos; },
                          WAIT_MS));
    call.alt('i');
    // The file's keys stop: the play prompt waits for the caller, whose Enter draws the cards,
    // and the cards stay (the file's "q6" never comes).
    pump_both(call.sysop, call.caller, 1000);
    call.type("\r");
    call.caller_waits_for("FOR A HARD COPY");
    pump_both(call.sysop, call.caller, 1000);
    EXPECT_TRUE(screen_contains(call.caller.screen, "FOR A HARD COPY"));
    EXPECT_FALSE(call.caller.ended);
    call.type("\r");
    call.caller_waits_for("Written by: ");
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_EQ(call.sys().substr(pcbsys_fields::printer.offset, 2), "-1");
}

// ---- questions for the sysop alone ----

TEST(SysopConsole, AltIsQuestionIsAnsweredFromTheSysopsKeyboardOnly) {
    SysopCall call;
    // What the caller names would start a game if its keys were played; the sysop's file
    // opens the about screen.
    write_door_file(call.dirs, "SECRET.TXT", "1\r");
    write_door_file(call.dirs, "ABOUT.KEY", "5\r");
    call.start();
    call.at_menu();
    call.alt('i');
    // The question is asked, on both screens as the door's prompts are.
    ASSERT_TRUE(call.sysop_sees("Input from what file:"));
    ASSERT_TRUE(call.caller_sees("Input from what file:"));
    call.type("secret.txt\r");
    pump_both(call.sysop, call.caller, 500);
    EXPECT_FALSE(screen_contains(call.sysop.screen, "SECRET")) << "the caller's keys are not the answer";
    EXPECT_TRUE(screen_contains(call.sysop.screen, "Input from what file:")) << "the question still waits";
    call.sysop_types("about.key\r");
    EXPECT_TRUE(call.caller_sees("DISCLAIMER")) << screen_dump(call.caller.screen);
    // The caller's typing is read by the door afterwards: it leaves the about screen.
    call.caller_waits_for("Written by: ");
    pump_both(call.sysop, call.caller, 300);
    EXPECT_EQ(call.caller.received.find("NUMBER OF PLAYS"), std::string::npos) << "the caller's file was never read";
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
}

// ---- sysop keys never end the caller's screens ----

TEST(SysopConsole, SysopKeysInARowNeverEndTheMenuOrThePlayCountPrompt) {
    SysopCall call;
    call.start();
    call.at_menu();
    const VTermKey at_menu[] = {VTERM_KEY_UP, VTERM_KEY_UP, VTERM_KEY_DOWN, VTERM_KEY_HOME, VTERM_KEY_PAGEDOWN,
                                VTERM_KEY_END, VTERM_KEY_DOWN};
    for (VTermKey key : at_menu) call.press(key);
    call.alt('n');
    call.alt('n');
    pump_both(call.sysop, call.caller, 300);
    EXPECT_EQ(call.caller.received.find("Returning you to"), std::string::npos) << "nine sysop keys ended the menu";
    call.type("1\r");
    call.caller_waits_for("NUMBER OF PLAYS :  5");
    for (int i = 0; i < 6; ++i) call.press(i % 2 ? VTERM_KEY_UP : VTERM_KEY_DOWN);
    pump_both(call.sysop, call.caller, 300);
    EXPECT_FALSE(screen_contains(call.caller.screen, "Written by: ")) << "six sysop keys cancelled the prompt";
    call.type("+\r");
    call.caller_waits_for("FOR A HARD COPY");
    for (int i = 0; i < 5; ++i) call.press(VTERM_KEY_END);
    pump_both(call.sysop, call.caller, 300);
    EXPECT_TRUE(screen_contains(call.caller.screen, "FOR A HARD COPY"));
    call.type("\r");
    call.caller_waits_for("Written by: ");
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
}

// ---- screens the sysop starts ----

TEST(SysopConsole, EveryNodeListTheSysopAsksForIsShownWhole) {
    SysopCall call;
    call.bbs.nodes = default_node_file(10);
    node_set_status(call.bbs.nodes, 4, 'A', "JANE SMITH", "ORLANDO, FL", "");
    call.start();
    call.at_menu();
    auto lists = [&] { return count_of(call.caller.received, "JANE SMITH - ORLANDO, FL"); };
    call.alt('m');
    ASSERT_TRUE(wait_both(call.sysop, call.caller, [&] { return lists() == 1; }, WAIT_MS));
    call.alt('m');   // straight after the first, no key of the caller's between
    EXPECT_TRUE(wait_both(call.sysop, call.caller, [&] { return lists() == 2; }, WAIT_MS))
        << screen_dump(call.caller.screen);
    call.press(fkey(10));
    ASSERT_TRUE(call.caller_sees("Sysop CHAT active at"));
    call.press(VTERM_KEY_ESCAPE);
    ASSERT_TRUE(call.caller_sees("Sysop CHAT ended at"));
    call.alt('m');   // after the chat
    EXPECT_TRUE(wait_both(call.sysop, call.caller, [&] { return lists() == 3; }, WAIT_MS))
        << screen_dump(call.caller.screen);
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
}

TEST(SysopConsole, AChatRequestOrANodeListDuringTheChatLeavesNoControlByteInIt) {
    SysopCall call;
    bbs_set_network(call.bbs, 5);
    call.bbs.nodes = default_node_file(10);
    node_set_status(call.bbs.nodes, 2, 'A', "JANE SMITH", "ORLANDO, FL", "");
    node_set_status(call.bbs.nodes, 5, 'D', "JOHN DOE", "TAMPA, FL", "");
    node_set_chat_request(call.bbs.nodes, 5, 2);
    call.start();
    call.at_menu();
    call.press(fkey(10));
    ASSERT_TRUE(call.caller_sees("Sysop CHAT active at"));
    // The chat's key wait looks for requests at its tenth second.
    ASSERT_TRUE(call.caller_sees("(JANE SMITH) on node (2) wants to CHAT with you!"));
    call.alt('m');
    ASSERT_TRUE(call.caller_sees("JANE SMITH - ORLANDO, FL"));
    call.type("still here");
    ASSERT_TRUE(call.sysop_sees("still here"));
    call.press(VTERM_KEY_ESCAPE);
    ASSERT_TRUE(call.caller_sees("Sysop CHAT ended at"));
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_EQ(call.caller.received.find('\x0b'), std::string::npos) << "a Ctrl-K was echoed into the chat";
    for (int row = 1; row <= 23; ++row)
        EXPECT_EQ(call.sysop_row(row).find("\u2642"), std::string::npos) << "the sysop sees Ctrl-K's glyph on row " << row;
}

// ---- the views the sysop chooses ----

// In the chat the key wait redraws the normal view at its own seconds 2, 30, 55 and 58; at
// the menu the timed waits never do. Either way a view the sysop chose stays for thirty
// seconds, then gives way by itself.
TEST(SysopConsole, AViewTheSysopChoseStaysUntilThirtySecondsHavePassed) {
    for (bool in_chat : {true, false}) {
        SCOPED_TRACE(in_chat ? "in the chat" : "at the menu");
        SysopCall call;
        call.start({"KESCLOCK=2026-12-22 10:00:00*20"});   // thirty of the door's seconds pass in one and a half
        call.at_menu();
        if (in_chat) {
            call.press(fkey(10));
            ASSERT_TRUE(call.caller_sees("Sysop CHAT active at"));
        }
        call.press(VTERM_KEY_PAGEDOWN);
        ASSERT_TRUE(call.sysop_row_is(24, padded("  813-555-0103  /  813-555-0203   E/D: 000000  P/W: ************", 80)));
        const int64_t chosen = monotonic_ms();
        // Past the key wait's redraws at its seconds 2 and 20 (the door's), the view stays.
        wait_both(call.sysop, call.caller, [] { return false; }, 1000);
        EXPECT_EQ(call.sysop_row(24).substr(0, 16), "  813-555-0103  ") << screen_dump(call.sysop.screen);
        // Then the normal view comes back by itself.
        EXPECT_TRUE(wait_both(call.sysop, call.caller,
                              [&] { return call.sysop_row(24).substr(0, 20) == " (28800E) JOHN DOE -"; }, WAIT_MS))
            << screen_dump(call.sysop.screen);
        EXPECT_GE(monotonic_ms() - chosen, 1250) << "the view went before thirty seconds";
        // Home, then PgUp at once: the sysop's next key replaces the view at once.
        call.press(VTERM_KEY_HOME);
        ASSERT_TRUE(call.sysop_sees("F10=Chat"));
        call.press(VTERM_KEY_PAGEUP);
        EXPECT_TRUE(call.sysop_row_is(25, padded(" areas:", 80)));
        if (in_chat) {
            call.press(VTERM_KEY_ESCAPE);
            ASSERT_TRUE(call.caller_sees("Sysop CHAT ended at"));
        }
        call.type("6\r");
        EXPECT_EQ(call.exit_code(), 0);
    }
}

// ---- the sysop's terminal ----

TEST(SysopConsole, TheConsoleFollowsItsTerminalsSize) {
    SysopCall call;
    call.start({STEADY_CLOCK});
    call.at_menu();
    call.press(VTERM_KEY_HOME);
    ASSERT_TRUE(call.sysop_sees("F10=Chat"));
    pty_resize(call.sysop, 60, 20);
    EXPECT_TRUE(call.sysop_sees("80x25")) << "the sysop is told the terminal is too small\n" << screen_dump(call.sysop.screen);
    // The call goes on meanwhile.
    call.type("1\r");
    call.caller_waits_for("NUMBER OF PLAYS :  5");
    pty_resize(call.sysop, 80, 25);
    EXPECT_TRUE(call.sysop_sees("NUMBER OF PLAYS :  5")) << screen_dump(call.sysop.screen);
    call.expect_same_screens();
    // The help view the sysop chose is drawn again whole, and gives way whole.
    EXPECT_TRUE(call.sysop_row_is(25, "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat  "))
        << screen_dump(call.sysop.screen);
    EXPECT_FALSE(screen_contains(call.sysop.screen, "80x25"));
    call.press(VTERM_KEY_END);
    EXPECT_TRUE(call.sysop_row_is(25, NORMAL_ROW_2)) << screen_dump(call.sysop.screen);
    call.type("q");
    call.caller_waits_for("Written by: ");
    call.expect_same_screens();
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_EQ(call.caller.received.find("80x25"), std::string::npos) << "the caller is not told";
}

// ---- the terminals sysops use ----

// The sysop's console under each TERM: the status line drawn, and F3, Alt-N, Up and Home
// typed as the bytes that terminal's own keys send (its terminfo entry; Alt as ESC and the
// letter, as terminals send it).
class ConsoleTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleTerminal, StatusLineAndSysopKeysWork) {
    const char* term = GetParam();
    const std::string f3 = terminfo_string(term, "kf3");
    const std::string up = terminfo_string(term, "kcuu1");
    const std::string home = terminfo_string(term, "khome");
    ASSERT_FALSE(f3.empty() || up.empty() || home.empty()) << "no terminfo entry with these keys for " << term;
    SysopCall call;
    call.start({std::string("TERM=") + term, STEADY_CLOCK});
    call.at_menu();
    EXPECT_TRUE(call.sysop_row_is(25, NORMAL_ROW_2)) << screen_dump(call.sysop.screen);
    call.sysop_types(f3);
    EXPECT_TRUE(call.sysop_sees("  (P)"));
    call.sysop_types("\x1bn");
    EXPECT_TRUE(wait_both(call.sysop, call.caller, [&] { return call.sysop_row(24)[72] == 'N'; }, WAIT_MS));
    call.sysop_types(up);
    call.sysop_types(home);
    EXPECT_TRUE(call.sysop_sees("F10=Chat"));
    call.type("6\r");
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_EQ(call.sys()[pcbsys_fields::sysop_flag.offset], 'N');
    EXPECT_EQ(static_cast<uint8_t>(call.sys()[pcbsys_fields::credit_minutes.offset]), 5) << "Up added five minutes";
}

INSTANTIATE_TEST_SUITE_P(Terms, ConsoleTerminal,
                         ::testing::Values("xterm-256color", "xterm", "screen", "screen-256color", "tmux-256color", "linux"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
