// A sysop's set-up faults, end to end with the real door run headless as a BBS daemon
// runs it: a local call nobody can see, a PCBOARD.DAT cut short, the door's own files
// missing or short, a BBS directory that takes no new file, files that cannot be opened
// (said at once, with the system's reason, and not retried when trying again cannot help),
// and the messages naming host paths as the host spells them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/remote_call.h"

namespace {

constexpr CallPath UART_SOCKET = {"I", LineKind::socket, "UartSocket"};

// How many times text occurs in s.
int count_of(const std::string& s, const std::string& text) {
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
    return n;
}

// A call whose door runs headless (its standard error is the test's pty), ended by the door
// itself; the BBS's files as they were before it, to compare with afterwards.
struct HeadlessRun {
    RemoteCall call{UART_SOCKET};
    std::string sys_before, users_before;

    // Writes the BBS and the door's files, then `change` may spoil some of them.
    void prepare() {
        call.prepare();
        sys_before = call.sys();
        users_before = call.users();
    }
    // Runs the door without a caller on its line and waits for its end; the exit code.
    int run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        env.insert(env.begin(), "KESCONSOLE=headless");
        if (!start_door(call.sysop, call.dirs, args, env)) return -2;
        return pty_wait_exit(call.sysop, 10000);
    }
    std::string error_file() const { return file_bytes(call.dirs.door + "/$door.err"); }
    std::string out() const { return call.sysop.output; }
    void expect_nothing_written_back() const {
        EXPECT_EQ(call.sys(), sys_before);
        EXPECT_EQ(call.users(), users_before);
    }
};

// A local call run headless would wait minutes for keys nobody can type: it is the sysop's
// configuration, a fatal error at once.
TEST(SetupFaults, ALocalCallWithoutALocalConsoleEndsAtOnce) {
    struct Case {
        const char* name;
        bool local_parameter;    // the command line's LOCAL
        const char* door_sys;    // a DOOR.SYS handed over instead of PCBOARD.SYS, or nullptr
    };
    std::string door_sys = "COM0:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nJohn Q Public\r\nTampa\r\n"
                           "1\r\n2\r\nPW\r\n40\r\n12\r\n12/20/26\r\n3600\r\n60\r\nGR\r\n";
    for (int i = 21; i <= 52; ++i) door_sys += "0\r\n";
    const Case cases[] = {
        {"LOCAL on the command line", true, nullptr},
        {"PCBOARD.SYS speed Local", false, nullptr},
        {"DOOR.SYS COM0:", false, door_sys.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessRun one;
        if (!c.local_parameter && c.door_sys == nullptr) pcbsys_set_speeds(one.call.bbs.sys, "Local", "19200");
        one.prepare();
        std::vector<std::string> args = one.call.door_args();
        if (c.local_parameter) args.push_back("LOCAL");
        if (c.door_sys != nullptr) {
            ASSERT_TRUE(write_file_bytes(one.call.dirs.bbs + "/DOOR.SYS", c.door_sys));
            args[1] = one.call.dirs.bbs + "/DOOR.SYS";
        }
        const int64_t start = monotonic_ms();
        EXPECT_EQ(one.run(args), 99) << one.out();
        EXPECT_LT(monotonic_ms() - start, 3000);
        EXPECT_NE(one.out().find(" Error: no local console for a local call"), std::string::npos) << one.out();
        EXPECT_NE(one.error_file().find(" Error: no local console for a local call"), std::string::npos);
        EXPECT_EQ(one.out().find("Written by: "), std::string::npos) << "no menu for nobody";
        one.expect_nothing_written_back();
    }
}

// A PCBOARD.DAT cut short lost the COM port line (52) and would make a remote caller local
// in silence: it is damaged, and the first line missing is named.
TEST(SetupFaults, APcboardDatCutShortIsDamagedNamingTheFirstMissingLine) {
    for (int lines : {51, 100}) {
        SCOPED_TRACE(lines);
        HeadlessRun one;
        one.call.bbs.dat.line_count = lines;
        one.prepare();
        EXPECT_EQ(one.run(one.call.door_args(), {"KESCOM1=stdio"}), 99) << one.out();
        const std::string want = " Error: Damaged PCBOARD.DAT " + one.call.dirs.bbs + "/PCBOARD.DAT: it ends before line " +
                                 std::to_string(lines + 1) + " (the door reads lines 1 to 119)";
        EXPECT_NE(one.out().find(want), std::string::npos) << one.out();
        EXPECT_EQ(one.out().find("Can't open: \r"), std::string::npos) << one.out();
        one.expect_nothing_written_back();
    }
}

// The door's own files: what only the caller heard reaches the sysop too, naming the file
// and what is wrong with it; the exit codes stay those a batch file may test (0).
TEST(SetupFaults, TheDoorsOwnFilesMissingOrShortAreToldToTheSysop) {
    struct Case {
        const char* file;
        const char* bytes;   // nullptr: the file is removed
        const char* problem;
    };
    const Case cases[] = {
        {"QUINPICK.SCR", nullptr, "QUINPICK.SCR not found in the door's directory $DIR: it is the menu's background screen"},
        {"QUINPICK.CNF", "only one line\r\n", "QUINPICK.CNF in the door's directory $DIR has only one line: line 2 must name the BBS"},
        {"QUINPICK.CNF", "", "QUINPICK.CNF in the door's directory $DIR is empty: line 2 must name the BBS"},
        {"QUINPICK.CNF", nullptr, "QUINPICK.CNF not found in the door's directory $DIR: this file must exist to run this door"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        RemoteCall one{UART_SOCKET};
        one.prepare();
        if (c.bytes == nullptr) remove_door_file(one.dirs, c.file);
        else write_door_file(one.dirs, c.file, c.bytes);
        ASSERT_TRUE(caller_line_socket(one.caller));
        ASSERT_TRUE(start_door_for_caller(one.sysop, one.dirs, one.caller, one.door_args(), {"KESCONSOLE=headless"}));
        EXPECT_EQ(wait_door_exit(one.sysop, one.caller, 10000), 0) << one.sysop.output;
        std::string problem = c.problem;
        problem.replace(problem.find("$DIR"), 4, one.dirs.door);
        const std::string error_file = file_bytes(one.dirs.door + "/$door.err");
        EXPECT_NE(one.sysop.output.find(" " + problem), std::string::npos) << one.sysop.output;
        EXPECT_NE(error_file.find(" " + problem + "\r\n"), std::string::npos) << error_file;
        EXPECT_EQ(count_of(error_file, "\r\n"), 2) << "a header and the message: " << error_file;
    }
}

// The write-back of PCBOARD.SYS makes a new file beside it: a directory that takes no new
// file is found at the start, not after the caller played.
TEST(SetupFaults, ABbsDirectoryThatTakesNoNewFileEndsTheDoorBeforeTheCall) {
    HeadlessRun one;
    one.prepare();
    EXPECT_EQ(one.run(one.call.door_args(), {"KESCOM1=stdio", "RETRY_COUNT=1", "KESFAULTS=deny-write:*.$$$:99"}),
              99)
        << one.out();
    EXPECT_NE(one.out().find("] Can't write a new file in the BBS's directory: " + one.call.dirs.bbs +
                             "/????????.$$$ (Permission denied)"),
              std::string::npos)
        << one.out();
    EXPECT_EQ(one.out().find("Written by: "), std::string::npos);
    one.expect_nothing_written_back();
    EXPECT_EQ(one.call.dirs.bbs_dir.listing("").find(".$$$"), std::string::npos) << "no new file left behind";
}

// Opens that fail are said at once on standard error with the file as the host spells it and
// the system's reason. What trying again cannot mend (a directory) is tried once; a denial
// that may pass is tried RETRY_COUNT times, each said.
TEST(SetupFaults, FailedOpensAreSaidAtOnceWithTheReasonAndRetriedOnlyWhenThatCanHelp) {
    struct Case {
        const char* name;
        bool pcbsys_is_directory;
        const char* faults;
        const char* file;        // as the message names it, under the BBS's directory
        const char* reason;
        int attempts;
    };
    const Case cases[] = {
        {"PCBOARD.SYS a directory", true, "", "PCBOARD.SYS", "Is a directory", 1},
        {"USERS read-only for now", false, "KESFAULTS=deny-write:USERS:99", "USERS", "Permission denied", 3},
        {"PCBOARD.SYS read-only for now", false, "KESFAULTS=deny-write:PCBOARD.SYS:99", "PCBOARD.SYS", "Permission denied", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessRun one;
        one.prepare();
        if (c.pcbsys_is_directory) {
            ASSERT_EQ(remove((one.call.dirs.bbs + "/PCBOARD.SYS").c_str()), 0);
            ASSERT_EQ(mkdir((one.call.dirs.bbs + "/PCBOARD.SYS").c_str(), 0755), 0);
        }
        EXPECT_EQ(one.run(one.call.door_args(), {"KESCOM1=stdio", "RETRY_COUNT=3", c.faults}), 99) << one.out();
        const std::string line = "] on file [" + one.call.dirs.bbs + "/" + c.file + "] during [OPEN]: " + c.reason;
        EXPECT_EQ(count_of(one.out(), line), c.attempts) << one.out();
        EXPECT_NE(one.out().find(one.call.dirs.bbs + "/" + c.file + " (" + c.reason + ")"), std::string::npos) << one.out();
    }
}

// Host paths are shown as the host spells them, never upper-cased with a DOS separator;
// a line setting that cannot be opened is not logged as a caller who hung up.
TEST(SetupFaults, MessagesNameHostPathsAndTheRealProblem) {
    {
        SCOPED_TRACE("a missing PCBOARD.SYS in a directory of mixed case");
        HeadlessRun one;
        one.prepare();
        const std::string node = one.call.dirs.bbs + "/Node7";
        ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
        ASSERT_EQ(rename((one.call.dirs.bbs + "/PCBOARD.DAT").c_str(), (node + "/PCBOARD.DAT").c_str()), 0);
        EXPECT_EQ(one.run({"DOOR.CNF", node}, {"KESCOM1=stdio"}), 99) << one.out();
        EXPECT_NE(one.out().find("] Can't open: " + node + "/PCBOARD.SYS (file not found)"), std::string::npos)
            << one.out();
    }
    {
        SCOPED_TRACE("a line setting that cannot be opened");
        HeadlessRun one;
        one.prepare();
        const std::string log_before = one.call.caller_log();
        EXPECT_EQ(one.run(one.call.door_args(), {"KESCOM1=telnet-listen:127.0.0.1:99999"}), 99) << one.out();
        EXPECT_NE(one.out().find("KESCOM1=telnet-listen:127.0.0.1:99999: 99999 is not a TCP port (1 to 65535)"),
                  std::string::npos)
            << one.out();
        EXPECT_EQ(one.out().find("waiting for a telnet caller"), std::string::npos) << one.out();
        const std::string log = one.call.caller_log();
        EXPECT_EQ(log.find("Carrier Lost"), std::string::npos) << log;
        one.expect_nothing_written_back();
    }
    {
        SCOPED_TRACE("a damaged drop file before any node is known");
        HeadlessRun one;
        one.prepare();
        ASSERT_TRUE(write_file_bytes(one.call.dirs.bbs + "/DOOR.SYS", "COM1:\r\n"));
        EXPECT_EQ(one.run({"NONE", one.call.dirs.bbs + "/DOOR.SYS"}), 99) << one.out();
        EXPECT_NE(one.out().find(" Error: Damaged drop file DOOR.SYS"), std::string::npos) << one.out();
        EXPECT_EQ(one.out().find("$NODE$"), std::string::npos) << one.out();
        EXPECT_NE(one.out().find(" in quinpick 3.50s"), std::string::npos) << one.out();
    }
}

}  // namespace

namespace {

// Another BBS's start: the door's directory has a kit configuration file naming the BBS and
// the caller log, the drop file lies in the BBS's node directory.
struct OtherBbsCall {
    DoorDirs dirs;
    PtyProgram sysop;
    CallerLine caller;
    OtherBbsCall() {
        prepare_door(dirs, default_bbs(dirs.bbs));
        write_door_file(dirs, "KIT.CNF", "I\r\nThe Other BBS\r\n" + dirs.bbs + "/CALLERS.LOG\r\n");
    }
    std::string log() const { return file_bytes(dirs.bbs + "/CALLERS.LOG"); }
};

std::vector<std::string> log_lines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace

// Under another BBS's drop file the caller log has each call's start and end: who, on
// which node, when and how it ended, in the log's fixed-width lines.
TEST(OtherBbsCallerLog, EachCallLogsItsStartAndItsEnd) {
    struct Case {
        const char* name;
        const char* node;
        bool hang_up;   // the caller hangs up at the menu; else chooses 6 and returns
        const char* end;
    };
    const Case cases[] = {
        {"Mary Ann Jones", "2", true, "      Ended: carrier lost"},
        {"Bob $SYSOP$ Smith", "12", false, "      Returned to the BBS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OtherBbsCall one;
        const std::string drop = std::string("2\r\n3\r\n38400\r\nOther BBS 1.0\r\n12\r\n") + c.name +
                                 "\r\nhandle\r\n50\r\n30\r\n1\r\n" + c.node + "\r\n";
        ASSERT_TRUE(write_file_bytes(one.dirs.bbs + "/DOOR32.SYS", drop));
        ASSERT_TRUE(caller_line_socket(one.caller));
        ASSERT_TRUE(start_door(one.sysop, one.dirs, {"KIT.CNF", one.dirs.bbs + "/DOOR32.SYS"}, {"KESCONSOLE=headless"},
                               one.caller.door_fd));
        close(one.caller.door_fd);
        one.caller.door_fd = -1;
        ASSERT_TRUE(caller_wait_for_text(one.sysop, one.caller, "ENTER CHOICE", 10000)) << screen_dump(one.caller.screen);
        if (c.hang_up) {
            caller_hang_up(one.caller);
        } else {
            caller_send(one.caller, "6\r\n");
        }
        EXPECT_EQ(wait_door_exit(one.sysop, one.caller, 20000), 0) << one.sysop.output;
        const std::vector<std::string> lines = log_lines(one.log());
        ASSERT_GE(lines.size(), 3u) << one.log();
        const std::string who = std::string("12-22-26 (10:00) (") + c.node + ") " + c.name + " ";
        EXPECT_EQ(lines.front(), who + std::string("in KIT").append(62 - who.size() - 6, ' ')) << one.log();
        EXPECT_EQ(lines[lines.size() - 2], who + std::string("left KIT").append(62 - who.size() - 8, ' ')) << one.log();
        EXPECT_EQ(lines.back(), std::string(c.end).append(62 - std::string(c.end).size(), ' ')) << one.log();
        for (const std::string& line : lines) EXPECT_EQ(line.size(), 62u) << line;
    }
}

// Two doors on one node would both write the caller back, the last one winning: the second
// says so and ends without touching the node's files, while the first plays on. The
// sysop's LOCAL run may still run beside it.
TEST(TwoDoorsOnOneNode, TheSecondSaysSoAndEndsUnlessItIsTheSysopsLocalRun) {
    RemoteCall first{UART_SOCKET};
    first.start();
    first.caller_waits_for("ENTER CHOICE");
    const std::string sys_during = first.sys();
    const std::string users_during = first.users();

    PtyProgram second;
    const int64_t start = monotonic_ms();
    ASSERT_TRUE(start_door(second, first.dirs, first.door_args(), {"KESCONSOLE=headless", "KESCOM1=stdio"}));
    EXPECT_EQ(pty_wait_exit(second, 10000), 99) << second.output;
    EXPECT_LT(monotonic_ms() - start, 3000);
    EXPECT_NE(second.output.find(" Error: another door is running on this node: " + first.dirs.bbs +
                                 "/PCBOARD.SYS is in use"),
              std::string::npos)
        << second.output;
    EXPECT_EQ(first.sys(), sys_during);
    EXPECT_EQ(first.users(), users_during);

    PtyProgram local;
    std::vector<std::string> args = first.door_args();
    args.push_back("LOCAL");
    ASSERT_TRUE(start_door(local, first.dirs, args));
    ASSERT_TRUE(pty_wait_for_text(local, "ENTER CHOICE", 10000)) << local.output;
    pty_send(local, "6\r");
    EXPECT_EQ(pty_wait_exit(local, 20000), 0) << local.output;

    // The first door's caller is still in it and leaves as usual: the caller stays on the
    // node in the PCBOARD.SYS it writes back.
    first.type("6\r");
    EXPECT_EQ(wait_door_exit(first.sysop, first.caller, 20000), 0);
    EXPECT_NE(first.sys().find("JOHN DOE"), std::string::npos);
}
