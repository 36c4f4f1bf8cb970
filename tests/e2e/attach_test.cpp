// A sysop attaches to a headless door end to end: the real door with a caller on a socket
// and no console of its own (KESCONSOLE=headless), and `quinpick attach` on a pty of its
// own read through a terminal emulator. The attached terminal shows the caller's screen and
// the status line; its keys are the sysop's (the chat, the time keys, the status views);
// every way of leaving (F6, a killed process, a closed terminal, SIGTERM) leaves the call
// running and the caller none the wiser; a second sysop is refused; a small terminal says
// so; `attach --list` shows every door of the directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kit/state/records.h"
#include "tests/support/file_bytes.h"
#include "tests/support/remote_call.h"

namespace {

constexpr int WAIT_MS = 10000;
const CallPath UART_SOCKET{"I", LineKind::socket, "UartSocket"};

VTermKey fkey(int n) { return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)); }

std::string binary() { return std::string(QUINPICK_BINARY_DIR) + "/quinpick"; }

// A remote call on node `node` of a network, its door headless with its attach socket in
// the directory `attach_dir`.
struct HeadlessCall : RemoteCall {
    std::string attach_dir;
    int node;

    HeadlessCall(const std::string& dir, int n) : RemoteCall(UART_SOCKET), attach_dir(dir), node(n) {
        bbs_set_network(bbs, n);
    }
    void start_headless() {
        start({"KESCONSOLE=headless", "KESATTACH=" + attach_dir});
        caller_waits_for("Written by: ");
        const std::string socket = attach_dir + "/node-" + std::to_string(node) + ".sock";
        ASSERT_TRUE(wait_both(sysop, caller, [&] { return host_path_exists(socket); }, WAIT_MS)) << socket;
    }
};

// Everything the test watches at once: the door's own pty, the caller's line, and the
// attached terminals; a wait pumps them all, so none of them blocks.
struct Watch {
    std::vector<HeadlessCall*> calls;
    std::vector<PtyProgram*> terminals;

    void pump(int timeout_ms) {
        std::vector<pollfd> fds;
        for (HeadlessCall* c : calls) {
            if (c->sysop.master >= 0 && !c->sysop.output_ended) fds.push_back({c->sysop.master, POLLIN, 0});
            if (c->caller.fd >= 0 && !c->caller.ended) fds.push_back({c->caller.fd, POLLIN, 0});
        }
        for (PtyProgram* t : terminals)
            if (t->master >= 0 && !t->output_ended) fds.push_back({t->master, POLLIN, 0});
        if (!fds.empty()) poll(fds.data(), fds.size(), timeout_ms);
        for (HeadlessCall* c : calls) pump_both(c->sysop, c->caller, 0);
        for (PtyProgram* t : terminals) pty_pump(*t, 0);
    }
    bool until(const std::function<bool()>& done, int timeout_ms = WAIT_MS) {
        const int64_t deadline = monotonic_ms() + timeout_ms;
        for (;;) {
            if (done()) return true;
            if (monotonic_ms() >= deadline) return done();
            pump(20);
        }
    }
    void settle(int ms) {
        const int64_t deadline = monotonic_ms() + ms;
        while (monotonic_ms() < deadline) pump(20);
    }
    // The program on t ends: its exit code, -1 when it has not within the time.
    int exit_of(PtyProgram& t, int timeout_ms = WAIT_MS) {
        int code = -1;
        until([&] { return (code = pty_wait_exit(t, 0)) >= 0; }, timeout_ms);
        return code;
    }
};

// Starts `quinpick attach arg` on t with the attach directory dir.
void attach(PtyProgram& t, const std::string& dir, const std::string& arg) {
    ASSERT_TRUE(pty_start(t, {binary(), "attach", arg}, {"KESATTACH=" + dir}));
}

bool shows(const VtermScreen& s, const std::string& text) { return screen_contains(s, text); }

// The rows of the caller's window (1 to 23) are the same on both screens.
bool same_caller_window(const VtermScreen& a, const VtermScreen& b) {
    for (int r = 1; r <= 23; ++r)
        if (screen_text(a, r) != screen_text(b, r)) return false;
    return true;
}

// What `quinpick attach --list` prints for the directory.
std::string list_doors(const std::string& dir) {
    const std::string command = "KESATTACH='" + dir + "' '" + binary() + "' attach --list 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The list's line of node n ("" when it has none).
std::string list_line(const std::string& list, int n) {
    const std::regex line("^" + std::to_string(n) + " +.*$", std::regex::multiline);
    std::smatch m;
    return std::regex_search(list, m, line) ? m.str() : "";
}

// A headless call on one node and the sysop's terminal that attaches to it by the node's number.
struct AttachedCall {
    ScratchDir dir;
    HeadlessCall call;
    PtyProgram sysop;
    Watch w;

    explicit AttachedCall(int node, int rows = 25) : call(dir.path, node), sysop(80, rows), w{{&call}, {&sysop}} {}

    // Starts the door and its caller, then attaches.
    void start() {
        call.start_headless();
        attach(sysop, dir.path, std::to_string(call.node));
    }
    // The attached terminal shows the caller's screen and the status line.
    bool shows_the_call() {
        return w.until([&] { return shows(sysop.screen, "Written by: ") && shows(sysop.screen, "(Home)=Help"); });
    }
};

TEST(Attach, TheAttachedTerminalShowsTheCallAndChatsWithTheCaller) {
    AttachedCall a(3);
    a.start();
    ASSERT_TRUE(a.shows_the_call()) << screen_dump(a.sysop.screen);
    EXPECT_TRUE(a.w.until([&] { return same_caller_window(a.sysop.screen, a.call.caller.screen); }))
        << "--- attached:\n" << screen_dump(a.sysop.screen) << "\n--- caller:\n" << screen_dump(a.call.caller.screen);
    // The status line below the caller's window, the node in front on a network.
    EXPECT_EQ(screen_text(a.sysop.screen, 24).substr(0, 32), "3 (28800E) JOHN DOE - TAMPA, FL ");
    EXPECT_NE(screen_text(a.sysop.screen, 25).find("(Home)=Help"), std::string::npos);
    // Home: the sysop's keys in the status line, the detach key among them.
    screen_type_key(a.sysop.screen, VTERM_KEY_HOME, VTERM_MOD_NONE);
    EXPECT_TRUE(a.w.until([&] { return screen_text(a.sysop.screen, 25).find("F6=Detach") != std::string::npos; }))
        << screen_dump(a.sysop.screen);

    // F10: the chat on the caller's screen, and both sides type.
    screen_type_key(a.sysop.screen, fkey(10), VTERM_MOD_NONE);
    ASSERT_TRUE(a.w.until([&] { return shows(a.call.caller.screen, "Sysop CHAT active at"); }))
        << screen_dump(a.call.caller.screen);
    for (char c : std::string("hello caller")) screen_type_char(a.sysop.screen, static_cast<char32_t>(c), VTERM_MOD_NONE);
    EXPECT_TRUE(a.w.until([&] { return shows(a.call.caller.screen, "hello caller"); })) << screen_dump(a.call.caller.screen);
    caller_send(a.call.caller, "hi sysop");
    EXPECT_TRUE(a.w.until([&] { return shows(a.sysop.screen, "hi sysop"); })) << screen_dump(a.sysop.screen);
    screen_type_key(a.sysop.screen, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
    EXPECT_TRUE(a.w.until([&] { return shows(a.call.caller.screen, "Sysop CHAT ended at"); }))
        << screen_dump(a.call.caller.screen);
    // Nothing of the sysop's own screen went down the line.
    for (const char* piece : {"(Home)=Help", "F6=Detach", "F2=Lkout", "TAMPA"})
        EXPECT_EQ(a.call.caller.received.find(piece), std::string::npos) << piece;

    screen_type_key(a.sysop.screen, fkey(6), VTERM_MOD_NONE);
    EXPECT_EQ(a.w.exit_of(a.sysop), 0);
    EXPECT_NE(a.sysop.output.find("Detached from node 3; the call goes on."), std::string::npos) << a.sysop.output;
    a.call.type("1\r");
    a.call.caller_waits_for("NUMBER OF PLAYS :  5");
}

TEST(Attach, UpFromTheAttachedTerminalGivesFiveMinutesWrittenBackAtTheEndWhichSaysGoodbye) {
    AttachedCall a(1);
    a.start();
    ASSERT_TRUE(a.shows_the_call()) << screen_dump(a.sysop.screen);
    screen_type_key(a.sysop.screen, VTERM_KEY_UP, VTERM_MOD_NONE);
    // Home after it: once the help view shows, the door has taken the Up before it.
    screen_type_key(a.sysop.screen, VTERM_KEY_HOME, VTERM_MOD_NONE);
    ASSERT_TRUE(a.w.until([&] { return shows(a.sysop.screen, "F6=Detach"); })) << screen_dump(a.sysop.screen);
    // The caller leaves while the sysop is attached: the door's goodbye ends the attach.
    a.call.type("6\r");
    a.call.caller_waits_for("Returning you to");
    EXPECT_EQ(wait_door_exit(a.call.sysop, a.call.caller, 20000), 0);
    EXPECT_EQ(a.w.exit_of(a.sysop), 0);
    EXPECT_NE(a.sysop.output.find("Node 1: the door has ended"), std::string::npos) << a.sysop.output;
    const std::string sys = a.call.sys();
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_EQ(static_cast<uint8_t>(sys[pcbsys_fields::credit_minutes.offset]), 5);
    EXPECT_EQ(sys[pcbsys_fields::credit_minutes.offset + 1], 0);
}

// One sysop at a time; then every way of leaving frees the door for the next one, and the
// caller, who plays on at the end, never received a byte meanwhile.
TEST(Attach, EveryWayOfLeavingLeavesTheCallRunningAndTheCallerUnaffected) {
    ScratchDir dir;
    HeadlessCall call(dir.path, 2);
    call.start_headless();
    const std::string received = call.caller.received;

    {
        PtyProgram first, second;
        Watch w{{&call}, {&first, &second}};
        attach(first, dir.path, "2");
        ASSERT_TRUE(w.until([&] { return shows(first.screen, "(Home)=Help"); })) << screen_dump(first.screen);
        attach(second, dir.path, dir.path + "/node-2.sock");
        EXPECT_EQ(w.exit_of(second), 1);
        EXPECT_NE(second.output.find("Node 2 refused: another sysop is attached to node 2"), std::string::npos)
            << second.output;
        // The first one still has the keyboard.
        screen_type_key(first.screen, VTERM_KEY_HOME, VTERM_MOD_NONE);
        EXPECT_TRUE(w.until([&] { return shows(first.screen, "F6=Detach"); })) << screen_dump(first.screen);
        screen_type_key(first.screen, fkey(6), VTERM_MOD_NONE);
        EXPECT_EQ(w.exit_of(first), 0);
    }

    struct Way {
        const char* name;
        void (*leave)(PtyProgram& t);
        int exit_code;
        const char* says;   // nullptr: nobody is left to read it
    };
    const Way ways[] = {
        {"F6", [](PtyProgram& t) { screen_type_key(t.screen, fkey(6), VTERM_MOD_NONE); }, 0,
         "Detached from node 2; the call goes on."},
        {"kill -9", [](PtyProgram& t) { kill(t.pid, SIGKILL); }, 128 + SIGKILL, nullptr},
        {"terminal closed", [](PtyProgram& t) { pty_hang_up(t); }, 0, nullptr},
        {"SIGTERM", [](PtyProgram& t) { kill(t.pid, SIGTERM); }, 0, "Detached from node 2; the call goes on."},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        PtyProgram sysop;
        Watch w{{&call}, {&sysop}};
        // The door took the last one's leaving: this one is welcome, not refused.
        attach(sysop, dir.path, "2");
        ASSERT_TRUE(w.until([&] { return shows(sysop.screen, "(Home)=Help"); }))
            << sysop.output << screen_dump(sysop.screen);
        EXPECT_NE(list_line(list_doors(dir.path), 2).find("attached"), std::string::npos);
        way.leave(sysop);
        EXPECT_EQ(w.exit_of(sysop), way.exit_code);
        if (way.says) {
            EXPECT_NE(sysop.output.find(way.says), std::string::npos) << sysop.output;
        }
        EXPECT_TRUE(w.until([&] { return list_line(list_doors(dir.path), 2).find("attached") == std::string::npos; }))
            << list_doors(dir.path);
    }
    EXPECT_EQ(call.caller.received, received) << "the caller was sent something while the sysop came and went";
    call.type("1\r");
    call.caller_waits_for("NUMBER OF PLAYS :  5");
}

TEST(Attach, ASmallTerminalSaysSoUntilItIsLargeEnough) {
    AttachedCall a(1, 24);
    a.start();
    EXPECT_TRUE(a.w.until([&] { return shows(a.sysop.screen, "the door's screen needs 80x25"); }))
        << screen_dump(a.sysop.screen);
    pty_resize(a.sysop, 80, 25);
    EXPECT_TRUE(a.shows_the_call()) << screen_dump(a.sysop.screen);
    screen_type_key(a.sysop.screen, fkey(6), VTERM_MOD_NONE);
    EXPECT_EQ(a.w.exit_of(a.sysop), 0);
}

TEST(Attach, WithoutADoorTheSysopIsToldWhereItLooked) {
    ScratchDir dir;
    PtyProgram sysop;
    Watch w{{}, {&sysop}};
    attach(sysop, dir.path, "5");
    EXPECT_EQ(w.exit_of(sysop), 1);
    EXPECT_NE(sysop.output.find("no door is attachable at " + dir.path + "/node-5.sock: No such file or directory"),
              std::string::npos)
        << sysop.output;
    EXPECT_NE(sysop.output.find("attach --list"), std::string::npos) << sysop.output;
}

// Three doors, one with a sysop attached, and the socket a killed door left behind.
TEST(Attach, TheListShowsEveryDoorOfTheDirectory) {
    ScratchDir dir;
    std::vector<std::unique_ptr<HeadlessCall>> calls;
    Watch w;
    for (int node = 1; node <= 3; ++node) {
        calls.push_back(std::make_unique<HeadlessCall>(dir.path, node));
        calls.back()->start_headless();
        w.calls.push_back(calls.back().get());
    }
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/node-9.sock", dir.path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    PtyProgram sysop;
    w.terminals.push_back(&sysop);
    attach(sysop, dir.path, "2");
    ASSERT_TRUE(w.until([&] { return shows(sysop.screen, "(Home)=Help"); })) << screen_dump(sysop.screen);

    const std::string list = list_doors(dir.path);
    EXPECT_EQ(list.substr(0, list.find('\n')),
              "Node  Pid      Caller                         Status                     Idle");
    for (int node = 1; node <= 3; ++node) {
        SCOPED_TRACE(node);
        const std::string line = list_line(list, node);
        const std::regex expected(std::to_string(node) + " +" + std::to_string(calls[node - 1]->sysop.pid) +
                                  " +JOHN DOE +\\S.* +[0-9]+:[0-5][0-9]" + (node == 2 ? "  attached" : "") + "$");
        EXPECT_TRUE(std::regex_match(line, expected)) << list;
    }
    EXPECT_EQ(list_line(list, 9), "9     -        stale: no door listens on node-9.sock") << list;
    screen_type_key(sysop.screen, fkey(6), VTERM_MOD_NONE);
    EXPECT_EQ(w.exit_of(sysop), 0);
}

}  // namespace
