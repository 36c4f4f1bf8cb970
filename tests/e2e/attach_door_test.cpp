// A headless door with a remote caller on a socket, and the sysop attaching to it on its
// attach socket: the welcome and the whole local screen with its status line, the sysop's
// keys as the local keyboard's (F10 opens the chat on the caller's screen), detaching or a
// vanished sysop leaving the call as it was, garbage and floods on the socket never holding
// the caller up, peers of other users refused and logged, one sysop at a time, info for a
// lister, the socket gone at the end, a dead door's socket replaced, and directories the
// door cannot trust refused while the call goes on.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "tests/support/attach_peer.h"
#include "tests/support/remote_call.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr int WAIT_MS = 10000;

struct AttachCall {
    ScratchDir scratch;
    std::string dir = scratch.at("attach");
    std::string node_socket = dir + "/node-1.sock";
    RemoteCall call{CallPath{"I", LineKind::socket, "UartSocket"}};

    AttachCall() { signal(SIGPIPE, SIG_IGN); }
    void start() { call.start({"KESCONSOLE=headless", "KESATTACH=" + dir}); }
    // The caller is at the menu and the door's socket is there.
    void start_at_menu() {
        start();
        call.caller_waits_for("Written by: ");
        ASSERT_TRUE(host_path_exists(node_socket));
    }
    // Pumps the caller's line and the door's pty, and the peer, until done() holds.
    bool wait(AttachPeer& peer, const std::function<bool()>& done, int ms = WAIT_MS) {
        return wait_both(call.sysop, call.caller, [&] {
            attach_peer_pump(peer, 0);
            return done();
        }, ms);
    }
    void attach(AttachPeer& peer, AttachWant want = AttachWant::keys) {
        ASSERT_TRUE(attach_peer_connect(peer, node_socket));
        attach_peer_hello(peer, want);
        ASSERT_TRUE(wait(peer, [&] { return peer.welcomed || peer.closed; })) << "no answer to the hello";
        ASSERT_TRUE(peer.welcomed) << peer.refused;
    }
    // The peer's rows 1 to 23 match the caller's screen.
    bool same_caller_area(const AttachPeer& peer) const {
        for (int r = 1; r <= 23; ++r)
            if (attach_peer_row(peer, r) != screen_text(call.caller.screen, r)) return false;
        return true;
    }
    // The caller types a menu choice and sees its echo within ms; false when it is late.
    bool caller_echo_within(const std::string& key, int ms) {
        call.caller.screen.bells = 0;
        caller_send(call.caller, key);
        return wait_both(call.sysop, call.caller, [&] {
            return screen_text(call.caller.screen, 16).find("ENTER CHOICE : " + key) != std::string::npos;
        }, ms);
    }
};

std::vector<uint16_t> text_keys(const std::string& text) {
    std::vector<uint16_t> keys;
    for (char c : text) keys.push_back(static_cast<uint8_t>(c));
    return keys;
}

TEST(AttachDoor, TheSysopSeesTheScreenWithItsStatusLineAndChatsWithF10) {
    AttachCall t;
    t.start_at_menu();
    AttachPeer peer;
    t.attach(peer);
    EXPECT_EQ(peer.rows, 25);
    EXPECT_EQ(peer.role, AttachWant::keys);
    EXPECT_EQ(peer.description, "node 1: QUINPICK");
    ASSERT_TRUE(t.wait(peer, [&] { return t.same_caller_area(peer); }))
        << "--- caller:\n" << screen_dump(t.call.caller.screen) << "\n--- attached:\n" << attach_peer_dump(peer);
    // The status line the door keeps in memory, rows 24 and 25.
    EXPECT_NE(attach_peer_row(peer, 24).find("JOHN DOE"), std::string::npos) << attach_peer_dump(peer);
    EXPECT_NE(attach_peer_row(peer, 25).find("(Home)=Help"), std::string::npos) << attach_peer_dump(peer);
    EXPECT_EQ(peer.cells[23][5].attr, 0x70);

    // Home shows the help row with the detach key.
    attach_peer_keys(peer, {0x4700});
    ASSERT_TRUE(t.wait(peer, [&] { return attach_peer_row(peer, 25).find("F6=Detach") != std::string::npos; }))
        << attach_peer_dump(peer);
    EXPECT_EQ(attach_peer_row(peer, 25), "  F2=Lkout F3=Print F4=Page F5=DOS F6=Detach F7=Alarm F8=Dump F9=Disp F10=Chat  ");

    // F5 has no shell for an attached sysop: the note is on the status line, not the caller's screen.
    attach_peer_keys(peer, {0x3F00});
    ASSERT_TRUE(t.wait(peer, [&] { return attach_peer_row(peer, 25).find("needs the sysop's own console") != std::string::npos; }))
        << attach_peer_dump(peer);
    EXPECT_EQ(t.call.caller.received.find("DOS"), std::string::npos);

    // F10: the chat, both sides typing.
    attach_peer_keys(peer, {0x4400});
    t.call.caller_waits_for("Sysop CHAT active");
    attach_peer_keys(peer, text_keys("hello caller"));
    t.call.caller_waits_for("hello caller");
    t.call.type("hi sysop");
    ASSERT_TRUE(t.wait(peer, [&] {
        for (int r = 1; r <= 23; ++r)
            if (attach_peer_row(peer, r).find("hi sysop") != std::string::npos) return true;
        return false;
    })) << attach_peer_dump(peer);
    attach_peer_keys(peer, {0x011B});   // Esc ends it
    t.call.caller_waits_for("Sysop CHAT ended");
    EXPECT_FALSE(peer.closed);
}

// Detached by its frame, or gone without a word (its process killed): the call goes on as
// before, and the next sysop attaches again.
TEST(AttachDoor, DetachingOrAVanishedSysopLeavesTheCallRunning) {
    for (bool by_frame : {true, false}) {
        SCOPED_TRACE(by_frame ? "detach frame" : "killed");
        AttachCall t;
        t.start_at_menu();
        if (by_frame) {
            AttachPeer peer;
            t.attach(peer);
            attach_peer_detach(peer);
            ASSERT_TRUE(t.wait(peer, [&] { return peer.closed; }));
        } else {
            const pid_t child = fork();
            if (child == 0) {
                AttachPeer peer;
                if (!attach_peer_connect(peer, t.node_socket)) _exit(1);
                attach_peer_hello(peer, AttachWant::keys);
                pause();
                _exit(0);
            }
            pump_both(t.call.sysop, t.call.caller, 300);
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        pump_both(t.call.sysop, t.call.caller, 200);
        ASSERT_FALSE(t.call.caller.ended);
        t.call.type("1\r");
        t.call.caller_waits_for("NUMBER OF PLAYS :  5");
        AttachPeer next;
        t.attach(next);
        ASSERT_TRUE(t.wait(next, [&] { return t.same_caller_area(next); })) << attach_peer_dump(next);
    }
}

// Garbage, a flood of bytes and a crowd of silent connections on the attach socket: each
// is closed or refused, and meanwhile the caller's keys echo within a second.
TEST(AttachDoor, GarbageAndFloodsNeverHoldTheCallerUp) {
    AttachCall t;
    t.start_at_menu();
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    std::vector<std::unique_ptr<AttachPeer>> peers;
    for (int i = 0; i < 12; ++i) {
        peers.push_back(std::make_unique<AttachPeer>());
        ASSERT_TRUE(attach_peer_connect(*peers.back(), t.node_socket));
    }
    // A flood: a frame that claims the largest payload, then more of the same, as fast as the
    // socket takes it; garbage; an attached sysop sending keys frames cut short at the end.
    std::string flood;
    for (int i = 0; i < 64; ++i) flood += std::string("\x02\x00\x42\x1F", 4) + std::string(8002, 'k');
    attach_peer_raw(*peers[0], flood);
    attach_peer_raw(*peers[1], garbage);
    attach_peer_hello(*peers[2], AttachWant::keys);
    attach_peer_raw(*peers[2], garbage);
    for (const std::string key : {"1", "2", "3"}) {
        attach_peer_raw(*peers[0], flood);
        EXPECT_TRUE(t.caller_echo_within(key, 1000)) << "the echo of " << key << " was late\n"
                                                     << screen_dump(t.call.caller.screen);
        t.call.type("\b");
    }
    for (auto& p : peers) t.wait(*p, [&] { return true; }, 50);
    EXPECT_TRUE(t.wait(*peers[1], [&] { return peers[1]->closed; }));
    // The door still takes a sysop.
    AttachPeer sysop;
    t.attach(sysop);
    ASSERT_FALSE(t.call.caller.ended);
}

TEST(AttachDoor, ASecondSysopIsRefusedAndAListerIsAnsweredWhileOneIsAttached) {
    AttachCall t;
    t.start_at_menu();
    t.call.type("1");
    AttachPeer first;
    t.attach(first);
    AttachPeer second;
    ASSERT_TRUE(attach_peer_connect(second, t.node_socket));
    attach_peer_hello(second, AttachWant::watch);
    ASSERT_TRUE(t.wait(second, [&] { return second.closed; }));
    EXPECT_EQ(second.refused, "another sysop is attached to node 1");
    AttachPeer lister;
    ASSERT_TRUE(attach_peer_connect(lister, t.node_socket));
    attach_peer_hello(lister, AttachWant::info);
    ASSERT_TRUE(t.wait(lister, [&] { return lister.closed; }));
    ASSERT_TRUE(lister.has_info);
    EXPECT_EQ(lister.info_node, "1");
    EXPECT_EQ(lister.info_caller, "JOHN DOE");
    EXPECT_EQ(lister.info_status, "Running QUINPICK");
    EXPECT_EQ(lister.info.pid, static_cast<uint32_t>(t.call.sysop.pid));
    EXPECT_TRUE(lister.info.attached);
    EXPECT_LT(lister.info.idle_seconds, 60u);
    EXPECT_FALSE(first.closed);
}

// A peer of another user is turned away even where the socket's permissions let it in, and
// the caller log says who it was.
TEST(AttachDoor, APeerOfAnotherUserIsRefusedAndLogged) {
    if (geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    AttachCall t;
    t.start_at_menu();
    chmod(t.scratch.path.c_str(), 0711);
    chmod(t.dir.c_str(), 0711);
    chmod(t.node_socket.c_str(), 0666);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        AttachPeer peer;
        if (!attach_peer_connect(peer, t.node_socket)) _exit(4);
        attach_peer_hello(peer, AttachWant::keys);
        attach_peer_wait(peer, [&] { return peer.closed; }, 5000);
        const std::string said = peer.welcomed ? "welcome" : peer.refused;
        write(report[1], said.data(), said.size());
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    pump_both(t.call.sysop, t.call.caller, 300);
    waitpid(child, &status, 0);
    char said[200] = {};
    read(report[0], said, sizeof said - 1);
    close(report[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer's status " << status;
    EXPECT_STREQ(said, "user 65534 may not attach to this door");
    ASSERT_TRUE(wait_both(t.call.sysop, t.call.caller, [&] {
        return t.call.caller_log().find("Attach refused: user 65534") != std::string::npos;
    }, WAIT_MS)) << t.call.caller_log();
    EXPECT_TRUE(t.caller_echo_within("1", 1000));
}

// A socket file a killed door left is taken over at the start; the door's own goes with it
// at its end, and an attached sysop hears why.
TEST(AttachDoor, AStaleSocketIsReplacedAndTheSocketGoesAtTheEnd) {
    AttachCall t;
    mkdir(t.dir.c_str(), 0700);
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, t.node_socket.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    t.start_at_menu();
    AttachPeer peer;
    t.attach(peer);
    t.call.type("6\r");
    t.call.caller_waits_for("Returning you to");
    EXPECT_EQ(wait_door_exit(t.call.sysop, t.call.caller, 20000), 0);
    attach_peer_wait(peer, [&] { return peer.closed; }, WAIT_MS);
    EXPECT_EQ(peer.goodbye, "the door has ended");
    EXPECT_FALSE(host_path_exists(t.node_socket));
    EXPECT_EQ(t.scratch.listing("attach"), "");
}

TEST(AttachDoor, ADirectoryTheDoorCannotTrustIsRefusedAndTheCallGoesOn) {
    const struct {
        const char* name;
        bool needs_root;
        const char* says;
    } cases[] = {
        {"symbolic link", false, "is a symbolic link"},
        {"another user's", true, "belongs to user 65534, not to the door's user 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) continue;
        AttachCall t;
        const std::string elsewhere = t.scratch.at("elsewhere");
        mkdir(elsewhere.c_str(), 0700);
        if (c.needs_root) {
            mkdir(t.dir.c_str(), 0700);
            ASSERT_EQ(chown(t.dir.c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(symlink(elsewhere.c_str(), t.dir.c_str()), 0);
        }
        t.start();
        t.call.caller_waits_for("Written by: ");
        const std::string line = "Attach point not opened: " + t.dir + " " + c.says;
        EXPECT_NE(t.call.sysop.output.find(line), std::string::npos) << t.call.sysop.output;
        EXPECT_EQ(t.scratch.listing("elsewhere"), "");
        EXPECT_FALSE(host_path_exists(t.node_socket));
        EXPECT_TRUE(t.caller_echo_within("1", 1000));
    }
}

}  // namespace
