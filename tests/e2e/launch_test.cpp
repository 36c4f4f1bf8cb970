// Starting the door as a sysop on Linux does, end to end: --help and --version, a fatal
// error without a local console (on standard error, at once), a caller's line setting that
// names nothing, files that cannot be written back, the caller on standard input and output
// (line ends, a terminal in raw mode and given back, a hang-up that frees the node at once)
// and the README's try-out steps call after call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <regex>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"
#include "tests/support/loopback.h"

namespace {

constexpr int WAIT_MS = 10000;
constexpr CallPath UART_ON_STDIO = {"I", LineKind::socket, "UartStdio"};

std::string quinpick() { return std::string(QUINPICK_BINARY_DIR) + "/quinpick"; }

// The lines of a text, each without its line end (CR LF or LF; a lone CR is dropped too).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool has_line(const std::string& text, const std::string& wanted) {
    for (const std::string& line : lines_of(text))
        if (line == wanted) return true;
    return false;
}

TEST(Launch, HelpAndVersionAnswerAtOnce) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        PtyProgram p;
        ASSERT_TRUE(pty_start(p, {quinpick(), option}));
        EXPECT_EQ(pty_wait_exit(p, 2000), 0) << p.output;
        EXPECT_NE(p.output.find("Usage: quinpick CONFIG_FILE SYSTEM_DIR"), std::string::npos) << p.output;
        for (const char* setting : {"KESCOM1..KESCOM8", "telnet-stdio", "raw-connect:HOST:PORT", "--line COMn=LINE",
                                    "KESDOOR32", "DORINFOn.DEF", "KESCONSOLE", "RETRY_COUNT", "NOCD"})
            EXPECT_NE(p.output.find(setting), std::string::npos) << setting;
    }
    PtyProgram v;
    ASSERT_TRUE(pty_start(v, {quinpick(), "--version"}));
    EXPECT_EQ(pty_wait_exit(v, 2000), 0);
    EXPECT_EQ(v.output.rfind("quinpick 1.0 (door kit 3.50s of 02-21-94)", 0), 0u) << v.output;
}

// The door as most BBSes start it: no local console. Standard error is the pty here.
struct Headless : ::testing::Test {
    RemoteCall call{UART_ON_STDIO};

    int run(const std::vector<std::string>& env, int64_t* elapsed_ms = nullptr) {
        std::vector<std::string> all = {"KESCONSOLE=headless", "RETRY_COUNT=1"};
        all.insert(all.end(), env.begin(), env.end());
        const int64_t start = monotonic_ms();
        if (!start_door(call.sysop, call.dirs, call.door_args(), all)) return -2;
        const int code = pty_wait_exit(call.sysop, 20000);
        if (elapsed_ms) *elapsed_ms = monotonic_ms() - start;
        return code;
    }
    std::string error_file() { return file_bytes(call.dirs.door + "/$door.err"); }
};

TEST_F(Headless, AFatalErrorGoesToStandardErrorAndEndsAtOnce) {
    pcbsys_set_no_caller(call.bbs.sys, NoCaller::blank_name);
    call.prepare();
    int64_t elapsed = 0;
    EXPECT_EQ(run({"KESCOM1=stdio"}, &elapsed), 99) << call.sysop.output;
    EXPECT_LT(elapsed, 3000) << "no 15-second wait for a key nobody can press";
    // Standard error carries the error file's two lines, one line each, as the file has them.
    const std::vector<std::string> file_lines = lines_of(error_file());
    ASSERT_EQ(file_lines.size(), 2u) << error_file();
    EXPECT_EQ(file_lines[1].rfind(" Error: Not Logged In or Invalid User Number in PCBOARD.SYS!", 0), 0u);
    for (const std::string& line : file_lines) EXPECT_TRUE(has_line(call.sysop.output, line)) << call.sysop.output;
    EXPECT_EQ(call.sysop.output.find("15 second delay"), std::string::npos);
}

TEST_F(Headless, AnIncompleteCommandLineShowsTheUsageOnStandardError) {
    call.prepare();
    ASSERT_TRUE(start_door(call.sysop, call.dirs, {"NONE"}, {"KESCONSOLE=headless"}));
    EXPECT_EQ(pty_wait_exit(call.sysop, 3000), 99) << call.sysop.output;
    EXPECT_TRUE(has_line(call.sysop.output, "Usage:   quinpick CONFIG_FILE SYSTEM_DIR [LOCAL]")) << call.sysop.output;
    EXPECT_TRUE(has_line(call.sysop.output, " Error:  Invalid command parameters")) << call.sysop.output;
}

TEST_F(Headless, AMissingDoorConfigurationIsExplainedOnStandardError) {
    call.prepare();
    remove_door_file(call.dirs, "QUINPICK.CNF");
    const std::string sys_before = call.sys();
    int64_t elapsed = 0;
    EXPECT_EQ(run({"KESCOM1=stdio"}, &elapsed), 0);
    EXPECT_LT(elapsed, 3000);
    const std::string text = " QUINPICK.CNF not found in the door's directory " + call.dirs.door +
                             ": this file must exist to run this door";
    EXPECT_TRUE(has_line(call.sysop.output, text)) << call.sysop.output;
    EXPECT_TRUE(has_line(error_file(), text)) << error_file();
    EXPECT_EQ(call.sys(), sys_before);
}

// A caller's line that cannot be had at the start is the sysop's configuration, not a
// caller who hung up: the fatal end names the setting, and nothing is written back.
TEST_F(Headless, ALineSettingThatNamesNothingIsAFatalErrorNamingIt) {
    struct Case {
        std::vector<std::string> env;
        const char* problem;
    };
    const Case cases[] = {
        {{}, "KESCOM1 is not set"},
        {{"KESCOM1="}, "KESCOM1 is not set"},
        {{"KESCOM1=bogus"}, "KESCOM1=bogus names no kind of line"},
        {{"KESCOM1=fd:7"}, "KESCOM1=fd:7: 7 is not an open descriptor"},
        {{"KESCOM1=fd:x"}, "KESCOM1=fd:x: \"x\" is not a descriptor number"},
        {{"KESCOM1=tty:/nonexistent/tty"}, "KESCOM1=tty:/nonexistent/tty: /nonexistent/tty: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        RemoteCall one{UART_ON_STDIO};
        one.prepare();
        const std::string sys_before = one.sys();
        const std::string users_before = one.users();
        const std::string log_before = one.caller_log();
        std::vector<std::string> env = {"KESCONSOLE=headless"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        ASSERT_TRUE(start_door(one.sysop, one.dirs, one.door_args(), env));
        EXPECT_EQ(pty_wait_exit(one.sysop, 5000), 99) << one.sysop.output;
        EXPECT_NE(one.sysop.output.find(std::string(" Error: The caller's line COM1 cannot be opened: ") + c.problem),
                  std::string::npos)
            << one.sysop.output;
        EXPECT_EQ(one.sys(), sys_before);
        EXPECT_EQ(one.users(), users_before);
        EXPECT_EQ(one.caller_log().find("Off Abnormally"), std::string::npos) << one.caller_log();
        EXPECT_EQ(one.caller_log().substr(0, log_before.size()), log_before);
    }
}

// A line setting that names something other than the line it claims (a regular file for
// tty:, /dev/null or a file for fd:, a pipe for a socket kind) is refused before a byte is
// read from it or written to it: the file stays as it was (a sysop's typo must not write
// the door's screens over /etc/passwd), the end names the setting, nothing is written back.
TEST_F(Headless, ALineOfTheWrongKindIsRefusedAndLeftUntouched) {
    enum class Fd3 { none, regular_file, dev_null, pipe };
    struct Case {
        std::string line;   // FILE stands for the regular file's path
        Fd3 fd3;            // what the door gets as descriptor 3
        std::string problem;
    };
    const Case cases[] = {
        {"tty:FILE", Fd3::none, "KESCOM1=tty:FILE: FILE is a regular file, not a terminal"},
        {"tty:/dev/null", Fd3::none, "KESCOM1=tty:/dev/null: /dev/null is a device that is not a terminal"},
        {"fd:3", Fd3::regular_file, "KESCOM1=fd:3: 3 is a regular file, not a socket, a pipe or a terminal: FILE"},
        {"fd:3", Fd3::dev_null,
         "KESCOM1=fd:3: 3 is a device that is not a terminal, not a socket, a pipe or a terminal: /dev/null"},
        {"telnet-fd:3", Fd3::dev_null, "KESCOM1=telnet-fd:3: 3 is a device that is not a terminal, not a socket"},
        {"raw-fd:3", Fd3::pipe, "KESCOM1=raw-fd:3: 3 is a pipe, not a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RemoteCall one{UART_ON_STDIO};
        one.prepare();
        const std::string file = one.dirs.bbs + "/passwd";
        const std::string text = "root:x:0:0:root:/root:/bin/bash\n";
        ASSERT_TRUE(write_file_bytes(file, text));
        auto with_file = [&](std::string s) {
            for (size_t at; (at = s.find("FILE")) != std::string::npos;) s.replace(at, 4, file);
            return s;
        };
        int fd3 = -1, pipe_fds[2] = {-1, -1};
        if (c.fd3 == Fd3::regular_file) fd3 = open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (c.fd3 == Fd3::dev_null) fd3 = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (c.fd3 == Fd3::pipe) {
            ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
            fd3 = pipe_fds[0];
        }
        const std::string sys_before = one.sys();
        const std::string users_before = one.users();
        ASSERT_TRUE(start_door(one.sysop, one.dirs, one.door_args(),
                               {"KESCONSOLE=headless", "KESCOM1=" + with_file(c.line)}, fd3));
        if (fd3 >= 0) close(fd3);
        if (pipe_fds[1] >= 0) close(pipe_fds[1]);
        EXPECT_EQ(pty_wait_exit(one.sysop, 5000), 99) << one.sysop.output;
        // The whole reason as the line's notice, and the fatal end naming the setting (cut
        // where a long path makes it longer than an error line).
        const std::string problem = with_file(c.problem);
        EXPECT_NE(one.sysop.output.find(problem.substr(problem.find(": ") + 2)), std::string::npos) << one.sysop.output;
        const std::string fatal = (" Error: The caller's line COM1 cannot be opened: " + problem).substr(0, 100);
        EXPECT_NE(one.sysop.output.find(fatal), std::string::npos) << one.sysop.output;
        EXPECT_EQ(file_bytes(file), text);
        EXPECT_EQ(one.sys(), sys_before);
        EXPECT_EQ(one.users(), users_before);
    }
}

// PCBOARD.SYS and USERS are tried for writing before the caller plays, not found out at
// the end of the call when the caller's time would be lost.
TEST_F(Headless, FilesThatCannotBeWrittenBackEndTheDoorBeforeTheCall) {
    for (const char* name : {"PCBOARD.SYS", "USERS"}) {
        SCOPED_TRACE(name);
        RemoteCall one{UART_ON_STDIO};
        one.prepare();
        const std::string sys_before = one.sys();
        const std::string users_before = one.users();
        ASSERT_TRUE(start_door(one.sysop, one.dirs, one.door_args(),
                               {"KESCONSOLE=headless", "RETRY_COUNT=1", "KESCOM1=stdio",
                                std::string("KESFAULTS=deny-write:") + name + ":99"}));
        EXPECT_EQ(pty_wait_exit(one.sysop, 8000), 99) << one.sysop.output;
        EXPECT_NE(one.sysop.output.find("] Can't open for writing: "), std::string::npos) << one.sysop.output;
        EXPECT_NE(one.sysop.output.find(name), std::string::npos) << one.sysop.output;
        EXPECT_EQ(one.sysop.output.find("Written by: "), std::string::npos) << "the caller never got the menu";
        EXPECT_EQ(one.sys(), sys_before);
        EXPECT_EQ(one.users(), users_before);
    }
}

// The caller's connection on the door's standard input and output (a socket, as a BBS hands
// it over), the sysop's console on its own pty.
struct StdioLaunch {
    RemoteCall call{UART_ON_STDIO};

    void start(const std::string& kind = "stdio", const std::vector<std::string>& env = {}) {
        call.prepare();
        ASSERT_TRUE(caller_line_socket(call.caller));
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&3 >&3 3>&-", quinpick()};
        for (const std::string& a : call.door_args()) argv.push_back(a);
        std::vector<std::string> all = {TEST_CLOCK, "KESCOM1=" + kind};
        all.insert(all.end(), env.begin(), env.end());
        ASSERT_TRUE(pty_start(call.sysop, argv, all, call.dirs.door, call.caller.door_fd));
        close(call.caller.door_fd);
        call.caller.door_fd = -1;
    }
};

// A client's Enter as CR, CR LF or CR NUL is one Enter: the menu's choice goes to the play
// count prompt and stops there, and the next key is not lost.
TEST(StdioCall, EveryClientLineEndIsOneEnter) {
    for (const std::string& enter : {std::string("\r"), std::string("\r\n"), std::string("\r\0", 2)}) {
        SCOPED_TRACE(::testing::PrintToString(enter));
        StdioLaunch one;
        one.start();
        RemoteCall& c = one.call;
        c.caller_waits_for("Written by: ");
        c.type("1" + enter);
        c.caller_waits_for("NUMBER OF PLAYS :  5");
        pump_both(c.sysop, c.caller, 300);
        EXPECT_FALSE(screen_contains(c.caller.screen, "FOR A HARD COPY")) << "a second Enter went through";
        c.type("+" + enter);
        c.caller_waits_for("FOR A HARD COPY");
        c.type(enter);
        c.caller_waits_for("ENTER CHOICE");
        c.type("6" + enter);
        c.caller_waits_for("Returning you to... The Kestrel Demo BBS");
        EXPECT_EQ(wait_door_exit(c.sysop, c.caller, 20000), 0);
        EXPECT_EQ(c.sys().substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
    }
}

// A BBS that passes the raw telnet stream on stdio: the door's telnet reader takes the
// client's negotiation out, and its Enter is one CR.
TEST(StdioCall, TelnetStdioTakesTheNegotiationOut) {
    StdioLaunch one;
    one.start("telnet-stdio");
    RemoteCall& c = one.call;
    c.caller_waits_for("Written by: ");
    EXPECT_NE(c.caller.received.find("\xFF\xFB\x01"), std::string::npos) << "the door offers WILL ECHO";
    // DO ECHO and DO SGA answered, a NOP, then the choice and CR LF.
    c.type(std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xF1", 8) + "1\r\n");
    c.caller_waits_for("NUMBER OF PLAYS :  5");
    pump_both(c.sysop, c.caller, 300);
    EXPECT_FALSE(screen_contains(c.caller.screen, "FOR A HARD COPY"));
    c.type("\r\n");
    c.caller_waits_for("FOR A HARD COPY");
    c.type("\r\n");
    c.caller_waits_for("ENTER CHOICE");
    c.type("6\r\n");
    EXPECT_EQ(wait_door_exit(c.sysop, c.caller, 20000), 0);
}

// After a hang-up the door skips the goodbye's wait meant for the caller: the node is free
// within a second.
TEST(StdioCall, AHangUpFreesTheNodeWithinASecond) {
    StdioLaunch one;
    one.start();
    RemoteCall& c = one.call;
    c.caller_waits_for("Written by: ");
    const int64_t hung_up = monotonic_ms();
    caller_hang_up(c.caller);
    EXPECT_EQ(wait_door_exit(c.sysop, c.caller, 10000), 0);
    EXPECT_LT(monotonic_ms() - hung_up, 1000);
    EXPECT_EQ(c.sys().substr(9, 119), std::string(119, ' '));
    EXPECT_NE(c.caller_log().find("Carrier Lost"), std::string::npos) << c.caller_log();
}

// The caller's line is a terminal on standard input (a pty from the BBS or telnetd): raw
// while the door runs, and its modes back on every way out.
TEST(StdioTerminal, RawWhileTheDoorRunsAndRestoredOnEveryExit) {
    enum class End { menu_exit, fatal, sigterm };
    for (End end : {End::menu_exit, End::fatal, End::sigterm}) {
        SCOPED_TRACE(static_cast<int>(end));
        RemoteCall call{UART_ON_STDIO};
        call.prepare();
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "stty -g; \"$0\" \"$@\"; code=$?; stty -g; echo \"exit=$code\"; sleep 0.3",
                                         quinpick()};
        for (const std::string& a : call.door_args()) argv.push_back(a);
        PtyProgram& tty = call.sysop;
        ASSERT_TRUE(pty_start(tty, argv, {TEST_CLOCK, "KESCOM1=stdio"}, call.dirs.door));
        ASSERT_TRUE(pty_wait_for_text(tty, "Written by: ", WAIT_MS)) << tty.output;
        termios during{};
        ASSERT_EQ(tcgetattr(tty.master, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while the door runs";
        // Keys arrive one by one: a choice without Enter shows at once.
        pty_send(tty, "2");
        ASSERT_TRUE(pty_wait_until(tty, [&] { return screen_text(tty.screen, 16).find("ENTER CHOICE : 2") != std::string::npos; },
                                   WAIT_MS))
            << screen_dump(tty.screen);
        if (end == End::menu_exit) {
            pty_send(tty, "\b6\r");
        } else if (end == End::fatal) {
            pid_t door = 0;
            for (int i = 0; i < 50 && door <= 0; ++i) {
                const std::string children = file_bytes("/proc/" + std::to_string(tty.pid) + "/task/" +
                                                        std::to_string(tty.pid) + "/children");
                door = static_cast<pid_t>(std::atoi(children.c_str()));
                if (door <= 0) usleep(20000);
            }
            ASSERT_GT(door, 0);
            kill(door, SIGSEGV);
        } else {
            pid_t door = static_cast<pid_t>(std::atoi(
                file_bytes("/proc/" + std::to_string(tty.pid) + "/task/" + std::to_string(tty.pid) + "/children").c_str()));
            ASSERT_GT(door, 0);
            kill(door, SIGTERM);
        }
        ASSERT_TRUE(pty_wait_until(tty, [&] { return tty.output.find("exit=") != std::string::npos; }, 30000))
            << tty.output;
        pty_wait_exit(tty, 3000);
        // The two `stty -g` lines, before and after, are the same modes.
        std::vector<std::string> settings;
        const std::regex stty_line("[0-9a-f]+(:[0-9a-f]+){20,}");
        for (std::sregex_iterator it(tty.output.begin(), tty.output.end(), stty_line), none; it != none; ++it)
            settings.push_back(it->str());
        ASSERT_GE(settings.size(), 2u) << tty.output;
        EXPECT_EQ(settings.front(), settings.back());
        const int expected = end == End::fatal ? 99 : 0;
        EXPECT_NE(tty.output.find("exit=" + std::to_string(expected)), std::string::npos) << tty.output;
    }
}

// The README's try-out steps, followed as written, twice in a row: the first call is
// dropped (the caller hangs up), the second is played to its end. On the host's own clock,
// as a sysop trying it would be: the caller's logon time is now.
TEST(TryOut, TheReadmeStepsWorkCallAfterCall) {
    ScratchDir scratch{make_bbs_temp_dir()};
    ScratchDir door_dir{make_bbs_temp_dir()};
    for (const char* name : {"QUINPICK.CNF", "QUINPICK.SCR"})
        ASSERT_TRUE(door_dir.write(name, file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/door/" + name)));
    const std::string bbs = scratch.path + "/RBBS";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::string port = std::to_string(free_loopback_port());
        PtyProgram sysop;
        ASSERT_TRUE(pty_start(sysop, {std::string(QUINPICK_SOURCE_DIR) + "/scripts/try-remote.sh", port, bbs},
                              {std::string("QUINPICK_BUILD=") + QUINPICK_BINARY_DIR,
                               "QUINPICK_DOOR_DIR=" + door_dir.path}));
        ASSERT_TRUE(pty_wait_for_text(sysop, "waiting for a telnet caller on 127.0.0.1:" + port, WAIT_MS))
            << sysop.output;
        PtyProgram client;
        ASSERT_TRUE(pty_start(client, {"python3", std::string(QUINPICK_SOURCE_DIR) + "/scripts/caller.py", "127.0.0.1", port}));
        auto shows = [&](const std::string& text) {
            return pty_wait_until(client, [&] {
                pty_pump(sysop, 0);
                return screen_contains(client.screen, text);
            }, WAIT_MS);
        };
        ASSERT_TRUE(shows("Written by: ")) << screen_dump(client.screen) << sysop.output;
        if (round == 1) {
            pty_send(client, "\x1d");   // Ctrl-]: the caller hangs up
            EXPECT_EQ(pty_wait_exit(sysop, 10000), 0) << screen_dump(sysop.screen);
            EXPECT_EQ(file_bytes(bbs + "/PCBOARD.SYS").substr(9, 119), std::string(119, ' '));
        } else {
            pty_send(client, "1\r");
            ASSERT_TRUE(shows("NUMBER OF PLAYS :  5")) << screen_dump(client.screen) << screen_dump(sysop.screen);
            pty_send(client, "\r");
            ASSERT_TRUE(shows("FOR A HARD COPY"));
            pty_send(client, "\r");
            ASSERT_TRUE(shows("ENTER CHOICE"));
            pty_send(client, "6\r");
            EXPECT_EQ(pty_wait_exit(sysop, 20000), 0) << screen_dump(sysop.screen);
            EXPECT_EQ(file_bytes(bbs + "/PCBOARD.SYS").substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
        }
    }
}

}  // namespace
