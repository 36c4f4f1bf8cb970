// A caller who types Ctrl-K at each wait of the door: the output is cancelled, the wait
// goes on (or ends, where any key ends it), the next keys still work, a hang-up still
// ends the call, and the door sleeps meanwhile instead of spinning a core. The example
// door's prompts (its menu, More:, the pause, the file password, help's Topic: and the flag
// prompt) show the mark, ask again and take the answer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"

namespace {

constexpr int WAIT_MS = 10000;
constexpr int QUIET_MS = 600;          // how long the door is watched after the Ctrl-K
constexpr double MAX_CPU_MS = 60.0;    // CPU it may use in that time: a spinning door uses all of it

// CPU time the process has used so far, in ms: the scheduler's count (all threads).
double cpu_ms(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    f >> ns;
    return ns / 1e6;
}

// CPU time of the children this test has reaped, in ms.
double reaped_children_cpu_ms() {
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

struct WaitCase {
    const char* name;
    const char* driver;      // first line of the kit configuration file: "I" the UART, "F" the FOSSIL
    bool wait_macro;         // the menu screen begins with @WAIT@
    const char* reach;       // keys that lead from the menu to the wait ("" for the menu itself)
    const char* shown;       // what the caller's screen shows at the wait
    const char* answer;      // keys that end the wait after the Ctrl-K
    const char* next;        // what the caller's screen shows after the wait
};

const WaitCase WAITS[] = {
    // After the wait the page count starts again, and the screen's line after the wait's
    // own makes one more than a page: Enter at the wait, then Enter at More:.
    {"WaitMacro", "I", true, "", "Press (Enter) to continue:", "\r\r", "Written by: "},
    {"WaitMacroFossil", "F", true, "", "Press (Enter) to continue:", "\r\r", "Written by: "},
    {"Menu", "I", false, "", "Written by: ", "1\r", "NUMBER OF PLAYS :  5"},
    {"PlayCount", "I", false, "1\r", "NUMBER OF PLAYS :  5", "\r", "FOR A HARD COPY"},
    {"Cards", "I", false, "1\r\r", "FOR A HARD COPY", "\r", "Written by: "},
    {"About", "I", false, "5\r", "Press any key to continue", "x", "Written by: "},
};

enum class After { answer, hang_up };

struct CtrlKCase {
    WaitCase wait;
    After after;
};

void PrintTo(const CtrlKCase& c, std::ostream* os) {
    *os << c.wait.name << (c.after == After::answer ? ", then its keys" : ", then a hang-up");
}

class CtrlKAtAWait : public ::testing::TestWithParam<CtrlKCase> {};

TEST_P(CtrlKAtAWait, TheWaitGoesOnAndTheDoorSleeps) {
    const WaitCase& w = GetParam().wait;
    const CallPath path = {w.driver, LineKind::socket, w.name};
    RemoteCall call(path);
    prepare_door(call.dirs, call.bbs);
    write_door_file(call.dirs, "DOOR.CNF", std::string(w.driver) + "\r\n");
    if (w.wait_macro)
        write_door_file(call.dirs, "QUINPICK.SCR", "@WAIT@\r\n" + file_bytes(call.dirs.door + "/QUINPICK.SCR"));
    ASSERT_TRUE(caller_line_socket(call.caller));
    ASSERT_TRUE(start_door_for_caller(call.sysop, call.dirs, call.caller, {"DOOR.CNF", call.dirs.bbs}));
    if (*w.reach) {
        call.caller_waits_for("Written by: ");
        for (const char* k = w.reach; *k; ++k) {
            call.type(std::string(1, *k));
            // One key at a time, each once the screen it answers is there.
            if (*k == '\r' && k[1] == '\r') call.caller_waits_for("NUMBER OF PLAYS :  5");
        }
    }
    call.caller_waits_for(w.shown);
    pump_both(call.sysop, call.caller, 300);   // the rest of the screen, then quiet

    const pid_t door = call.sysop.pid;
    const double before = cpu_ms(door);
    ASSERT_GE(before, 0);
    caller_send(call.caller, "\x0B");
    const bool marked = w.wait_macro && std::string(w.driver) == "I";
    if (marked) {
        // The mark, and the prompt again below it; on a loaded machine they may take a while.
        for (int waited = 0; waited < WAIT_MS; waited += 50) {
            if (count_of(call.caller.received, "Press (Enter) to continue:") >= 2) break;
            pump_both(call.sysop, call.caller, 50);
        }
        EXPECT_NE(call.caller.received.find("^K"), std::string::npos);
        EXPECT_EQ(count_of(call.caller.received, "Press (Enter) to continue:"), 2);
    }
    pump_both(call.sysop, call.caller, QUIET_MS);
    const double after_ctrl_k = cpu_ms(door);
    EXPECT_LT(after_ctrl_k - before, MAX_CPU_MS) << "CPU after the Ctrl-K, in " << QUIET_MS << " ms";

    if (GetParam().after == After::answer) {
        call.type(w.answer);
        call.caller_waits_for(w.next);
        caller_hang_up(call.caller);
        EXPECT_EQ(wait_door_exit(call.sysop, call.caller, WAIT_MS), 0) << screen_dump(call.sysop.screen);
        return;
    }
    const double reaped_before = reaped_children_cpu_ms();
    const double at_hang_up = cpu_ms(door);
    caller_hang_up(call.caller);
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, WAIT_MS), 0) << screen_dump(call.sysop.screen);
    EXPECT_NE(call.sysop.output.find("Drop Carrier ."), std::string::npos);
    // From the hang-up to its end the door does its exit's work and nothing more.
    EXPECT_LT(reaped_children_cpu_ms() - reaped_before - at_hang_up, MAX_CPU_MS);
}

std::vector<CtrlKCase> all_cases() {
    std::vector<CtrlKCase> cases;
    for (const WaitCase& w : WAITS)
        for (After a : {After::answer, After::hang_up}) cases.push_back({w, a});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Waits, CtrlKAtAWait, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<CtrlKCase>& info) {
                             return std::string(info.param.wait.name) +
                                    (info.param.after == After::answer ? "ThenItsKeys" : "ThenAHangUp");
                         });

// ---- the example door's prompts: the line editor's readers ----

// A step on the way to a wait: keys, then what the caller's screen shows once they are taken.
struct Step {
    const char* keys;
    const char* then;
};

struct PromptWait {
    const char* name;
    std::vector<Step> reach;   // from the bulletin list to the wait
    const char* shown;         // the prompt of the wait (shown again after the Ctrl-K)
    Step answer;               // keys that end the wait after the Ctrl-K, and what follows
};

void PrintTo(const PromptWait& w, std::ostream* os) { *os << w.name; }

const char* const MORE = "More: (Enter) or (Y)es, (N)o, (NS)non-stop?";
const char* const PASSWORD = "Enter password for (SECRET.TXT) access: ";

const PromptWait PROMPT_WAITS[] = {
    {"BulletinPrompt", {}, "Bulletin to read", {"g\r", "Goodbye"}},
    // The answers of these two go through the translation file.
    {"MorePrompt", {{"2\r", MORE}}, MORE, {"n\r", "Bulletin to read"}},
    {"EnterPause", {{"1\r", "Press (Enter) to continue:"}}, "Press (Enter) to continue:", {"\r", "Bulletin to read"}},
    {"PasswordPrompt", {{"2\r", MORE}, {"sec\r", PASSWORD}}, PASSWORD, {"swordfish\r", "The secret text"}},
    {"HelpTopic", {{"2\r", MORE}, {"?\r", "Topic: (Enter)=none?"}}, "Topic: (Enter)=none?", {"\r", MORE}},
    {"FlagPrompt", {{"2\r", MORE}, {"f\r", "Filename(s) to flag:"}}, "Filename(s) to flag:", {"A.ZIP\r", MORE}},
};

// The text the caller received with the ANSI sequences (the prompts' colours) taken out.
std::string without_ansi(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

class CtrlKAtAPrompt : public ::testing::TestWithParam<PromptWait> {
protected:
    void SetUp() override { door_program = "bulletins"; }
    void TearDown() override { door_program = "quinpick"; }
};

TEST_P(CtrlKAtAPrompt, ThePromptComesBackAndTheDoorSleeps) {
    const PromptWait& w = GetParam();
    RemoteCall call(CallPath{"I", LineKind::socket, w.name});
    for (const char* name : {"BULL1.TXT", "BULL2.TXT", "BULL3.TXT", "KESMORE"})
        write_door_file(call.dirs, name, file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/examples/bulletins/" + name));
    pcbsys_set_minutes(call.bbs.sys, 45, 0);
    for (UserRecord& user : call.bbs.users.records) set_field_byte(user, user_fields::page_length, 23);
    call.prepare();
    write_door_file(call.dirs, "KESXMORE", "0 SEC DISP-SECRET.TXT\r\n");
    write_door_file(call.dirs, "SECRET.TXT", "The secret text\r\n");
    ASSERT_TRUE(write_file_bytes(call.bbs.dat.lines[dat_line::file_security_list], ",SECRET.TXT,0,SWORDFISH\r\n"));
    ASSERT_TRUE(caller_line_socket(call.caller));
    ASSERT_TRUE(start_door_for_caller(call.sysop, call.dirs, call.caller, call.door_args(),
                                      {"KESCLOCK=2026-12-22 10:00:00*1"}, "fd"));
    call.caller_waits_for("Bulletin to read");
    for (const Step& step : w.reach) {
        call.type(step.keys);
        call.caller_waits_for(step.then);
    }
    pump_both(call.sysop, call.caller, 300);   // the rest of the screen, then quiet

    const pid_t door = call.sysop.pid;
    const double before = cpu_ms(door);
    ASSERT_GE(before, 0);
    const size_t from = call.caller.received.size();
    caller_send(call.caller, "\x0B");
    auto after_ctrl_k = [&] { return without_ansi(call.caller.received.substr(from)); };
    for (int waited = 0; waited < WAIT_MS; waited += 50) {
        if (count_of(after_ctrl_k(), w.shown) >= 1) break;
        pump_both(call.sysop, call.caller, 50);
    }
    EXPECT_EQ(after_ctrl_k().find("^K"), 0u) << after_ctrl_k();
    EXPECT_EQ(count_of(after_ctrl_k(), w.shown), 1) << "the prompt once again: " << after_ctrl_k();
    wait_both(call.sysop, call.caller, [] { return false; }, QUIET_MS);   // the whole time, whatever comes
    EXPECT_LT(cpu_ms(door) - before, MAX_CPU_MS) << "CPU after the Ctrl-K, in " << QUIET_MS << " ms";

    call.type(w.answer.keys);
    call.caller_waits_for(w.answer.then);
    caller_hang_up(call.caller);
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, WAIT_MS), 0) << screen_dump(call.sysop.screen);
}

INSTANTIATE_TEST_SUITE_P(Prompts, CtrlKAtAPrompt, ::testing::ValuesIn(PROMPT_WAITS),
                         [](const ::testing::TestParamInfo<PromptWait>& info) { return std::string(info.param.name); });

}  // namespace
