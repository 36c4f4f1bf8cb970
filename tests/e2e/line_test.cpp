// The caller's line under real conditions: a real telnet client, a hang-up the
// sysop told the door to ignore (NOCD), and hostile bytes on the line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"
#include "tests/support/loopback.h"

namespace {

constexpr int WAIT_MS = 10000;

constexpr CallPath UART_ON_A_SOCKET = {"I", LineKind::socket, "UartSocket"};

TEST(Line, ARealTelnetClientPlaysTheDoor) {
    RemoteCall call(UART_ON_A_SOCKET);
    call.prepare();
    PtyProgram& sysop = call.sysop;
    int port = free_loopback_port();
    std::string listen = "KESCOM1=telnet-listen:127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(start_door(sysop, call.dirs, call.door_args(), {listen}));
    // The sysop is told what the door waits for, on the local screen.
    const std::string waiting = "COM1: waiting for a telnet caller on 127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(pty_wait_until(sysop, [&] { return screen_contains(sysop.screen, waiting); }, WAIT_MS))
        << screen_dump(sysop.screen);
    PtyProgram client;
    // The door listens once it has opened its port; the client retries until it is there.
    std::string command = "for i in $(seq 50); do telnet 127.0.0.1 " + std::to_string(port) +
                          " && exit 0; sleep 0.1; done";
    ASSERT_TRUE(pty_start(client, {"/bin/sh", "-c", command}));
    auto wait_client = [&](const std::string& text) {
        return pty_wait_until(client, [&] {
            pty_pump(sysop, 0);
            return client.output.find(text) != std::string::npos;
        }, WAIT_MS);
    };
    ASSERT_TRUE(wait_client("Written by: ")) << client.output;
    // The menu then covers the notice whole: the frame stands where it belongs.
    pty_wait_until(sysop, [&] {
        return screen_contains(sysop.screen, "Written by: ") && screen_cell(sysop.screen, 80, 23).ch == U'\u255D';
    }, WAIT_MS);
    EXPECT_FALSE(screen_contains(sysop.screen, "waiting for a telnet caller")) << screen_dump(sysop.screen);
    EXPECT_EQ(screen_cell(sysop.screen, 1, 1).ch, U'\u2554') << screen_dump(sysop.screen);
    EXPECT_EQ(screen_cell(sysop.screen, 80, 1).ch, U'\u2557');
    EXPECT_EQ(screen_cell(sysop.screen, 1, 3).ch, U'\u2551');
    EXPECT_NE(screen_text(sysop.screen, 3).find("Q U I N P I C K"), std::string::npos);
    size_t menu_end = client.output.size();
    pty_send(client, "1");
    pty_send(client, "\r");
    ASSERT_TRUE(wait_client("NUMBER OF PLAYS :  5")) << client.output.substr(menu_end);
    pty_send(client, "\r");
    ASSERT_TRUE(wait_client("FOR A HARD COPY"));
    // The card frames arrived as the code page 437 bytes the door sent, and no telnet
    // negotiation ever reached the screen.
    for (const char* piece : {"\xD5", "\xB8", "\xD4", "\xBE", "\xB3", "\xC3", "\xB4", "\xCD\xCD\xCD\xCD", "\xC4\xC4\xC4\xC4"})
        EXPECT_NE(client.output.find(piece), std::string::npos) << ::testing::PrintToString(std::string(piece));
    EXPECT_EQ(client.output.find('\xFF'), std::string::npos);
    pty_send(client, "\r");
    ASSERT_TRUE(wait_client("ENTER CHOICE"));
    pty_send(client, "6\r");
    EXPECT_EQ(pty_wait_exit(sysop, 20000), 0) << screen_dump(sysop.screen);
}

// The try-out caller of the README (scripts/caller.py) on a UTF-8 terminal: it answers the
// door's telnet offers and shows code page 437, so the caller sees what the sysop sees.
TEST(Line, TheTryOutCallerShowsTheSysopsScreen) {
    RemoteCall call(UART_ON_A_SOCKET);
    call.prepare();
    PtyProgram& sysop = call.sysop;
    const std::string port = std::to_string(free_loopback_port());
    ASSERT_TRUE(start_door(sysop, call.dirs, call.door_args(), {"KESCOM1=telnet-listen:127.0.0.1:" + port}));
    ASSERT_TRUE(pty_wait_until(sysop, [&] { return screen_contains(sysop.screen, "waiting for a telnet caller"); }, WAIT_MS));
    PtyProgram client;
    ASSERT_TRUE(pty_start(client, {"python3", std::string(QUINPICK_SOURCE_DIR) + "/scripts/caller.py", "127.0.0.1", port}));
    auto both_show = [&](const std::string& text) {
        return pty_wait_until(client, [&] {
            pty_pump(sysop, 0);
            return screen_contains(client.screen, text) && screen_contains(sysop.screen, text);
        }, WAIT_MS);
    };
    // The caller's rows 1 to 23; the sysop's rows 24 and 25 are the status line.
    auto same_rows = [&] {
        for (int row = 1; row <= 23; ++row)
            EXPECT_EQ(screen_text(client.screen, row), screen_text(sysop.screen, row)) << "row " << row;
    };
    ASSERT_TRUE(both_show("Written by: ")) << screen_dump(client.screen);
    pty_wait_until(client, [&] {
        pty_pump(sysop, 0);
        return screen_cell(client.screen, 80, 23).ch == U'\u255D' && screen_cell(sysop.screen, 80, 23).ch == U'\u255D';
    }, WAIT_MS);
    EXPECT_EQ(screen_cell(client.screen, 1, 1).ch, U'\u2554') << screen_dump(client.screen);
    same_rows();
    pty_send(client, "1\r");
    ASSERT_TRUE(both_show("NUMBER OF PLAYS :  5"));
    pty_send(client, "\r");
    ASSERT_TRUE(both_show("FOR A HARD COPY")) << screen_dump(client.screen);
    pty_pump(sysop, 200);
    pty_pump(client, 200);
    same_rows();
    EXPECT_EQ(screen_cell(client.screen, 1, 3).ch, U'\u2552') << "a card's corner, as code page 437 D5h";
    pty_send(client, "\r");
    ASSERT_TRUE(both_show("ENTER CHOICE"));
    pty_send(client, "6\r");
    EXPECT_EQ(pty_wait_exit(sysop, 20000), 0) << screen_dump(sysop.screen);
    EXPECT_EQ(pty_wait_exit(client, 5000), 0);
    EXPECT_NE(client.output.find("Connection closed."), std::string::npos);
}

TEST(Line, WithNocdAHangUpIsNotTakenForCarrierLoss) {
    RemoteCall call(UART_ON_A_SOCKET);
    // A fast clock: the menu's two minutes without a key pass in a few seconds.
    call.start({"NOCD=1", "KESCLOCK=2026-12-22 10:00:00*60"});
    call.caller_waits_for("Written by: ");
    caller_hang_up(call.caller);
    // No carrier loss: the menu runs out as for a silent caller and the door says goodbye.
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 30000), 0) << screen_dump(call.sysop.screen);
    EXPECT_EQ(call.sysop.output.find("Drop Carrier"), std::string::npos);
    EXPECT_EQ(call.sys().substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
}

TEST(Line, AfterCtrlKAtTheMenuTheNextKeysStillCount) {
    RemoteCall call(UART_ON_A_SOCKET);
    call.start();
    call.caller_waits_for("Written by: ");
    call.type("\x0B");
    // The abort shows at the door's next output; the keys after it are taken as usual.
    call.type("1\r");
    call.caller_waits_for("NUMBER OF PLAYS :  5");
    EXPECT_NE(call.caller.received.find("^K"), std::string::npos);
    call.type("q");
    call.caller_waits_for("Written by: ");
    call.type("6\r");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

// Ten bytes that once made libtelnet inflate everything after them (IAC SB
// NEW-ENVIRON IS, IAC 29h where IAC SE belongs, SB COMPRESS2, IAC SE): the
// caller's keys still reach the menu.
TEST(Line, TenBytesAfterTheMenuLeaveTheCallerHeard) {
    RemoteCall call(UART_ON_A_SOCKET);
    prepare_door(call.dirs, call.bbs);
    write_door_file(call.dirs, "DOOR.CNF", "I\r\n");
    const int port = free_loopback_port();
    ASSERT_TRUE(start_door(call.sysop, call.dirs, {"DOOR.CNF", call.dirs.bbs},
                           {"KESCOM1=telnet-listen:127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(pty_wait_until(call.sysop, [&] { return screen_contains(call.sysop.screen, "waiting for a telnet caller"); },
                               WAIT_MS));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            fd = -1;
            usleep(50000);
        }
    }
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);   // the caller's line is read without waiting
    call.caller.fd = fd;
    call.caller_waits_for("Written by: ");
    call.type(std::string("\xFF\xFA\x27\x00\xFF\x29\xFA\x56\xFF\xF0", 10));
    call.type("5");
    call.type("\r");
    call.caller_waits_for("Playing the lottery is your own choice and your own responsibility.");
    caller_hang_up(call.caller);
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 30000), 0) << screen_dump(call.sysop.screen);
}

using HostileLine = ::testing::TestWithParam<const char*>;

TEST_P(HostileLine, EveryByteBrokenTelnetAndAFloodLeaveTheDoorStanding) {
    RemoteCall call(UART_ON_A_SOCKET);
    call.start({}, GetParam());
    call.caller_waits_for("Written by: ");
    PtyProgram& sysop = call.sysop;
    CallerLine& caller = call.caller;
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    caller_send(caller, bytes);
    // Telnet commands cut off, unknown options, a subnegotiation that never ends.
    caller_send(caller, "\xFF");
    caller_send(caller, "\xFF\xFB");
    caller_send(caller, "\xFF\xFA\x18\x00xterm\xFF");
    caller_send(caller, "\xFF\xFD\x99\xFF\xFE\x01\xFF\xF4\xFF\xFF");
    std::mt19937 rng(6);
    std::string flood(64 * 1024, '\0');
    for (char& c : flood) c = static_cast<char>(rng() & 0xFF);
    for (size_t at = 0; at < flood.size(); at += 4096) {
        caller_send(caller, std::string_view(flood).substr(at, 4096));
        pump_both(sysop, caller, 10);
    }
    pump_both(sysop, caller, 500);
    EXPECT_FALSE(sysop.exited);
    caller_hang_up(caller);
    EXPECT_EQ(wait_door_exit(sysop, caller, 30000), 0) << screen_dump(sysop.screen);
}

INSTANTIATE_TEST_SUITE_P(Lines, HostileLine, ::testing::Values("fd", "telnet-fd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "fd" ? std::string("Raw") : std::string("Telnet");
                         });

}  // namespace
