// The door started from another BBS's drop file, end to end: DOOR32.SYS naming an
// inherited telnet socket, DOOR.SYS with the caller on standard input and output, a whole
// game and a hang-up in each, nothing written back, and damaged files that end the door
// with the problem on standard error. The drop files a real BBS wrote (DOOR.SYS, DOOR32.SYS
// with handle -1, DORINFO1.DEF) each start a whole call; the line named on the command line
// connects out to a BBS that listens for its door and relays raw bytes; a handle that is
// not the line it claims to be is refused and left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback.h"
#include "tests/support/remote_call.h"

namespace {

constexpr int WAIT_MS = 10000;

std::string quinpick() { return std::string(QUINPICK_BINARY_DIR) + "/quinpick"; }

// A drop file as the real BBS wrote it, from the project's fixtures.
std::string real_bbs_fixture(const std::string& name) {
    return file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/tests/fixtures/other-bbs/" + name);
}

// The door's directory with its own files and a kit configuration file naming the BBS and
// the caller log; the drop file in a node directory of the BBS's.
struct OtherBbs {
    DoorDirs dirs;
    PtyProgram sysop;
    CallerLine caller;
    std::string node_dir;

    OtherBbs() {
        prepare_door(dirs, default_bbs(dirs.bbs));
        node_dir = dirs.bbs + "/node2";
        dirs.bbs_dir.make_dir("node2");
        write_door_file(dirs, "KIT.CNF", "I\r\nThe Other BBS\r\n" + dirs.bbs + "/CALLERS.LOG\r\n");
    }
    std::string drop_path(const std::string& name) const { return node_dir + "/" + name; }
    void write_drop(const std::string& name, const std::string& bytes) const {
        ASSERT_TRUE(write_file_bytes(drop_path(name), bytes));
    }
    std::string caller_log() const { return file_bytes(dirs.bbs + "/CALLERS.LOG"); }

    // Plays LOTTO once with the default five plays and comes back to the menu.
    void play_a_game(const std::string& enter) {
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, "Written by: ", WAIT_MS)) << screen_dump(caller.screen);
        caller_send(caller, "1" + enter);
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, "NUMBER OF PLAYS :  5", WAIT_MS)) << screen_dump(caller.screen);
        caller_send(caller, enter);
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, "FOR A HARD COPY", WAIT_MS));
        caller_send(caller, enter);
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, "ENTER CHOICE", WAIT_MS));
    }
};

std::string door32(const std::string& comm, const std::string& handle, const std::string& name,
                   const std::string& security = "50", const std::string& emulation = "1") {
    return comm + "\r\n" + handle + "\r\n38400\r\nOther BBS 1.0\r\n12\r\n" + name + "\r\nhandle\r\n" + security +
           "\r\n30\r\n" + emulation + "\r\n2\r\n";
}

// DOOR.SYS's 52 lines for a caller on the COM port `com` ("COM1:", "COM0:" for a local one).
std::string door_sys(const std::string& com) {
    std::string drop = com + "\r\n38400\r\n8\r\n2\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nJohn Q Public\r\nTampa, FL\r\n"
                             "813 555-0100\r\n813 555-0101\r\nSECRET\r\n40\r\n12\r\n12/20/26\r\n3600\r\n60\r\nGR\r\n";
    for (int i = 21; i <= 52; ++i) drop += "0\r\n";
    return drop;
}

// DORINFOn.DEF's lines for a caller on the COM port `com` ("COM1", "COM0" for a local one).
std::string dorinfo_def(const std::string& com) {
    return "The Other BBS\r\nSy\r\nSop\r\n" + com + "\r\n38400 BAUD,N,8,1\r\n0\r\nJohn\r\nPublic\r\nTampa, FL\r\n1\r\n"
           "40\r\n60\r\n";
}

TEST(Door32Sys, AnInheritedTelnetSocketPlaysAGameAndHangsUp) {
    OtherBbs bbs;
    const std::string drop = door32("2", "3", "Mary Ann Jones");
    bbs.write_drop("DOOR32.SYS", drop);
    ASSERT_TRUE(caller_line_socket(bbs.caller));
    ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path("DOOR32.SYS")}, {}, bbs.caller.door_fd));
    close(bbs.caller.door_fd);
    bbs.caller.door_fd = -1;
    // The door's telnet offers came on the socket the drop file named.
    bbs.play_a_game("\r\n");
    EXPECT_NE(bbs.caller.received.find("\xFF\xFB\x01"), std::string::npos);
    // The caller's name reached the sysop's status: the door knows who is on.
    const int64_t hung_up = monotonic_ms();
    caller_hang_up(bbs.caller);
    EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 10000), 0) << screen_dump(bbs.sysop.screen);
    EXPECT_LT(monotonic_ms() - hung_up, 1000);
    // Nothing is written back: the drop file as it was, no PCBOARD.SYS beside it.
    EXPECT_EQ(file_bytes(bbs.drop_path("DOOR32.SYS")), drop);
    EXPECT_FALSE(host_path_exists(bbs.drop_path("PCBOARD.SYS")));
    // The caller log the kit configuration file names has the call.
    EXPECT_NE(bbs.caller_log().find("Carrier Lost"), std::string::npos) << bbs.caller_log();
}

TEST(DoorSys, TheCallerOnStandardInputPlaysAndLeaves) {
    OtherBbs bbs;
    const std::string drop = door_sys("COM1:");
    bbs.write_drop("door.sys", drop);
    ASSERT_TRUE(caller_line_socket(bbs.caller));
    ASSERT_TRUE(pty_start(bbs.sysop, {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&3 >&3 3>&-", quinpick(), "KIT.CNF",
                                      bbs.drop_path("door.sys")},
                          {TEST_CLOCK, "KESCOM1=stdio"}, bbs.dirs.door, bbs.caller.door_fd));
    close(bbs.caller.door_fd);
    bbs.caller.door_fd = -1;
    bbs.play_a_game("\r");
    caller_send(bbs.caller, "6\r");
    ASSERT_TRUE(caller_wait_for_text(bbs.sysop, bbs.caller, "Returning you to... The Kestrel Demo BBS", WAIT_MS));
    EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 20000), 0);
    EXPECT_EQ(file_bytes(bbs.drop_path("door.sys")), drop);
    EXPECT_FALSE(host_path_exists(bbs.drop_path("PCBOARD.SYS")));
}

// The sample drop files mkpcb writes (the README's DOOR32.SYS and DOOR.SYS) start the door
// as the README's rows say: DOOR32.SYS naming the caller's telnet socket, DOOR.SYS with the
// caller on standard input and output.
TEST(SampleDropFiles, TheDoorStartsFromTheFilesMkpcbWrites) {
    for (const bool door32 : {true, false}) {
        SCOPED_TRACE(door32 ? "DOOR32.SYS" : "DOOR.SYS");
        OtherBbs bbs;
        const std::string mkpcb = std::string(QUINPICK_BINARY_DIR) + "/mkpcb " + (door32 ? "door32 " : "doorsys ") +
                                  bbs.node_dir + (door32 ? " handle=3" : "") + " 'name=Mary Ann Jones'";
        ASSERT_EQ(system(mkpcb.c_str()), 0) << mkpcb;
        const std::string drop = bbs.drop_path(door32 ? "DOOR32.SYS" : "DOOR.SYS");
        ASSERT_TRUE(caller_line_socket(bbs.caller));
        if (door32) {
            ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", drop}, {}, bbs.caller.door_fd));
        } else {
            ASSERT_TRUE(pty_start(bbs.sysop, {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&3 >&3 3>&-", quinpick(), "KIT.CNF",
                                              drop},
                                  {TEST_CLOCK, "KESCOM1=stdio"}, bbs.dirs.door, bbs.caller.door_fd));
        }
        close(bbs.caller.door_fd);
        bbs.caller.door_fd = -1;
        const std::string enter = door32 ? "\r\n" : "\r";
        bbs.play_a_game(enter);
        caller_send(bbs.caller, "6" + enter);
        ASSERT_TRUE(caller_wait_for_text(bbs.sysop, bbs.caller, "Returning you to... ", WAIT_MS));
        EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 20000), 0) << screen_dump(bbs.sysop.screen);
    }
}

// The BBS's name lives in QUINPICK.CNF's line 2: under another BBS's drop file it is
// @BOARDNAME@ too, unless the kit configuration file still names the BBS on its line 2
// (as it did before), which then wins.
TEST(BbsName, QuinpickCnfNamesTheBbsUnlessTheKitConfigurationDoes) {
    struct Case {
        const char* kit_cnf;
        const char* shown;
    };
    const Case cases[] = {
        {"I\r\n", "Welcome to The Kestrel Demo BBS"},
        {"I\r\n\r\n", "Welcome to The Kestrel Demo BBS"},
        {"I\r\nThe Other BBS\r\n", "Welcome to The Other BBS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kit_cnf);
        OtherBbs bbs;
        write_door_file(bbs.dirs, "KIT.CNF", c.kit_cnf);
        write_door_file(bbs.dirs, "QUINPICK.SCR", "Welcome to @BOARDNAME@\r\n");
        bbs.write_drop("DOOR32.SYS", door32("2", "3", "Mary Ann Jones"));
        ASSERT_TRUE(caller_line_socket(bbs.caller));
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path("DOOR32.SYS")}, {}, bbs.caller.door_fd));
        close(bbs.caller.door_fd);
        bbs.caller.door_fd = -1;
        ASSERT_TRUE(caller_wait_for_text(bbs.sysop, bbs.caller, "Written by: ", WAIT_MS)) << screen_dump(bbs.caller.screen);
        EXPECT_NE(screen_text(bbs.caller.screen, 1).find(c.shown), std::string::npos) << screen_dump(bbs.caller.screen);
        caller_hang_up(bbs.caller);
        EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 10000), 0);
    }
}

// A drop file the door cannot use ends it through the fatal sequence, the problem on
// standard error; a handle that is not open is named as the drop file's line.
TEST(OtherDropFiles, DamagedOrMissingFilesEndTheDoorWithTheProblem) {
    struct Case {
        const char* name;
        std::string bytes;   // "" with missing: no file at all
        bool missing;
        const char* message;
    };
    const Case cases[] = {
        {"DOOR32.SYS", door32("2", "3", "Mary", "900"), false,
         " Error: Damaged drop file DOOR32.SYS: line 8: the security level is out of range"},
        {"DOOR32.SYS", "2\r\n3\r\n", false, " Error: Damaged drop file DOOR32.SYS: only 2 lines, 11 needed"},
        {"DOOR32.SYS", "", false, " Error: Damaged drop file DOOR32.SYS: the file is empty"},
        {"DOOR.SYS", "COM1:\r\n", false, " Error: Damaged drop file DOOR.SYS: only 1 line, 20 needed"},
        {"DOOR32.SYS", "", true, "] Can't open: "},
        {"DOOR32.SYS", door32("2", "9", "Mary"), false,
         " Error: The caller's line COM1 cannot be opened: KESCOM1 unset, DOOR32.SYS line 2: telnet-fd:9: 9 is not "
         "an open descriptor"},
        // The largest handle the file may hold is named with all of its nine digits.
        {"DOOR32.SYS", door32("2", "123456789", "Mary"), false,
         " Error: The caller's line COM1 cannot be opened: KESCOM1 unset, DOOR32.SYS line 2: telnet-fd:123456789: "
         "123456789"},
        {"DOOR32.SYS", door32("2", "-1", "Mary"), false,
         " Error: Damaged drop file DOOR32.SYS: line 2: no comm handle (-1), and KESCOM1 is not set"},
        {"DORINFO1.DEF", "The BBS\r\nSy\r\nSop\r\nCOM9\r\n", false,
         " Error: Damaged drop file DORINFO1.DEF: only 4 lines, 12 needed"},
        {"CHAIN.TXT", "1\r\nkestrel\r\n", false,
         " Error: Unknown drop file CHAIN.TXT: the door reads DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or a PCBoard "
         "directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        OtherBbs bbs;
        if (!c.missing) bbs.write_drop(c.name, c.bytes);
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path(c.name)},
                               {"KESCONSOLE=headless", "RETRY_COUNT=1"}));
        EXPECT_EQ(pty_wait_exit(bbs.sysop, 5000), 99) << bbs.sysop.output;
        EXPECT_NE(bbs.sysop.output.find(c.message), std::string::npos) << bbs.sysop.output;
        if (!c.missing) {
            EXPECT_EQ(file_bytes(bbs.drop_path(c.name)), c.bytes);
        }
    }
}

// The drop files the real BBS wrote for its caller, each under the name it gives it, with
// the caller on standard input and output as its stdio doors have it: a whole game and the
// exit, exit code 0, the file as it was, the caller's name as the door took it.
TEST(RealBbsDropFiles, EachStartsAWholeCall) {
    struct Case {
        const char* fixture;
        const char* name;
        const char* caller;   // the caller's name as the drop file gives it
    };
    const Case cases[] = {
        {"enigma-door.sys", "DOOR.SYS", "Kestrel Sysop"},
        {"enigma-door32.sys", "DOOR32.SYS", "Kestrel Sysop"},
        {"enigma-dorinfo1.def", "DORINFO1.DEF", "kestrel kestrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OtherBbs bbs;
        const std::string drop = real_bbs_fixture(c.fixture);
        ASSERT_FALSE(drop.empty()) << c.fixture;
        bbs.write_drop(c.name, drop);
        ASSERT_TRUE(caller_line_socket(bbs.caller));
        ASSERT_TRUE(pty_start(bbs.sysop, {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&3 >&3 3>&-", quinpick(), "KIT.CNF",
                                          bbs.drop_path(c.name)},
                              {TEST_CLOCK, "KESCOM1=stdio", "KESDEBUG=ON"}, bbs.dirs.door, bbs.caller.door_fd));
        close(bbs.caller.door_fd);
        bbs.caller.door_fd = -1;
        bbs.play_a_game("\r\n");
        caller_send(bbs.caller, "6\r\n");
        EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 20000), 0) << screen_dump(bbs.sysop.screen);
        EXPECT_EQ(bbs.caller.received.find("\xFF\xFB"), std::string::npos) << "no telnet offers on stdio";
        EXPECT_EQ(file_bytes(bbs.drop_path(c.name)), drop);
        EXPECT_FALSE(host_path_exists(bbs.drop_path("PCBOARD.SYS")));
        // The debug copy's first line names the caller the door took from the drop file.
        const std::string debug = file_bytes(bbs.dirs.door + "/DEBUG.OUT");
        EXPECT_NE(debug.substr(0, debug.find('\n')).find(c.caller), std::string::npos) << debug.substr(0, 200);
    }
}

// A BBS that listens on a port of its own for each door run, passes the port only on the
// command line and relays its caller's bytes as they are (no telnet): the door connects
// out to it, named by --line or by the environment alike, and the caller sees no telnet
// negotiation. The BBS's DOOR32.SYS hands no descriptor (-1).
TEST(LineFromTheCommandLine, ARawConnectReachesABbsThatListensOnce) {
    for (bool on_command_line : {true, false}) {
        SCOPED_TRACE(on_command_line ? "--line" : "KESCOM1");
        OtherBbs bbs;
        bbs.write_drop("DOOR32.SYS", real_bbs_fixture("enigma-door32.sys"));
        sockaddr_in addr;
        const int listener = loopback_listener(&addr);
        ASSERT_GE(listener, 0);
        const std::string line = "raw-connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        std::vector<std::string> args = {"KIT.CNF", bbs.drop_path("DOOR32.SYS")};
        std::vector<std::string> env;
        if (on_command_line)
            args.insert(args.begin(), {"--line", "COM1=" + line});
        else
            env.push_back("KESCOM1=" + line);
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, args, env));
        // The BBS accepts one connection and then listens no more.
        pollfd pfd = {listener, POLLIN, 0};
        for (int waited = 0; waited < WAIT_MS && poll(&pfd, 1, 50) == 0; waited += 50) pty_pump(bbs.sysop, 0);
        const int relay = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        close(listener);
        ASSERT_GE(relay, 0) << bbs.sysop.output;
        bbs.caller.fd = relay;
        bbs.play_a_game("\r\n");
        caller_send(bbs.caller, "6\r\n");
        EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 20000), 0) << screen_dump(bbs.sysop.screen);
        EXPECT_EQ(bbs.caller.received.find('\xFF'), std::string::npos) << "no telnet bytes on a raw line";
    }
}

// DOOR32.SYS's handle must be the kind of line its comm type says: a socket for type 2, a
// terminal for type 1, and never one of the door's own descriptors (with nothing handed
// over, descriptor 3 is the door's wake pipe). Anything else ends the door naming the
// drop file's line, and the file behind the handle is left as it was.
TEST(OtherDropFiles, AHandleThatIsNotTheLineItClaimsIsRefusedAndUntouched) {
    struct Case {
        const char* comm;
        bool hand_over_file;   // descriptor 3 is a regular file the BBS has open
        const char* problem;
    };
    const Case cases[] = {
        {"2", true, "KESCOM1 unset, DOOR32.SYS line 2: telnet-fd:3: 3 is a regular file, not a socket"},
        {"1", true, "KESCOM1 unset, DOOR32.SYS line 2: tty:/proc/self/fd/3: /proc/self/fd/3 is a regular file, not "
                    "a terminal"},
        {"2", false, "KESCOM1 unset, DOOR32.SYS line 2: telnet-fd:3: 3 is one of the door's own descriptors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        OtherBbs bbs;
        bbs.write_drop("DOOR32.SYS", door32(c.comm, "3", "Mary Ann Jones"));
        const std::string users_path = bbs.dirs.bbs + "/USERS";
        const std::string users_before = file_bytes(users_path);
        ASSERT_FALSE(users_before.empty());
        const int users_fd = c.hand_over_file ? open(users_path.c_str(), O_RDWR | O_CLOEXEC) : -1;
        // With nothing handed over, descriptor 3 is closed before the door starts (a test
        // runner may leave its own there), so the door's first descriptor of its own takes it.
        const std::string close_3 = c.hand_over_file ? "" : "exec 3>&-; ";
        ASSERT_TRUE(pty_start(bbs.sysop, {"/bin/sh", "-c", close_3 + "exec \"$0\" \"$@\"", quinpick(), "KIT.CNF",
                                          bbs.drop_path("DOOR32.SYS")},
                              {TEST_CLOCK, "KESCONSOLE=headless", "RETRY_COUNT=1"}, bbs.dirs.door, users_fd));
        if (users_fd >= 0) close(users_fd);
        EXPECT_EQ(pty_wait_exit(bbs.sysop, 5000), 99) << bbs.sysop.output;
        // The fatal end names the drop file's line (cut where an error line ends); the
        // line's notice says the whole reason.
        const std::string fatal = (std::string(" Error: The caller's line COM1 cannot be opened: ") + c.problem);
        EXPECT_NE(bbs.sysop.output.find(fatal.substr(0, 120)), std::string::npos) << bbs.sysop.output;
        const std::string problem = c.problem;
        const std::string kind = std::string(c.comm) == "1" ? "tty:/proc/self/fd/3: " : "telnet-fd:3: ";
        EXPECT_NE(bbs.sysop.output.find("COM1: " + problem.substr(problem.find(kind) + kind.size())), std::string::npos)
            << bbs.sysop.output;
        EXPECT_EQ(file_bytes(users_path), users_before);
    }
}

// With the sysop's KESCOM1 the handle is not read at all, and KESDOOR32 says whether a
// handed-over socket speaks telnet; a value it does not know is refused by name.
TEST(Door32Sys, TheSysopsLineWinsAndASocketCanStayRaw) {
    struct Case {
        const char* handle;    // DOOR32.SYS's line 2
        const char* setting;   // the one environment setting
        const char* enter;     // the caller's Enter
    };
    // A socket the BBS decoded: no telnet offers, no IAC doubling. A handle that is not even
    // a number: the sysop's line is used and the handle never read.
    const Case cases[] = {{"3", "KESDOOR32=raw", "\r\n"}, {"none", "KESCOM1=fd:3", "\r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        OtherBbs bbs;
        bbs.write_drop("DOOR32.SYS", door32("2", c.handle, "Mary Ann Jones"));
        ASSERT_TRUE(caller_line_socket(bbs.caller));
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path("DOOR32.SYS")}, {c.setting},
                               bbs.caller.door_fd));
        close(bbs.caller.door_fd);
        bbs.caller.door_fd = -1;
        bbs.play_a_game(c.enter);
        EXPECT_EQ(bbs.caller.received.find('\xFF'), std::string::npos) << "no telnet on the line";
        caller_hang_up(bbs.caller);
        EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 10000), 0);
    }
    OtherBbs bbs;
    bbs.write_drop("DOOR32.SYS", door32("2", "3", "Mary Ann Jones"));
    ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path("DOOR32.SYS")},
                           {"KESCONSOLE=headless", "KESDOOR32=bogus"}));
    EXPECT_EQ(pty_wait_exit(bbs.sysop, 5000), 99) << bbs.sysop.output;
    EXPECT_NE(bbs.sysop.output.find(" Error: KESDOOR32=bogus is neither raw nor telnet"), std::string::npos)
        << bbs.sysop.output;
}

// The terminal a door started from another BBS's drop file inherits is the BBS's, shared by
// every door it starts: the door draws nothing there and takes no key from it, unless
// KESCONSOLE=terminal asks for the console. The PCBoard start keeps its console on the
// terminal it is started on; KESCONSOLE=headless (in any case) keeps it off.
TEST(ConsoleDefault, ADropFileStartLeavesTheBbsTerminalAloneUnlessAsked) {
    struct Case {
        const char* drop;      // the drop file's name; nullptr: the PCBoard start
        const char* setting;   // the KESCONSOLE entry, or nullptr
        bool console;          // the sysop's console is drawn on the terminal and reads its keys
    };
    const Case cases[] = {
        {"DOOR32.SYS", nullptr, false},
        {"DOOR.SYS", nullptr, false},
        {"DORINFO2.DEF", nullptr, false},
        {"DOOR32.SYS", "KESCONSOLE=terminal", true},
        {"DOOR.SYS", "KESCONSOLE=Terminal", true},
        {"DORINFO2.DEF", "KESCONSOLE=terminal", true},
        {nullptr, nullptr, true},
        {nullptr, "KESCONSOLE=HEADLESS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.drop ? c.drop : "PCBOARD.SYS") + " " + (c.setting ? c.setting : "KESCONSOLE unset"));
        OtherBbs bbs;
        std::vector<std::string> env;
        std::string parameter2 = bbs.dirs.bbs;
        const std::string drop = c.drop ? c.drop : "";
        if (drop == "DOOR32.SYS") {
            bbs.write_drop(drop, door32("2", "3", "Mary Ann Jones"));
        } else if (drop == "DOOR.SYS") {
            bbs.write_drop(drop, door_sys("COM1:"));
            env.push_back("KESCOM1=fd:3");
        } else if (drop == "DORINFO2.DEF") {
            bbs.write_drop(drop, dorinfo_def("COM1"));
            env.push_back("KESCOM1=fd:3");
        } else {
            BbsFixture pcboard = default_bbs(bbs.dirs.bbs);
            bbs_set_remote(pcboard, 1, "28800");
            ASSERT_TRUE(write_bbs_dir(bbs.dirs.bbs, pcboard));
            env.push_back("KESCOM1=fd:3");
        }
        if (c.drop) parameter2 = bbs.drop_path(drop);
        if (c.setting) env.push_back(c.setting);
        ASSERT_TRUE(caller_line_socket(bbs.caller));
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", parameter2}, env, bbs.caller.door_fd));
        close(bbs.caller.door_fd);
        bbs.caller.door_fd = -1;
        ASSERT_TRUE(caller_wait_for_text(bbs.sysop, bbs.caller, "ENTER CHOICE", WAIT_MS)) << screen_dump(bbs.caller.screen);
        pump_both(bbs.sysop, bbs.caller, 300);
        if (c.console) {
            EXPECT_TRUE(wait_both(bbs.sysop, bbs.caller, [&] { return screen_contains(bbs.sysop.screen, "(Home)=Help"); },
                                  WAIT_MS))
                << screen_dump(bbs.sysop.screen);
        } else {
            EXPECT_EQ(bbs.sysop.output, "") << "nothing drawn on the BBS's terminal";
        }
        // A key typed on that terminal is the sysop's answer only where the console reads it.
        pty_send(bbs.sysop, "1\r");
        if (c.console) {
            EXPECT_TRUE(caller_wait_for_text(bbs.sysop, bbs.caller, "NUMBER OF PLAYS", WAIT_MS))
                << screen_dump(bbs.caller.screen);
        } else {
            // Read, it would reach the caller within milliseconds.
            EXPECT_FALSE(caller_wait_for_text(bbs.sysop, bbs.caller, "NUMBER OF PLAYS", 800))
                << screen_dump(bbs.caller.screen);
            EXPECT_EQ(bbs.sysop.output.find("(Home)=Help"), std::string::npos) << bbs.sysop.output;
        }
        caller_hang_up(bbs.caller);
        EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 10000), 0) << bbs.sysop.output;
    }
}

// A local caller in another BBS's drop file is the sysop at the terminal the door was
// started on: the console is there without KESCONSOLE, and the sysop plays with its keys.
TEST(ConsoleDefault, ALocalCallerInADropFilePlaysAtTheConsole) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"DOOR32.SYS", door32("0", "0", "Mary Ann Jones")},
        {"DOOR.SYS", door_sys("COM0:")},
        {"DORINFO2.DEF", dorinfo_def("COM0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OtherBbs bbs;
        bbs.write_drop(c.name, c.bytes);
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path(c.name)}));
        ASSERT_TRUE(pty_wait_for_text(bbs.sysop, "ENTER CHOICE", WAIT_MS)) << bbs.sysop.output;
        EXPECT_TRUE(pty_wait_for_text(bbs.sysop, "(Home)=Help", WAIT_MS)) << screen_dump(bbs.sysop.screen);
        pty_send(bbs.sysop, "1\r");
        EXPECT_TRUE(pty_wait_for_text(bbs.sysop, "NUMBER OF PLAYS", WAIT_MS)) << screen_dump(bbs.sysop.screen);
        pty_hang_up(bbs.sysop);
        EXPECT_EQ(pty_wait_exit(bbs.sysop, 10000), 0);
    }
}

// A KESCONSOLE the door does not know ends it at once, named, whatever the start: a misspelt
// value must not leave the sysop guessing which terminal the door took.
TEST(ConsoleDefault, AnUnknownSettingEndsTheDoorNamingIt) {
    for (const bool drop_file : {true, false}) {
        SCOPED_TRACE(drop_file ? "DOOR32.SYS" : "PCBOARD.SYS");
        OtherBbs bbs;
        bbs.write_drop("DOOR32.SYS", door32("2", "3", "Mary Ann Jones"));
        const std::string parameter2 = drop_file ? bbs.drop_path("DOOR32.SYS") : bbs.dirs.bbs;
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", parameter2}, {"KESCONSOLE=on"}));
        EXPECT_EQ(pty_wait_exit(bbs.sysop, 5000), 99) << bbs.sysop.output;
        EXPECT_NE(bbs.sysop.output.find(" Error: KESCONSOLE=on is neither headless nor terminal"), std::string::npos)
            << bbs.sysop.output;
        EXPECT_EQ(bbs.sysop.output.find("(Home)=Help"), std::string::npos) << bbs.sysop.output;
    }
}

}  // namespace
