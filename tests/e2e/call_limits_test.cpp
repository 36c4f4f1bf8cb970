// A remote call held to its limits, end to end: the terminal check that turns
// away callers without ANSI, the minutes allowed, a scheduled event that cuts
// them short, the keyboard time-out with its warning bells, and what the BBS
// finds after the door has dropped a caller (caller log, USERS, PCBOARD.SYS,
// EVENT.BAT, ENDPCB).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"

namespace {

constexpr const char* TODAY = "2026-12-22";
constexpr const char* TODAY_YYMMDD = "261222";
constexpr const char* REFUSAL = "YOU MUST HAVE ANSI TO PLAY THIS GAME... SORRY!! ";
constexpr const char* ASK_POSITION = "\x1b[6n";
constexpr const char* LOG_SEPARATOR =
    "**************************************************************";

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// One call over a socket through the UART driver, on a door clock that starts at a
// chosen moment of TODAY and runs `speed` times as fast. Every byte the caller's line
// receives is stamped with the test's clock when it was read, so the door's waits can be
// measured in the door's own seconds.
struct LimitedCall : RemoteCall {
    int speed = 10;
    std::string clock_start = "10:00:00";
    int64_t started_ms = 0;        // just before the door was started
    std::vector<int64_t> arrived;  // arrived[i]: when caller.received[i] was read

    LimitedCall() : RemoteCall(CallPath{"I", LineKind::socket, "UartSocket"}) {}

    void start(std::vector<std::string> env = {}, const std::string& com_kind = "fd") {
        prepare();
        ASSERT_TRUE(caller_line_socket(caller));
        env.push_back("KESCLOCK=" + std::string(TODAY) + " " + clock_start + "*" + std::to_string(speed));
        started_ms = monotonic_ms();
        ASSERT_TRUE(start_door_for_caller(sysop, dirs, caller, door_args(), env, com_kind));
    }

    void stamp() {
        int64_t now = monotonic_ms();
        while (arrived.size() < caller.received.size()) arrived.push_back(now);
    }
    // Pumps both sides until done() holds; false after timeout_ms.
    bool pump_until(const std::function<bool()>& done, int timeout_ms) {
        return wait_both(sysop, caller, [&] {
            stamp();
            return done();
        }, timeout_ms);
    }
    // Where text begins on the caller's line at or after `from`, waiting for it up to
    // timeout_ms; npos when it never came.
    size_t wait_line_for(const std::string& text, size_t from, int timeout_ms) {
        pump_until([&] { return caller.received.find(text, from) != std::string::npos; }, timeout_ms);
        return caller.received.find(text, from);
    }
    void caller_waits_for_menu() {
        ASSERT_TRUE(pump_until([&] { return screen_contains(caller.screen, "Written by: "); }, 10000))
            << "--- caller:\n" << screen_dump(caller.screen) << "\n--- sysop:\n" << screen_dump(sysop.screen);
    }
    // The caller types bytes; returns where the line stood when they went.
    size_t type(const std::string& keys) {
        stamp();
        caller_send(caller, keys);
        return caller.received.size();
    }
    int64_t arrival(size_t at) const { return arrived.at(at); }
    // Door seconds between two moments of the test's clock.
    double door_seconds(int64_t from_ms, int64_t to_ms) const { return (to_ms - from_ms) * speed / 1000.0; }
    int exit_code() {
        stamp();
        int code = wait_door_exit(sysop, caller, 30000);
        stamp();
        return code;
    }

    // A file of the BBS's directory beside the ones the fixture writes.
    void write_bbs_file(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(dirs.bbs_dir.write(name, bytes)) << name;
    }
    bool bbs_file_exists(const std::string& name) const { return dirs.bbs_dir.exists(name); }
};

// The caller log cut into its lines; every line must be exactly 62 characters and CR LF.
std::vector<std::string> fixed_width_lines(const std::string& log) {
    std::vector<std::string> lines;
    EXPECT_EQ(log.size() % 64, 0u) << log;
    for (size_t at = 0; at + 64 <= log.size(); at += 64) {
        std::string line = log.substr(at, 62);
        EXPECT_EQ(log.substr(at + 62, 2), "\r\n") << "line " << lines.size() + 1 << ":\n" << log;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "line " << lines.size() + 1 << ":\n" << log;
        lines.push_back(line);
    }
    return lines;
}

std::string padded(const std::string& text) { return text + std::string(62 - text.size(), ' '); }

// The logoff lines of a dropped caller, from the given line on: the minutes used, the
// "Off Abnormally" line and the separator. Returns the minutes used, -1 when they do not match.
int expect_logoff_lines(const std::vector<std::string>& lines, size_t first, const std::string& name) {
    if (lines.size() < first + 3) {
        ADD_FAILURE() << "only " << lines.size() << " caller log lines";
        return -1;
    }
    std::smatch m;
    const std::regex used("      Minutes Used: (\\d+) *");
    if (!std::regex_match(lines[first], m, used)) {
        ADD_FAILURE() << lines[first];
        return -1;
    }
    const std::regex off("12-22-26 \\(\\d\\d:\\d\\d\\)  " + name + " Off Abnormally *");
    EXPECT_TRUE(std::regex_match(lines[first + 1], off)) << lines[first + 1];
    EXPECT_EQ(lines[first + 2], LOG_SEPARATOR);
    return std::stoi(m[1]);
}

// The caller's screen the moment the line had carried text (found at `at`): the door's
// next screen may wipe it a moment later. The text must be there, in bright white.
void expect_shown_in_white(const std::string& line, size_t at, const std::string& text) {
    VtermScreen then(80, 25);
    screen_feed(then, cp437_as_utf8(std::string_view(line).substr(0, at + text.size())));
    for (int row = 1; row <= 25; ++row) {
        std::string shown = screen_text(then, row);
        size_t byte = shown.find(text);
        if (byte == std::string::npos) continue;
        int col = 1;   // cells before it, counting UTF-8 lead bytes only
        for (size_t i = 0; i < byte; ++i)
            if ((static_cast<uint8_t>(shown[i]) & 0xC0) != 0x80) ++col;
        EXPECT_EQ(screen_pc_attr(screen_cell(then, col, row)) & 0x0F, 15) << text;
        return;
    }
    ADD_FAILURE() << text << " never showed:\n" << screen_dump(then);
}

// PCBOARD.SYS after the door dropped its caller: the BBS's flags kept (the page bell and
// alarm back on), the caller's part of the record blank.
void expect_node_cleared(const std::string& sys, char sysop_flag) {
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_EQ(sys.substr(0, 8), "-1 0-1-1");
    EXPECT_EQ(sys[8], sysop_flag);
    EXPECT_EQ(sys.substr(9, 119), std::string(119, ' '));
}

// ---------------------------------------------------------------- the ANSI check

// The BBS says the caller has no ANSI, so the door asks the terminal itself; a terminal
// that answers the cursor-position request plays, and the BBS learns it has ANSI.
TEST(AnsiCheck, ATerminalThatAnswersIsAskedAndPlays) {
    LimitedCall call;
    pcbsys_set_graphics(call.bbs.sys, 'N');
    call.start();
    call.caller_waits_for_menu();
    const std::string& line = call.caller.received;
    size_t shown = line.find("\r[ANSI detect]");
    ASSERT_NE(shown, std::string::npos) << line.substr(0, 200);
    size_t asked = line.find(ASK_POSITION, shown);
    ASSERT_NE(asked, std::string::npos);
    // The question goes to the caller alone; the text that announced it is wiped.
    EXPECT_EQ(call.sysop.output.find(ASK_POSITION), std::string::npos);
    EXPECT_NE(line.find("\r" + std::string(17, ' ') + "\r", asked), std::string::npos);
    EXPECT_EQ(line.find(REFUSAL), std::string::npos);

    call.type("6\r");
    ASSERT_NE(call.wait_line_for("Returning you to...", 0, 10000), std::string::npos);
    EXPECT_EQ(call.exit_code(), 0);
    std::string sys = call.sys();
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_EQ(sys[pcbsys_fields::graphics.offset], 'Y');
    EXPECT_EQ(sys.substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
}

struct Refusal {
    const char* name;
    const char* typed;   // what the caller types when the question arrives
    int speed;           // the door clock's speed
    double at_least;     // door seconds from the question to the refusal
    double at_most;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// A terminal that never answers is turned away once the door has waited six seconds; a
// caller who types something other than the answer is turned away at once. Either way
// the caller goes back to the BBS still logged on, without ANSI.
class RefusedCaller : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedCaller, IsToldWhyAndReturnedToTheBbs) {
    const Refusal& c = GetParam();
    LimitedCall call;
    call.speed = c.speed;
    call.caller.answers = false;   // the terminal never answers the cursor-position request
    pcbsys_set_graphics(call.bbs.sys, 'N');
    call.start();
    std::string sys_before = file_bytes(call.dirs.bbs + "/PCBOARD.SYS");
    size_t asked = call.wait_line_for(ASK_POSITION, 0, 10000);
    ASSERT_NE(asked, std::string::npos) << call.caller.received;
    if (*c.typed) call.type(c.typed);
    size_t refused = call.wait_line_for(REFUSAL, asked, 20000);
    ASSERT_NE(refused, std::string::npos) << call.caller.received;
    double waited = call.door_seconds(call.arrival(asked), call.arrival(refused));
    EXPECT_GE(waited, c.at_least);
    EXPECT_LE(waited, c.at_most);
    EXPECT_TRUE(screen_contains(call.caller.screen, REFUSAL)) << screen_dump(call.caller.screen);

    EXPECT_EQ(call.exit_code(), 0);
    // The refusal stays on the caller's screen for eight seconds before the door returns.
    EXPECT_GE(call.door_seconds(call.arrival(refused), monotonic_ms()), 7.9);
    EXPECT_EQ(call.caller.received.find("ENTER CHOICE"), std::string::npos);
    // The normal write-back: the caller is still on the node, page bell and alarm on.
    std::string expected = sys_before;
    expected.replace(pcbsys_fields::page_bell.offset, 2, "-1");
    expected.replace(pcbsys_fields::caller_alarm.offset, 2, "-1");
    EXPECT_EQ(call.sys(), expected);
    EXPECT_EQ(call.caller_log(), "");
}

INSTANTIATE_TEST_SUITE_P(AnsiCheck, RefusedCaller,
                         ::testing::Values(Refusal{"NeverAnswers", "", 10, 5.9, 9.0},
                                           Refusal{"TypesX", "x", 2, 0.0, 2.0}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the minutes allowed

// The caller keeps pressing a menu digit (shown, but not chosen without Enter) until the
// line shows text or the time runs out; where the text begins, npos when it never came.
size_t keep_typing_until(LimitedCall& call, const std::string& text, int timeout_ms) {
    int64_t until = monotonic_ms() + timeout_ms;
    while (call.caller.received.find(text) == std::string::npos && monotonic_ms() < until && !call.caller.ended) {
        call.type("1");
        call.pump_until([] { return false; }, 200);
    }
    return call.caller.received.find(text);
}

// A caller with two minutes keeps pressing keys at the menu: once the minutes are gone the
// next key ends the call, and the door logs the caller off itself and hangs up. The BBS's
// logoff screen (PCBOARD.DAT line 47) still reaches the caller, who is on the line yet,
// although the call has ended by then.
TEST(TimeLimit, TwoMinutesRunOutAndTheCallerIsDropped) {
    LimitedCall call;
    call.speed = 60;
    pcbsys_set_minutes(call.bbs.sys, 2, 0);
    call.start();
    std::string users_before = call.users();
    call.caller_waits_for_menu();
    size_t at = keep_typing_until(call, "Time Limit Exceeded!\r\n", 20000);
    // The logoff clears the caller's screen: the caller log tells what ended the call instead.
    ASSERT_NE(at, std::string::npos) << "--- caller log:\n" << call.caller_log() << "--- sysop:\n"
                                     << screen_dump(call.sysop.screen);
    expect_shown_in_white(call.caller.received, at, "Time Limit Exceeded!");
    // Not before the two minutes had passed on the door's clock.
    EXPECT_GE(call.door_seconds(call.started_ms, call.arrival(at)), 119.0);
    EXPECT_EQ(call.exit_code(), 0);
    // The logoff was shown while the caller was still there, and the logoff screen after it.
    EXPECT_NE(call.caller.received.find("Minutes Used: ", at), std::string::npos);
    EXPECT_NE(call.caller.received.find("Thank you for calling Kestrel Demo BBS.", at), std::string::npos)
        << call.caller.received.substr(at);
    EXPECT_NE(call.sysop.output.find("Drop Carrier ."), std::string::npos);

    std::vector<std::string> lines = fixed_width_lines(call.caller_log());
    ASSERT_EQ(lines.size(), 4u) << call.caller_log();
    EXPECT_EQ(lines[0], padded("      Time Limit Exceeded!"));
    int used = expect_logoff_lines(lines, 1, "JOHN DOE");
    EXPECT_GE(used, 3);   // from 10:00 to at least 10:02, counted inclusively
    EXPECT_LE(used, 4);

    // JOHN DOE's USERS record: today's date, the logon time and the minutes of this call.
    std::string users = call.users();
    ASSERT_EQ(users.size(), users_before.size());
    std::string expected = users_before;
    size_t john = 2 * UserRecord::SIZE;
    expected.replace(john + user_fields::last_date_on.offset, 6, TODAY_YYMMDD);
    expected.replace(john + user_fields::last_time_on.offset, 5, "10:00");
    expected[john + user_fields::minutes_today.offset] = static_cast<char>(used);
    expected[john + user_fields::minutes_today.offset + 1] = 0;
    EXPECT_EQ(users, expected);
    expect_node_cleared(call.sys(), ' ');
}

// ---------------------------------------------------------------- scheduled events

struct EventCase {
    const char* name;
    bool pcb_g;   // PCB-G set: the BBS does the logoff itself
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

// Logged on at 09:30 with 60 minutes, the caller enters at 09:55 with an event due at
// 10:00: the time is cut to the five minutes left, with a notice. The caller waits at the
// menu; at 10:00 the time is up and the door drops the caller. The event is due, so it
// is handed to the BBS, and the sysop's flag X tells the BBS to end after this call.
class EventCall : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventCall, CutsTheTimeAndIsHandedToTheBbs) {
    const EventCase& c = GetParam();
    LimitedCall call;
    call.speed = 60;
    call.clock_start = "09:55:00";
    pcbsys_set_logon(call.bbs.sys, 9 * 60 + 30);
    set_field_text(call.bbs.sys.record, pcbsys_fields::sysop_flag, "X");
    set_dat_flag(call.bbs.dat, dat_line::event_active, true);
    set_dat_line(call.bbs.dat, dat_line::event_time, "10:00");
    set_dat_line(call.bbs.dat, dat_line::event_buffer, "0");
    const std::string event = "@ECHO OFF\r\nREM nightly maintenance\r\n";
    std::vector<std::string> env;
    if (c.pcb_g) env.push_back("PCB-G=1");
    call.write_bbs_file("EVENT.SYS", event);
    call.start(env);
    std::string users_before = call.users();
    call.caller_waits_for_menu();
    const std::string& line = call.caller.received;
    // $TIME$ still shows the minutes before the cut: 60 allowed, 25 used since 09:30.
    const std::string notice = "Time limit reduced from (35) because an event is scheduled in 5 minutes.";
    EXPECT_EQ(count_of(line, notice), 1) << line.substr(0, 300);

    // A NUL is the first byte of an extended key: the menu waits for the second one, and
    // that wait keeps watching the time.
    size_t sent = call.type(std::string(1, '\0'));
    // 25 seconds are 25 door minutes: without the cut the caller would have 35.
    size_t at = call.wait_line_for("Time Limit Exceeded!\r\n", sent, 25000);
    ASSERT_NE(at, std::string::npos) << screen_dump(call.caller.screen);
    EXPECT_GE(call.door_seconds(call.started_ms, call.arrival(at)), 299.0);
    EXPECT_EQ(call.exit_code(), 0);
    EXPECT_EQ(count_of(line, notice), 1);

    std::vector<std::string> lines = fixed_width_lines(call.caller_log());
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], padded("      Time Limit Exceeded!"));
    expect_node_cleared(call.sys(), 'X');
    if (c.pcb_g) {
        EXPECT_EQ(lines.size(), 1u) << call.caller_log();
        EXPECT_EQ(line.find("Minutes Used: "), std::string::npos);
        EXPECT_EQ(call.users(), users_before);
        EXPECT_FALSE(call.bbs_file_exists("EVENT.BAT"));
        EXPECT_FALSE(call.bbs_file_exists("ENDPCB"));
        EXPECT_EQ(call.sysop.output.find("Going Off-Hook"), std::string::npos);
        return;
    }
    ASSERT_EQ(lines.size(), 6u) << call.caller_log();
    int used = expect_logoff_lines(lines, 1, "JOHN DOE");
    EXPECT_GE(used, 31);   // 09:30 to 10:00, counted inclusively
    EXPECT_LE(used, 32);
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("      Scheduled Event ran at 10:0\\d *"))) << lines[4];
    EXPECT_EQ(lines[5], LOG_SEPARATOR);
    EXPECT_EQ(file_bytes(call.dirs.bbs + "/EVENT.BAT"), event);
    EXPECT_TRUE(call.bbs_file_exists("ENDPCB"));
    EXPECT_EQ(file_bytes(call.dirs.bbs + "/ENDPCB"), "");
    // The event needs the line: the modem goes off hook once the caller is gone.
    EXPECT_NE(call.sysop.output.find("Going Off-Hook"), std::string::npos);
    std::string users = call.users();
    size_t john = 2 * UserRecord::SIZE;
    ASSERT_EQ(users.size(), users_before.size());
    EXPECT_EQ(users.substr(john + user_fields::last_date_on.offset, 6), TODAY_YYMMDD);
    EXPECT_EQ(users.substr(john + user_fields::last_time_on.offset, 5), "09:30");
    EXPECT_EQ(static_cast<uint8_t>(users[john + user_fields::minutes_today.offset]), used);
}

INSTANTIATE_TEST_SUITE_P(Events, EventCall,
                         ::testing::Values(EventCase{"DoorLogsOff", false}, EventCase{"PcbGSet", true}),
                         [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// With a five-minute buffer the event cuts the time again in its last five minutes. The
// caller is dropped by the keyboard time-out at about 09:56, inside the buffer, where the
// hang-up's event check cuts the time once more while the caller is still on the line:
// the notice must not come a second time.
TEST(Events, TheNoticeIsShownOnlyOnce) {
    LimitedCall call;
    call.speed = 60;
    call.clock_start = "09:41:00";
    pcbsys_set_logon(call.bbs.sys, 9 * 60 + 30);
    set_dat_flag(call.bbs.dat, dat_line::event_active, true);
    set_dat_line(call.bbs.dat, dat_line::event_time, "10:00");
    set_dat_line(call.bbs.dat, dat_line::event_buffer, "5");
    call.start();
    call.caller_waits_for_menu();
    const std::string notice = "Time limit reduced from (49) because an event is scheduled in 19 minutes.";
    EXPECT_EQ(count_of(call.caller.received, notice), 1) << call.caller.received.substr(0, 300);
    size_t sent = call.type(std::string(1, '\0'));
    size_t expired = call.wait_line_for("Keyboard Time Expired!", sent, 30000);
    ASSERT_NE(expired, std::string::npos) << screen_dump(call.caller.screen);
    EXPECT_EQ(call.exit_code(), 0);
    const std::string& line = call.caller.received;
    EXPECT_NE(line.find("Minutes Used: ", expired), std::string::npos);
    EXPECT_EQ(count_of(line, "Time limit reduced"), 1) << line.substr(expired);
    // Inside the buffer the event is not the door's to start.
    EXPECT_FALSE(call.bbs_file_exists("EVENT.BAT"));
    EXPECT_EQ(call.caller_log().find("Scheduled Event"), std::string::npos);
}

// ---------------------------------------------------------------- links planted in the BBS's directory

// Another user who may write in the BBS's directory plants links there, each pointing at a
// file of the door's user, at the names the door creates files under on node 1: the new drop
// file and node file were once written first as PCBOARD.SY$ and $NODE1.NEW, and the logoff of
// a dropped caller creates ENDPCB (the sysop's flag X) and EVENT.BAT (a due event). A call
// that ends in the time limit at the event writes through none of them: every linked file is
// as it was, PCBOARD.SYS is a file of its own (no node file is made: the door's start and end
// leave the node's record to the BBS), the BBS finds the caller logged off, and the sysop's
// screen names the two files that could not be created.
TEST(PlantedLinks, NoFileTheDoorCreatesIsWrittenThroughOne) {
    LimitedCall call;
    call.speed = 60;
    call.clock_start = "09:59:00";
    bbs_set_network(call.bbs, 1);
    pcbsys_set_logon(call.bbs.sys, 9 * 60 + 30);
    set_field_text(call.bbs.sys.record, pcbsys_fields::sysop_flag, "X");
    set_dat_flag(call.bbs.dat, dat_line::event_active, true);
    set_dat_line(call.bbs.dat, dat_line::event_time, "10:00");
    set_dat_line(call.bbs.dat, dat_line::event_buffer, "0");
    call.write_bbs_file("EVENT.SYS", "@ECHO OFF\r\n");
    ScratchDir victims;
    const std::vector<std::string> planted = {"PCBOARD.SY$", "$NODE1.NEW", "ENDPCB", "EVENT.BAT"};
    for (const std::string& name : planted) {
        ASSERT_TRUE(victims.write(name, "precious " + name));
        ASSERT_EQ(symlink(victims.at(name).c_str(), call.dirs.bbs_dir.at(name).c_str()), 0) << name;
    }
    call.start();
    call.caller_waits_for_menu();
    size_t sent = call.type(std::string(1, '\0'));
    ASSERT_NE(call.wait_line_for("Time Limit Exceeded!\r\n", sent, 10000), std::string::npos)
        << screen_dump(call.caller.screen);
    EXPECT_EQ(call.exit_code(), 0);

    for (const std::string& name : planted) EXPECT_EQ(victims.read(name), "precious " + name) << name;
    for (const char* name : {"PCBOARD.SYS"}) {
        struct stat st;
        ASSERT_EQ(lstat(call.dirs.bbs_dir.at(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " is a file of its own";
    }
    // The door's start and end leave the node's record to the BBS: no node file is made.
    struct stat node_file;
    EXPECT_NE(lstat(call.dirs.bbs_dir.at("USERNET.XXX").c_str(), &node_file), 0);
    expect_node_cleared(call.sys(), 'X');
    EXPECT_NE(call.caller_log().find(" Off Abnormally"), std::string::npos) << call.caller_log();
    for (const char* name : {"ENDPCB", "EVENT.BAT"}) {
        EXPECT_NE(call.sysop.output.find(std::string(name) + "] during [CREAT]"), std::string::npos)
            << name << "\n" << screen_dump(call.sysop.screen);
    }
}

// ---------------------------------------------------------------- the keyboard time-out

// The door allows 15 minutes without a key, whatever PCBOARD.DAT says. A caller who sends
// the first byte of an extended key and nothing more hears the warning bells in the last
// 90 seconds, at the seconds the key wait redraws the status line, and is dropped at 900.
TEST(KeyboardTimeOut, WarningBellsThenTheCallEnds) {
    LimitedCall call;
    call.speed = 60;
    set_dat_line(call.bbs.dat, dat_line::keyboard_timeout, "3");
    call.start();
    call.caller_waits_for_menu();
    size_t sent = call.type(std::string(1, '\0'));
    int64_t sent_ms = monotonic_ms();
    size_t expired = call.wait_line_for("Keyboard Time Expired!", sent, 30000);
    ASSERT_NE(expired, std::string::npos) << screen_dump(call.caller.screen);
    int64_t expired_ms = call.arrival(expired);
    expect_shown_in_white(call.caller.received, expired, "Keyboard Time Expired!");
    // The count starts on a whole second of the door's clock, so it is at least 899 seconds.
    EXPECT_GE(call.door_seconds(sent_ms, expired_ms), 898.5);

    // Each bell's second, counted back from the time-out at 900.
    std::vector<double> bells;
    const std::string& line = call.caller.received;
    for (size_t i = sent; i < expired; ++i)
        if (line[i] == '\a') bells.push_back(900.0 - call.door_seconds(call.arrival(i), expired_ms));
    const std::vector<double> expected = {835, 838, 842, 870, 895, 898};
    ASSERT_EQ(bells.size(), expected.size());
    for (size_t i = 0; i < bells.size(); ++i) EXPECT_NEAR(bells[i], expected[i], 2.0) << "bell " << i + 1;

    EXPECT_EQ(call.exit_code(), 0);
    std::vector<std::string> lines = fixed_width_lines(call.caller_log());
    ASSERT_EQ(lines.size(), 4u) << call.caller_log();
    EXPECT_EQ(lines[0], padded("      Keyboard Time Expired!"));
    int used = expect_logoff_lines(lines, 1, "JOHN DOE");
    EXPECT_GE(used, 16);
    EXPECT_LE(used, 17);
    expect_node_cleared(call.sys(), ' ');
}

// ---------------------------------------------------------------- a flood of input

// A caller's program sends keys as fast as the line takes them, for the whole call: a
// key the menu ignores, or the same with telnet commands between (IAC NOP, which the
// telnet reader drops). The door must stay in charge of its call all the same: the
// sysop's keys act at once, the two minutes run out on the door's clock as ever, and
// the call ends then.
struct FloodCase {
    const char* name;
    const char* com_kind;
    std::string chunk;   // what the caller sends over and over
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, TheDoorKeepsItsTimeAndItsSysop) {
    const FloodCase& c = GetParam();
    LimitedCall call;
    call.speed = 60;
    pcbsys_set_minutes(call.bbs.sys, 2, 0);
    call.start({}, c.com_kind);
    call.caller_waits_for_menu();
    std::string burst;
    while (burst.size() < 65536) burst += c.chunk;
    // The line is kept full: every pass of the waits below sends what the socket takes.
    auto flood = [&] {
        if (call.caller.fd >= 0) (void)send(call.caller.fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    int64_t flood_ms = monotonic_ms();
    call.pump_until([&] {
        flood();
        return monotonic_ms() - flood_ms >= 300;
    }, 1000);
    // Alt-N, the sysop's "next" switch, shows on the status line while the flood goes on.
    screen_type_char(call.sysop.screen, U'n', VTERM_MOD_ALT);
    int64_t pressed_ms = monotonic_ms();
    bool shown = call.pump_until([&] {
        flood();
        return screen_text(call.sysop.screen, 24).size() > 72 && screen_text(call.sysop.screen, 24)[72] == 'N';
    }, 3000);
    EXPECT_TRUE(shown) << screen_dump(call.sysop.screen);
    EXPECT_LT(call.door_seconds(pressed_ms, monotonic_ms()), 45.0);

    size_t at = std::string::npos;
    call.pump_until([&] {
        flood();
        at = call.caller.received.find("Time Limit Exceeded!");
        return at != std::string::npos || call.caller.ended;
    }, 6000);
    ASSERT_NE(at, std::string::npos) << "--- caller log:\n" << call.caller_log() << "--- sysop:\n"
                                     << screen_dump(call.sysop.screen);
    // The two minutes on the door's clock, and not much more: the flood held nothing up.
    double ended = call.door_seconds(call.started_ms, call.arrival(at));
    EXPECT_GE(ended, 119.0);
    EXPECT_LE(ended, 180.0);
    // The door leaves soon after: what the caller had sent is still taken off the line (a
    // share at each idle call) on the way out, a moment even on a busy host.
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 5000), 0);
    std::vector<std::string> lines = fixed_width_lines(call.caller_log());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], padded("      Time Limit Exceeded!"));
}

INSTANTIATE_TEST_SUITE_P(Limits, Flood,
                         ::testing::Values(FloodCase{"Raw", "fd", "x"},
                                           FloodCase{"Telnet", "telnet-fd", std::string("xx\xff\xf1", 4)}),
                         [](const ::testing::TestParamInfo<FloodCase>& i) { return std::string(i.param.name); });

}  // namespace
