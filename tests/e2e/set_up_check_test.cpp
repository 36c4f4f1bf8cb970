// quinpick --check run as a sysop runs it, without a caller: a call that is ready passes
// every check and nothing is written; the first problem a call would end on fails the run
// (exit code 99), named on the last line; what will not stop a call is a note.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "tests/support/remote_call.h"

namespace {

struct CheckRun {
    int exit_code;
    std::vector<std::string> lines;   // standard output and standard error, line by line
    std::string output;
};

// Runs quinpick --check with the parameters in the door's directory, the environment
// entries given and none of the door's line settings.
CheckRun run_check(const DoorDirs& dirs, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // The door's clock fast: the retries of a file that will not open pass at once.
    std::string command = "cd '" + dirs.door + "' && env -u KESCOM1 -u KESCONSOLE 'KESCLOCK=2026-12-22 10:00:00*1000'";
    for (const std::string& e : env) command += " '" + e + "'";
    command += " '" + std::string(QUINPICK_BINARY_DIR) + "/quinpick' --check";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>&1 </dev/null";
    CheckRun run{-1, {}, ""};
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return run;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) run.output.append(buf, n);
    const int status = pclose(out);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    size_t start = 0;
    for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1)
        run.lines.push_back(run.output.substr(start, end - start));
    return run;
}

// A remote caller on COM1 whose line is a telnet socket the BBS hands over.
struct ReadyCall {
    RemoteCall call{CallPath{"I", LineKind::socket, "Check"}};
    ReadyCall() { prepare(); }
    // The BBS's and the door's files, the sysop's display files copied in as the README says.
    void prepare() {
        call.prepare();
        for (const char* name : {"KESCHAT", "KESDUMP"})
            write_door_file(call.dirs, name, file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/door/" + name));
    }
    std::vector<std::string> args() const { return call.door_args(); }
};

const std::vector<std::string> TELNET_LINE = {"KESCOM1=telnet-fd:3"};

TEST(SetUpCheck, AReadyCallPassesEveryCheckAndNothingIsWritten) {
    ReadyCall ready;
    const DoorDirs& dirs = ready.call.dirs;
    const std::string sys = ready.call.sys();
    const std::string users = ready.call.users();
    const std::string log = ready.call.caller_log();
    const CheckRun run = run_check(dirs, ready.args(), TELNET_LINE);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> expected = {
        "ok    QUINPICK.CNF: the BBS's name \"The Kestrel Demo BBS\"",
        "ok    QUINPICK.SCR: ",
        "ok    KESCHAT: ",
        "ok    KESDUMP: ",
        "ok    PCBOARD.SYS: " + dirs.bbs + "/PCBOARD.SYS: JOHN DOE, remote at ",
        "ok    PCBOARD.DAT: " + dirs.bbs + "/PCBOARD.DAT: ",
        "ok    kit configuration: DOOR.CNF: the UART driver",
        "ok    USERS: " + dirs.bbs + "/USERS: record 3, security ",
        "ok    node: " + dirs.bbs + "/PCBOARD.SYS: no door running on this node",
        "ok    local console: on the door's terminal when it has one (KESCONSOLE=headless keeps it off)",
        "ok    the caller's line COM1: KESCOM1=telnet-fd:3",
        "ok    write-back: PCBOARD.SYS and USERS can be written",
        "ok    caller log: ",
        "ok    door directory: " + dirs.door + ": writable",
        "quinpick --check: a call can start",
    };
    ASSERT_EQ(run.lines.size(), expected.size()) << run.output;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.lines[i].rfind(expected[i], 0), 0u) << run.lines[i];
    // A check plays no call: the BBS's files as they were, no error file, no probe left.
    EXPECT_EQ(ready.call.sys(), sys);
    EXPECT_EQ(ready.call.users(), users);
    EXPECT_EQ(ready.call.caller_log(), log);
    EXPECT_FALSE(host_path_exists(dirs.door + "/$door.err"));
    EXPECT_FALSE(host_path_exists(dirs.door + "/$CHECK$.TMP"));
}

// Each problem a call would end on, set up on a ready call: the run ends with it.
TEST(SetUpCheck, TheFirstProblemACallWouldEndOnFailsTheRun) {
    struct Case {
        const char* name;
        std::function<void(const DoorDirs&)> spoil;
        std::vector<std::string> env;
        std::string last_line;   // the start of the run's last line
    };
    const std::vector<Case> cases = {
        {"no QUINPICK.CNF", [](const DoorDirs& d) { remove_door_file(d, "QUINPICK.CNF"); }, TELNET_LINE,
         "FAIL  QUINPICK.CNF: not found in the door's directory "},
        {"QUINPICK.CNF of one line", [](const DoorDirs& d) { write_door_file(d, "QUINPICK.CNF", "1\r\n"); },
         TELNET_LINE, "FAIL  QUINPICK.CNF: fewer than two lines"},
        {"no QUINPICK.SCR", [](const DoorDirs& d) { remove_door_file(d, "QUINPICK.SCR"); }, TELNET_LINE,
         "FAIL  QUINPICK.SCR: not found"},
        {"no PCBOARD.SYS", [](const DoorDirs& d) { unlink((d.bbs + "/PCBOARD.SYS").c_str()); }, TELNET_LINE,
         "FAIL  PCBOARD.SYS: [9,990] Can't open: "},
        {"no PCBOARD.DAT", [](const DoorDirs& d) { unlink((d.bbs + "/PCBOARD.DAT").c_str()); }, TELNET_LINE,
         "FAIL  PCBOARD.DAT: [108] Can't open: "},
        {"no kit configuration", [](const DoorDirs& d) { remove_door_file(d, "DOOR.CNF"); }, TELNET_LINE,
         "FAIL  kit configuration: [10,000] Can't open: DOOR.CNF"},
        {"a USERS file without the caller's record",
         [](const DoorDirs& d) { ASSERT_TRUE(write_file_bytes(d.bbs + "/USERS", std::string(400, ' '))); },
         TELNET_LINE, "FAIL  USERS: "},
        {"no line setting", [](const DoorDirs&) {}, {}, "FAIL  the caller's line COM1: KESCOM1 is not set"},
        {"a line setting of no kind", [](const DoorDirs&) {}, {"KESCOM1=telnet:3"},
         "FAIL  the caller's line COM1: KESCOM1=telnet:3 names no kind of line"},
        {"a USERS file that cannot be written", [](const DoorDirs&) {},
         {"KESCOM1=telnet-fd:3", "KESFAULTS=deny-write:USERS:9"}, "FAIL  write-back: [9,993] Can't open for writing: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadyCall ready;
        c.spoil(ready.call.dirs);
        const std::string sys = file_bytes(ready.call.dirs.bbs + "/PCBOARD.SYS", "<none>");
        const CheckRun run = run_check(ready.call.dirs, ready.args(), c.env);
        EXPECT_EQ(run.exit_code, 99) << run.output;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back().rfind(c.last_line, 0), 0u) << run.output;
        // The checks before it passed; nothing after it ran.
        for (size_t i = 0; i + 1 < run.lines.size(); ++i) EXPECT_EQ(run.lines[i].rfind("ok    ", 0), 0u) << run.output;
        EXPECT_FALSE(host_path_exists(ready.call.dirs.door + "/$door.err"));
        EXPECT_EQ(file_bytes(ready.call.dirs.bbs + "/PCBOARD.SYS", "<none>"), sys);
    }
}

// What does not stop a call is a note, and the run goes on: nobody logged in on the node
// now (the BBS writes its caller in before it starts the door; $DOOR.BAT stays), a
// display file the sysop has not put in.
TEST(SetUpCheck, WhatDoesNotStopACallIsANote) {
    ReadyCall ready;
    ready.call.bbs.door_bat = "quinpick DOOR.CNF C:\\PCB\r\n";
    pcbsys_set_no_caller(ready.call.bbs.sys, NoCaller::blank_number);
    ready.prepare();
    remove_door_file(ready.call.dirs, "KESCHAT");
    const CheckRun run = run_check(ready.call.dirs, ready.args(), TELNET_LINE);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("note  KESCHAT: not found"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("/PCBOARD.SYS: nobody is logged in now"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ok    USERS"), std::string::npos) << "no caller, no record to read";
    EXPECT_TRUE(host_path_exists(ready.call.dirs.bbs + "/$DOOR.BAT"));
    EXPECT_EQ(run.lines.back(), "quinpick --check: a call can start (see the notes)");
}

// A door running on the node holds its drop file's lock: the check says so as a note and
// takes no lock of its own, so the door's next start still finds the node free.
TEST(SetUpCheck, ADoorRunningOnTheNodeIsANote) {
    ReadyCall ready;
    const std::string sys = ready.call.dirs.bbs + "/PCBOARD.SYS";
    const int running = open(sys.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    ASSERT_EQ(flock(running, LOCK_EX | LOCK_NB), 0);
    CheckRun run = run_check(ready.call.dirs, ready.args(), TELNET_LINE);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("note  node: " + sys + ": a door is running on this node now"), std::string::npos)
        << run.output;
    close(running);
    run = run_check(ready.call.dirs, ready.args(), TELNET_LINE);
    EXPECT_NE(run.output.find("ok    node: " + sys + ": no door running on this node"), std::string::npos) << run.output;
    const int next = open(sys.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    EXPECT_EQ(flock(next, LOCK_EX | LOCK_NB), 0) << "the check left no lock behind";
    close(next);
}

// The other starts: another BBS's drop file (its line from the file when KESCOM1 is unset,
// nothing written back; a damaged file fails) and the sysop's LOCAL run.
TEST(SetUpCheck, OtherBbsAndLocalStarts) {
    ReadyCall ready;
    const DoorDirs& dirs = ready.call.dirs;
    write_door_file(dirs, "KIT.CNF", "I\r\n\r\n" + dirs.bbs + "/CALLERS.LOG\r\n");
    const std::string mkpcb = std::string(QUINPICK_BINARY_DIR) + "/mkpcb door32 " + dirs.bbs + " handle=3";
    ASSERT_EQ(system(mkpcb.c_str()), 0);
    CheckRun run = run_check(dirs, {"KIT.CNF", dirs.bbs + "/DOOR32.SYS"}, {});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"ok    kit configuration: KIT.CNF: the UART driver, no BBS name (the door's own is used)",
                             "ok    drop file: ", "/DOOR32.SYS: John Doe, remote at 38400, ANSI",
                             "ok    the caller's line COM1: KESCOM1 unset, DOOR32.SYS line 2: telnet-fd:3",
                             "ok    write-back: none: the BBS reads nothing back",
                             "ok    local console: none: another BBS's drop file (KESCONSOLE=terminal draws it"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;

    ASSERT_TRUE(write_file_bytes(dirs.bbs + "/DOOR32.SYS", "2\r\n3\r\n"));
    run = run_check(dirs, {"KIT.CNF", dirs.bbs + "/DOOR32.SYS"}, {});
    EXPECT_EQ(run.exit_code, 99);
    EXPECT_EQ(run.lines.back(), "FAIL  drop file: Damaged drop file DOOR32.SYS: only 2 lines, 11 needed") << run.output;

    run = run_check(dirs, {"NONE", dirs.bbs, "LOCAL"}, {});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("ok    local run: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("ok    the caller's line: none needed: a local call"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("ok    write-back: USERS record 1 can be written"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("note  local console: a local call: the door must run with the sysop's console"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ready.call.caller_log().find("SYSOP (Local)"), std::string::npos) << "the check logs no local run";

    // What KESCONSOLE makes of each start: a local call kept headless ends as the door would,
    // a value the door does not know ends it on the command line.
    struct Case {
        std::vector<std::string> args;
        const char* setting;
        int exit_code;
        const char* line;   // a line of the run's output, or the start of its last line on a failure
    };
    const Case cases[] = {
        {{"KIT.CNF", dirs.bbs + "/DOOR32.SYS"}, "KESCONSOLE=terminal", 0,
         "ok    local console: on the door's terminal when it has one: KESCONSOLE=terminal"},
        {ready.args(), "KESCONSOLE=headless", 0, "ok    local console: none: KESCONSOLE=headless"},
        {{"NONE", dirs.bbs, "LOCAL"}, "KESCONSOLE=headless", 99,
         "FAIL  local console: no local console for a local call: the caller is local, but the door runs headless"},
        {ready.args(), "KESCONSOLE=yes", 99, "FAIL  command line: KESCONSOLE=yes is neither headless nor terminal"},
    };
    ASSERT_EQ(system(mkpcb.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> env = TELNET_LINE;
        env.push_back(c.setting);
        run = run_check(dirs, c.args, env);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        if (c.exit_code == 0) {
            EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.lines.back().rfind(c.line, 0), 0u) << run.output;
        }
    }

    run = run_check(dirs, {"NONE"}, {});
    EXPECT_EQ(run.exit_code, 99);
    EXPECT_EQ(run.lines.back(), "FAIL  command line: Usage: quinpick --check CONFIG_FILE SYSTEM_DIR [LOCAL]");
}

}  // namespace
