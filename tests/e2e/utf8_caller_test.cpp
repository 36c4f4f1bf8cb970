// Callers on UTF-8 and on code page 437 terminals with KESCHARSET=auto: plain telnet in a
// UTF-8 terminal sees the box characters intact, a code page 437 terminal (the test's
// caller screen, scripts/caller.py) still gets code page 437; KESCHARSET=utf8 sends UTF-8
// without asking and takes the caller's UTF-8 keys.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/remote_call.h"
#include "tests/support/loopback.h"

namespace {

constexpr int WAIT_MS = 10000;
constexpr CallPath UART_ON_A_SOCKET = {"I", LineKind::socket, "UartSocket"};

// The door waits for one telnet caller with KESCHARSET=auto; a client program calls it.
struct AutoCall {
    RemoteCall call{UART_ON_A_SOCKET};
    PtyProgram client;
    std::string port = std::to_string(free_loopback_port());

    void start(const std::vector<std::string>& client_argv) {
        call.prepare();
        ASSERT_TRUE(start_door(call.sysop, call.dirs, call.door_args(),
                               {"KESCOM1=telnet-listen:127.0.0.1:" + port, "KESCHARSET=auto"}));
        ASSERT_TRUE(pty_wait_for_text(call.sysop, "waiting for a telnet caller", WAIT_MS)) << call.sysop.output;
        ASSERT_TRUE(pty_start(client, client_argv));
    }
    bool shows(const std::string& text) {
        return pty_wait_until(client, [&] {
            pty_pump(call.sysop, 0);
            return screen_contains(client.screen, text);
        }, WAIT_MS);
    }
    void play_and_leave() {
        pty_send(client, "1\r");
        ASSERT_TRUE(shows("NUMBER OF PLAYS :  5")) << screen_dump(client.screen);
        pty_send(client, "\r");
        ASSERT_TRUE(shows("FOR A HARD COPY"));
        pty_wait_until(client, [&] { return screen_cell(client.screen, 1, 3).ch == U'\u2552'; }, 2000);
        EXPECT_EQ(screen_cell(client.screen, 1, 3).ch, U'\u2552') << screen_dump(client.screen);
        pty_send(client, "\r");
        ASSERT_TRUE(shows("ENTER CHOICE"));
        pty_send(client, "6\r");
        EXPECT_EQ(pty_wait_exit(call.sysop, 20000), 0) << screen_dump(call.sysop.screen);
    }
};

TEST(Utf8Caller, PlainTelnetInAUtf8TerminalSeesTheBoxCharacters) {
    AutoCall a;
    a.start({"/bin/sh", "-c", "for i in $(seq 50); do telnet 127.0.0.1 " + a.port + " && exit 0; sleep 0.1; done"});
    ASSERT_TRUE(a.shows("Written by: ")) << screen_dump(a.client.screen);
    pty_wait_until(a.client, [&] { return screen_cell(a.client.screen, 80, 23).ch == U'\u255D'; }, WAIT_MS);
    EXPECT_EQ(screen_cell(a.client.screen, 1, 1).ch, U'\u2554') << screen_dump(a.client.screen);
    EXPECT_EQ(screen_cell(a.client.screen, 80, 1).ch, U'\u2557');
    EXPECT_EQ(screen_cell(a.client.screen, 80, 23).ch, U'\u255D') << screen_dump(a.client.screen);
    // The test character was wiped: nothing of it stays on the screen.
    EXPECT_EQ(a.client.output.find("\xC3\xA9"), a.client.output.rfind("\xC3\xA9"));
    a.play_and_leave();
}

TEST(Utf8Caller, TheCodePage437TryOutCallerStillGetsCodePage437) {
    AutoCall a;
    a.start({"python3", std::string(QUINPICK_SOURCE_DIR) + "/scripts/caller.py", "127.0.0.1", a.port});
    ASSERT_TRUE(a.shows("Written by: ")) << screen_dump(a.client.screen);
    pty_wait_until(a.client, [&] { return screen_cell(a.client.screen, 80, 23).ch == U'\u255D'; }, WAIT_MS);
    EXPECT_EQ(screen_cell(a.client.screen, 1, 1).ch, U'\u2554') << screen_dump(a.client.screen);
    a.play_and_leave();
}

// The test's own caller screen is a code page 437 terminal: the bytes stay code page 437.
TEST(Utf8Caller, ACodePage437TerminalGetsTheBytesAsTheyAre) {
    RemoteCall call(UART_ON_A_SOCKET);
    call.start({"KESCHARSET1=auto"});
    call.caller_waits_for("Written by: ");
    EXPECT_NE(call.caller.received.find("\xC9\xCD\xCD"), std::string::npos);
    EXPECT_EQ(call.caller.received.find("\xE2\x95\x94"), std::string::npos);
    call.type("6\r");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

// KESCHARSET=utf8: UTF-8 from the first byte, no question asked; the caller's UTF-8 Enter
// and digits work as ever.
TEST(Utf8Caller, Utf8WithoutAskingSendsTheGlyphs) {
    RemoteCall call(UART_ON_A_SOCKET);
    call.start({"KESCHARSET=utf8"});
    ASSERT_TRUE(wait_both(call.sysop, call.caller,
                          [&] { return call.caller.received.find("Written by: ") != std::string::npos; }, WAIT_MS));
    EXPECT_NE(call.caller.received.find("\u2554\u2550\u2550"), std::string::npos);
    EXPECT_EQ(call.caller.received.find("\xC3\xA9\x1B[6n"), std::string::npos) << "no test character sent";
    call.type("6\r");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

}  // namespace
