// socat as the BBS: it takes the caller's TCP connection and starts the door with it as
// standard input and output, either the socket itself (nofork) or through a pty of its own
// (a terminal line the door puts in raw mode); or with DOOR32.SYS naming that socket.
// Clients end their lines with CR, CR LF or CR NUL. Each call plays a whole game, then the
// caller hangs up and the door must be gone within a second. Last, telnetd as the BBS: a
// real telnet client calls, telnetd runs a wrapper script on its pty in place of login,
// and the wrapper starts the door on that terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"
#include "tests/support/loopback.h"
#include "tests/support/file_bytes.h"

namespace {

constexpr int WAIT_MS = 10000;

bool have_socat() { return access("/usr/bin/socat", X_OK) == 0 || system("command -v socat >/dev/null 2>&1") == 0; }

// Connects to the port, retrying while socat starts listening; -1 when it never does.
int connect_retrying(int port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
            return s;
        }
        close(s);
        usleep(20000);
    }
    return -1;
}

// True while the process runs; one that has ended but is not reaped yet reads as a zombie
// ("Z") in its stat.
bool process_running(pid_t pid) {
    const std::string stat = file_bytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Hangs up with hang_up() and gives the milliseconds until the process was gone (5000 at most).
template <typename HangUp>
int64_t ms_until_gone(pid_t pid, HangUp hang_up) {
    const int64_t start = monotonic_ms();
    hang_up();
    while (process_running(pid) && monotonic_ms() - start < 5000) usleep(5000);
    return monotonic_ms() - start;
}

enum class Launch { nofork, pty, door32_socket, door32_stdio, door_sys_telnet_stdio };

struct SocatCase {
    Launch launch;
    const char* enter;   // the client's line end
    size_t enter_len;
    const char* name;
};

using SocatBbs = ::testing::TestWithParam<SocatCase>;

TEST_P(SocatBbs, AWholeGameThenAHangUpFreesTheNodeAtOnce) {
    if (!have_socat()) GTEST_SKIP() << "socat is not installed (scripts/deps.sh installs it)";
    const SocatCase& c = GetParam();
    const std::string enter(c.enter, c.enter_len);
    RemoteCall call(CallPath{"I", LineKind::socket, c.name});
    call.prepare();
    // The door's process id, so the test sees when the door itself is gone (socat may
    // end before it, or end it).
    const std::string pid_file = call.dirs.door + "/door-pid";
    std::string door = std::string(QUINPICK_BINARY_DIR) + "/quinpick DOOR.CNF " + call.dirs.bbs;
    std::string env = "KESCOM1=stdio";
    if (c.launch == Launch::door32_socket) {
        // socat's socket is the door's descriptor 0: DOOR32.SYS names it as a telnet socket.
        write_door_file(call.dirs, "DOOR32.SYS", "2\r\n0\r\n38400\r\nsocat BBS\r\n3\r\nJohn Doe\r\njd\r\n20\r\n30\r\n1\r\n1\r\n");
        write_door_file(call.dirs, "DOOR.CNF", "I\r\nThe socat BBS\r\n" + call.dirs.bbs + "/CALLERS\r\n");
        door = std::string(QUINPICK_BINARY_DIR) + "/quinpick DOOR.CNF " + call.dirs.door + "/DOOR32.SYS";
        env = "";
    } else if (c.launch == Launch::door32_stdio) {
        // A BBS that hands over stdio and writes the line as local: KESCOM1 makes it the caller's.
        write_door_file(call.dirs, "DOOR32.SYS", "0\r\n0\r\n0\r\nsocat BBS\r\n3\r\nJohn Doe\r\njd\r\n20\r\n30\r\n1\r\n1\r\n");
        write_door_file(call.dirs, "DOOR.CNF", "I\r\nThe socat BBS\r\n" + call.dirs.bbs + "/CALLERS\r\n");
        door = std::string(QUINPICK_BINARY_DIR) + "/quinpick DOOR.CNF " + call.dirs.door + "/DOOR32.SYS";
    } else if (c.launch == Launch::door_sys_telnet_stdio) {
        // The raw telnet stream on stdio, the caller from DOOR.SYS.
        std::string drop = "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nJohn Doe\r\nTampa, FL\r\n"
                           "1\r\n2\r\nPW\r\n20\r\n1\r\n12/20/26\r\n1800\r\n30\r\nGR\r\n";
        write_door_file(call.dirs, "DOOR.SYS", drop);
        write_door_file(call.dirs, "DOOR.CNF", "I\r\nThe socat BBS\r\n" + call.dirs.bbs + "/CALLERS\r\n");
        door = std::string(QUINPICK_BINARY_DIR) + "/quinpick DOOR.CNF " + call.dirs.door + "/DOOR.SYS";
        env = "KESCOM1=telnet-stdio";
    }
    const bool from_drop_file = c.launch == Launch::door32_socket || c.launch == Launch::door32_stdio ||
                                c.launch == Launch::door_sys_telnet_stdio;
    const std::string command = "cd " + call.dirs.door + " && echo $$ > " + pid_file + " && " + env +
                                " KESCONSOLE=headless exec " + door;
    const std::string port = std::to_string(free_loopback_port());
    std::string exec = "SYSTEM:" + command;
    exec += c.launch == Launch::pty ? ",pty,stderr" : ",nofork";
    PtyProgram& bbs = call.sysop;
    ASSERT_TRUE(pty_start(bbs, {"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr", exec}, {TEST_CLOCK}));
    CallerLine& caller = call.caller;
    caller.fd = connect_retrying(std::stoi(port));
    ASSERT_GE(caller.fd, 0);

    call.caller_waits_for("Written by: ");
    call.type("1" + enter);
    call.caller_waits_for("NUMBER OF PLAYS :  5");
    pump_both(bbs, caller, 300);
    EXPECT_FALSE(screen_contains(caller.screen, "FOR A HARD COPY")) << "one Enter went through twice";
    call.type("+" + enter);
    call.caller_waits_for("FOR A HARD COPY");
    EXPECT_EQ(screen_cell(caller.screen, 1, 3).ch, U'\u2552') << screen_dump(caller.screen);
    call.type(enter);
    call.caller_waits_for("ENTER CHOICE");

    const pid_t door_pid = static_cast<pid_t>(std::atoi(file_bytes(pid_file).c_str()));
    ASSERT_GT(door_pid, 0);
    ASSERT_TRUE(process_running(door_pid));
    const int64_t took = ms_until_gone(door_pid, [&] { caller_hang_up(caller); });
    EXPECT_LT(took, 1000) << "the door took " << took << " ms to end after the hang-up";
    if (from_drop_file) {
        EXPECT_NE(file_bytes(call.dirs.bbs + "/CALLERS").find("Carrier Lost"), std::string::npos);
    } else {
        // The PCBoard start's hang-up: the node is cleared.
        EXPECT_EQ(field_bytes(call.sys(), pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));
    }
    pty_wait_exit(bbs, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Launches, SocatBbs,
    ::testing::Values(SocatCase{Launch::nofork, "\r", 1, "NoforkCr"}, SocatCase{Launch::nofork, "\r\n", 2, "NoforkCrLf"},
                      SocatCase{Launch::nofork, "\r\0", 2, "NoforkCrNul"}, SocatCase{Launch::pty, "\r", 1, "PtyCr"},
                      SocatCase{Launch::pty, "\r\n", 2, "PtyCrLf"}, SocatCase{Launch::pty, "\r\0", 2, "PtyCrNul"},
                      SocatCase{Launch::door32_socket, "\r\n", 2, "Door32SocketCrLf"},
                      SocatCase{Launch::door32_socket, "\r\0", 2, "Door32SocketCrNul"},
                      SocatCase{Launch::door32_stdio, "\r\n", 2, "Door32StdioCrLf"},
                      SocatCase{Launch::door_sys_telnet_stdio, "\r\0", 2, "DoorSysTelnetStdioCrNul"}),
    [](const ::testing::TestParamInfo<SocatCase>& info) { return std::string(info.param.name); });

// telnetd (through socat, as inetd would start it) with the door as its login program: the
// caller's line is telnetd's pty on standard input and output, which the door puts in raw
// mode; the caller is a real telnet client on a pty of its own.
TEST(TelnetdBbs, ARealTelnetClientPlaysThroughTelnetdAndItsHangUpFreesTheNode) {
    const char* telnetd = "/usr/sbin/telnetd";
    if (!have_socat() || access(telnetd, X_OK) != 0)
        GTEST_SKIP() << "socat or telnetd is not installed (scripts/deps.sh installs them)";
    RemoteCall call(CallPath{"I", LineKind::socket, "Telnetd"});
    call.prepare();
    const std::string pid_file = call.dirs.door + "/door-pid";
    const std::string wrapper = call.dirs.door + "/door-login";
    // telnetd hands its login program a clean environment: the wrapper sets the door's own.
    write_door_file(call.dirs, "door-login",
                    "#!/bin/sh\ncd '" + call.dirs.door + "' || exit 1\necho $$ > '" + pid_file + "'\n" +
                        "export '" + TEST_CLOCK + "' KESCOM1=stdio KESCONSOLE=headless TERM=ansi\n" + "exec '" +
                        QUINPICK_BINARY_DIR + "/quinpick' DOOR.CNF '" + call.dirs.bbs + "'\n");
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    const std::string port = std::to_string(free_loopback_port());
    PtyProgram& bbs = call.sysop;
    ASSERT_TRUE(pty_start(bbs, {"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr",
                                "EXEC:" + std::string(telnetd) + " -h -E " + wrapper + ",nofork"}));
    PtyProgram client;
    const std::string command =
        "for i in $(seq 50); do telnet 127.0.0.1 " + port + " && exit 0; sleep 0.1; done";
    ASSERT_TRUE(pty_start(client, {"/bin/sh", "-c", command}));
    auto client_sees = [&](const std::string& text) {
        return pty_wait_until(client, [&] {
            pty_pump(bbs, 0);
            return client.output.find(text) != std::string::npos;
        }, WAIT_MS);
    };
    ASSERT_TRUE(client_sees("Written by: ")) << client.output;
    pty_send(client, "1\r");
    ASSERT_TRUE(client_sees("NUMBER OF PLAYS :  5")) << client.output;
    pty_send(client, "\r");
    ASSERT_TRUE(client_sees("FOR A HARD COPY"));
    const size_t cards_end = client.output.size();
    pty_send(client, "\r");
    ASSERT_TRUE(pty_wait_until(client, [&] {
        pty_pump(bbs, 0);
        return client.output.find("ENTER CHOICE", cards_end) != std::string::npos;
    }, WAIT_MS));

    const pid_t door_pid = static_cast<pid_t>(std::atoi(file_bytes(pid_file).c_str()));
    ASSERT_GT(door_pid, 0);
    ASSERT_TRUE(process_running(door_pid));
    // The caller's telnet goes away: the connection closes, and telnetd hangs up its pty.
    const int64_t took = ms_until_gone(door_pid, [&] { kill(client.pid, SIGKILL); });
    EXPECT_LT(took, 1000) << "the door took " << took << " ms to end after the hang-up";
    // The PCBoard start's hang-up: the caller is logged off and the node cleared.
    EXPECT_EQ(field_bytes(call.sys(), pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));
    pty_wait_exit(bbs, 3000);
}

}  // namespace
