// The door's attach point: the directory it trusts, the socket it binds (a dead door's
// replaced, a live door's left alone), who may connect, the hello, info and refusals, the
// sysop's keys into the keyboard buffer (held, never lost, when it is full), the screen's
// changes out, a stuck sysop end that never holds the door up, and the socket gone at the end.
#include "kit/platform/attach_point.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/platform/host_notice.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/pc_video.h"
#include "tests/support/attach_peer.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr int WAIT_MS = 2000;

// A headless door's platform with KESATTACH in a scratch directory.
struct AttachDoor {
    ScratchDir scratch;
    std::string dir = scratch.at("attach");
    AttachDoor() {
        setenv("KESATTACH", dir.c_str(), 1);
        unsetenv("KESATTACHGROUP");
        host_set_headless(true);
        video_init();
        while (bios_key_waiting()) bios_read_key();
    }
    ~AttachDoor() { attach_point_close(); }
    std::string socket(const std::string& name) const { return dir + "/" + name; }
};

// What the door's idle call does between the peer's reads: poll its sources, run its hooks.
void door_turn() { platform_idle(0); }

// One end of a socket pair taken as a connection of the door's own user; the other end is the peer's.
void connect_pair(AttachPeer& peer) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    attach_point_take(fds[0]);
    attach_peer_adopt(peer, fds[1]);
}

void attach(AttachPeer& peer, AttachWant want = AttachWant::keys) {
    connect_pair(peer);
    attach_peer_hello(peer, want);
    ASSERT_TRUE(attach_peer_wait(peer, [&] { return peer.welcomed || peer.closed; }, WAIT_MS, door_turn));
    ASSERT_TRUE(peer.welcomed) << peer.refused;
}

std::vector<uint16_t> keyboard_keys() {
    std::vector<uint16_t> keys;
    while (bios_key_waiting()) keys.push_back(bios_read_key());
    return keys;
}

short watched_events(int fd) {
    for (int i = 0; i < idle_state.source_count; ++i)
        if (idle_state.sources[i].fd == fd) return idle_state.sources[i].events;
    return -1;
}

bool connectable(const std::string& path) {
    AttachPeer probe;
    return attach_peer_connect(probe, path);
}

TEST(AttachPoint, OpensItsNodesSocketInADirectoryOnlyTheDoorsUserReaches) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("7"));
    struct stat st;
    ASSERT_EQ(lstat(door.dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    ASSERT_EQ(lstat(door.socket("node-7.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nobody attached: the attach point asks the idle call for nothing.
    EXPECT_TRUE(connectable(door.socket("node-7.sock")));
    for (int i = 0; i < 3; ++i) door_turn();
    EXPECT_FALSE(attach_point_attached());
}

TEST(AttachPoint, WithAGroupTheDirectoryIsTheGroupsToo) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a directory a group needs root";
    AttachDoor door;
    setenv("KESATTACHGROUP", "nogroup", 1);
    const group* g = getgrnam("nogroup");
    if (g == nullptr) GTEST_SKIP() << "no group nogroup here";
    ASSERT_TRUE(attach_point_start("3"));
    struct stat st;
    ASSERT_EQ(lstat(door.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(st.st_gid, g->gr_gid);
    ASSERT_EQ(lstat(door.socket("node-3.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(AttachPoint, ADirectoryItCannotTrustIsRefusedAndTheDoorGoesOn) {
    const struct {
        const char* name;
        void (*make)(const std::string& dir, const std::string& elsewhere);
        const char* says;
        bool needs_root;
    } cases[] = {
        {"symbolic link", [](const std::string& d, const std::string& e) { mkdir(e.c_str(), 0700); symlink(e.c_str(), d.c_str()); },
         "is a symbolic link", false},
        {"a file", [](const std::string& d, const std::string&) { write_file_bytes(d, "x"); }, "is not a directory", false},
        {"another user's", [](const std::string& d, const std::string&) { mkdir(d.c_str(), 0700); chown(d.c_str(), 65534, 65534); },
         "belongs to user 65534", true},
        {"writable by others", [](const std::string& d, const std::string&) { mkdir(d.c_str(), 0700); chmod(d.c_str(), 0777); },
         "is writable by others", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) continue;
        AttachDoor door;
        c.make(door.dir, door.scratch.at("elsewhere"));
        EXPECT_FALSE(attach_point_start("2"));
        const std::string notice = host_last_notice();
        EXPECT_NE(notice.find("Attach point not opened: " + door.dir + " " + c.says), std::string::npos) << notice;
        EXPECT_FALSE(attach_point.open);
        EXPECT_FALSE(host_path_exists(door.scratch.at("elsewhere/node-2.sock")));
        EXPECT_FALSE(host_path_exists(door.socket("node-2.sock")));
    }
}

TEST(AttachPoint, ADoorWithItsOwnConsoleOpensNone) {
    AttachDoor door;
    host_set_headless(false);
    EXPECT_FALSE(attach_point_start("1"));
    EXPECT_FALSE(host_path_exists(door.dir));
}

// A socket file left by a door that was killed answers nobody: it is taken over. A socket a
// door answers on is left to it, and this door goes by its process id.
TEST(AttachPoint, ADeadDoorsSocketIsReplacedALiveOnesIsLeftAlone) {
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "dead");
        AttachDoor door;
        mkdir(door.dir.c_str(), 0700);
        const std::string node_path = door.socket("node-4.sock");
        const int other = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, node_path.c_str());
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        if (live) ASSERT_EQ(listen(other, 4), 0);
        else close(other);
        ASSERT_TRUE(attach_point_start("4"));
        const std::string mine = live ? door.socket("pid-" + std::to_string(getpid()) + ".sock") : node_path;
        EXPECT_EQ(std::string(attach_point.path), mine);
        AttachPeer peer;
        ASSERT_TRUE(attach_peer_connect(peer, mine));
        attach_peer_hello(peer, AttachWant::info);
        ASSERT_TRUE(attach_peer_wait(peer, [&] { return peer.has_info; }, WAIT_MS, door_turn));
        EXPECT_EQ(peer.info.pid, static_cast<uint32_t>(getpid()));
        attach_point_close();
        // Only this door's own socket goes; the live door keeps its own.
        EXPECT_FALSE(host_path_exists(mine));
        EXPECT_EQ(host_path_exists(node_path), live);
        if (live) close(other);
    }
}

TEST(AttachPoint, TheSysopGetsTheWholeScreenThenOnlyItsChanges) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("5"));
    video_put_run(0, 0, reinterpret_cast<const uint8_t*>("CALLER AREA"), 11, 0x1E);
    video_put_run(0, 23, reinterpret_cast<const uint8_t*>("STATUS ONE"), 10, 0x70);
    video_put_run(0, 24, reinterpret_cast<const uint8_t*>("STATUS TWO"), 10, 0x70);
    bios_set_cursor(4, 9);
    AttachPeer peer;
    attach(peer);
    ASSERT_TRUE(attach_peer_wait(peer, [&] { return peer.rows_frames == 1 && peer.row == 9; }, WAIT_MS, door_turn));
    EXPECT_EQ(peer.rows, video.rows);
    EXPECT_EQ(peer.role, AttachWant::keys);
    EXPECT_EQ(peer.description.substr(0, 8), "node 5: ");
    EXPECT_EQ(std::memcmp(peer.cells, video.cells, sizeof(VideoCell) * VIDEO_COLUMNS * video.rows), 0);
    EXPECT_EQ(peer.col, 4);
    EXPECT_TRUE(attach_point_attached());
    EXPECT_TRUE(attach_point_keys_attached());

    // Two rows apart, a moved cursor and three bells: two rows frames, a cursor and one bell frame.
    const int frames_before = peer.rows_frames;
    video_put(10, 2, 'X', 0x0F);
    video_put(10, 12, 'Y', 0x0F);
    bios_set_cursor(0, 22);
    video_bell();
    video_bell();
    video_bell();
    attach_point_flush_screen();
    ASSERT_TRUE(attach_peer_wait(peer, [&] { return peer.bells == 3; }, WAIT_MS, door_turn));
    EXPECT_EQ(peer.rows_frames - frames_before, 2);
    EXPECT_EQ(peer.cells[2][10].ch, 'X');
    EXPECT_EQ(peer.cells[12][10].ch, 'Y');
    EXPECT_EQ(peer.row, 22);
    // Nothing changed: nothing more is sent, and the idle call is not asked back for it.
    const uint32_t updates = attach_point.updates_sent;
    attach_point_flush_screen();
    for (int i = 0; i < 3; ++i) door_turn();
    EXPECT_EQ(attach_point.updates_sent, updates);
}

// Changes come at most once per ATTACH_SEND_INTERVAL_MS, however often the door writes.
TEST(AttachPoint, UpdatesAreBoundedInRate) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("5"));
    AttachPeer peer;
    attach(peer);
    const uint32_t before = attach_point.updates_sent;
    const int64_t start = idle_host_ns();
    int writes = 0;
    while (idle_host_ns() - start < 200 * 1000000LL) {
        video_put(static_cast<uint8_t>(writes % 80), 3, static_cast<uint8_t>('a' + writes % 26), 0x07);
        attach_point_screen_written();
        door_turn();
        attach_peer_pump(peer, 0);
        ++writes;
    }
    const uint32_t sent = attach_point.updates_sent - before;
    EXPECT_GT(writes, 100);
    EXPECT_GE(sent, 2u);
    EXPECT_LE(sent, 200u / ATTACH_SEND_INTERVAL_MS + 2);
    // The last change still arrives once its time has come.
    ASSERT_TRUE(attach_peer_wait(peer, [&] { return std::memcmp(peer.cells[3], video.cells[3], sizeof peer.cells[3]) == 0; },
                                 WAIT_MS, door_turn));
}

TEST(AttachPoint, KeysGoIntoTheKeyboardBufferAsTheLocalKeyboards) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("5"));
    AttachPeer peer;
    attach(peer);
    const std::vector<uint16_t> keys = {0x4400, 0x4800, 0x3C00, 0x3141, 0x1C0D};
    attach_peer_keys(peer, keys);
    ASSERT_TRUE(attach_peer_wait(peer, [&] { return keyboard.count == keys.size(); }, WAIT_MS, door_turn));
    EXPECT_EQ(keyboard_keys(), keys);
}

TEST(AttachPoint, AWatchingSysopsKeysGoNowhere) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("5"));
    AttachPeer peer;
    attach(peer, AttachWant::watch);
    EXPECT_EQ(peer.role, AttachWant::watch);
    EXPECT_FALSE(attach_point_keys_attached());
    attach_peer_keys(peer, {0x4400});
    for (int i = 0; i < 20; ++i) door_turn();
    EXPECT_EQ(keyboard.count, 0);
    EXPECT_TRUE(attach_point_attached());
}

// More keys than the keyboard buffer holds: the rest wait on the socket (not watched, so
// the idle call does not wake for them) until the door takes keys; none is lost or reordered.
TEST(AttachPoint, AFullKeyboardBufferHoldsTheRestOfTheKeys) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("5"));
    AttachPeer peer;
    attach(peer);
    std::vector<uint16_t> sent;
    for (int i = 0; i < 3 * KEYBOARD_BUFFER_SIZE + 7; ++i) sent.push_back(static_cast<uint16_t>(0x1E00 + i));
    attach_peer_keys(peer, sent);
    std::vector<uint16_t> got;
    for (int round = 0; round < 2000 && got.size() < sent.size(); ++round) {
        door_turn();
        if (attach_point.keys_held) {
            EXPECT_EQ(watched_events(attach_point.connections[attach_point.sysop].link.fd) & POLLIN, 0);
            // The door reads a few keys, as its key wait would.
            for (int i = 0; i < 10 && bios_key_waiting(); ++i) got.push_back(bios_read_key());
        } else if (keyboard.count == KEYBOARD_BUFFER_SIZE) {
            ADD_FAILURE() << "a full buffer without holding";
            break;
        } else if (round % 50 == 49) {
            while (bios_key_waiting()) got.push_back(bios_read_key());
        }
    }
    while (bios_key_waiting()) got.push_back(bios_read_key());
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(attach_point_attached());
}

TEST(AttachPoint, InfoIsAnsweredAlsoWhileASysopIsAttachedAndASecondSysopIsRefused) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("6"));
    attach_point_register_events({.describe = [](AttachInfo* info) {
        info->caller = "JANE ROE";
        info->status = "Running QUINPICK";
        info->idle_seconds = 42;
    }});
    AttachPeer sysop;
    attach(sysop);
    AttachPeer lister;
    connect_pair(lister);
    attach_peer_hello(lister, AttachWant::info);
    ASSERT_TRUE(attach_peer_wait(lister, [&] { return lister.closed; }, WAIT_MS, door_turn));
    ASSERT_TRUE(lister.has_info);
    EXPECT_EQ(lister.info_node, "6");
    EXPECT_EQ(lister.info_caller, "JANE ROE");
    EXPECT_EQ(lister.info_status, "Running QUINPICK");
    EXPECT_EQ(lister.info.idle_seconds, 42u);
    EXPECT_EQ(lister.info.pid, static_cast<uint32_t>(getpid()));
    EXPECT_TRUE(lister.info.attached);

    for (AttachWant want : {AttachWant::keys, AttachWant::watch}) {
        AttachPeer second;
        connect_pair(second);
        attach_peer_hello(second, want);
        ASSERT_TRUE(attach_peer_wait(second, [&] { return second.closed; }, WAIT_MS, door_turn));
        EXPECT_EQ(second.refused, "another sysop is attached to node 6");
        EXPECT_FALSE(second.welcomed);
    }
    // The first is still attached and still types.
    attach_peer_keys(sysop, {0x4400});
    ASSERT_TRUE(attach_peer_wait(sysop, [&] { return keyboard.count == 1; }, WAIT_MS, door_turn));
    EXPECT_FALSE(sysop.closed);
}

TEST(AttachPoint, AnotherProtocolVersionIsRefused) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("6"));
    AttachPeer peer;
    connect_pair(peer);
    attach_peer_hello(peer, AttachWant::keys, 9);
    ASSERT_TRUE(attach_peer_wait(peer, [&] { return peer.closed; }, WAIT_MS, door_turn));
    EXPECT_EQ(peer.refused, "this door speaks attach protocol version 1, not 9");
    EXPECT_FALSE(attach_point_attached());
}

// A connection that says nothing is closed when its time is up (made to come now here).
TEST(AttachPoint, AConnectionWithoutHelloIsClosedInTime) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("6"));
    AttachPeer peer;
    connect_pair(peer);
    door_turn();
    const AttachConnection& c = attach_point.connections[0];
    ASSERT_EQ(c.state, AttachSlot::hello);
    const int64_t left = c.deadline_ns - idle_host_ns();
    EXPECT_GT(left, (ATTACH_HELLO_TIMEOUT_MS - 200) * 1000000LL);
    EXPECT_LE(left, ATTACH_HELLO_TIMEOUT_MS * 1000000LL);
    attach_point.connections[0].deadline_ns = idle_host_ns();
    ASSERT_TRUE(attach_peer_wait(peer, [&] { return peer.closed; }, WAIT_MS, door_turn));
    EXPECT_EQ(attach_point.connections[0].state, AttachSlot::free);
}

TEST(AttachPoint, ConnectionsPastTheTableAreRefusedAtOnce) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("6"));
    std::vector<std::unique_ptr<AttachPeer>> waiting;
    for (int i = 0; i < ATTACH_CONNECTIONS; ++i) {
        waiting.push_back(std::make_unique<AttachPeer>());
        connect_pair(*waiting.back());
    }
    AttachPeer extra;
    connect_pair(extra);
    ASSERT_TRUE(attach_peer_wait(extra, [&] { return extra.closed; }, WAIT_MS, door_turn));
    EXPECT_EQ(extra.refused, "too many connections to this door's attach point; try again");
    // The waiting ones still get their answer.
    attach_peer_hello(*waiting[2], AttachWant::keys);
    ASSERT_TRUE(attach_peer_wait(*waiting[2], [&] { return waiting[2]->welcomed; }, WAIT_MS, door_turn));
}

// Whatever a peer sends that breaks the protocol closes that connection only: an attached
// sysop is detached (the keys of the whole frames before it are in), the door goes on.
TEST(AttachPoint, ABrokenFrameClosesThatConnectionOnly) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"unknown kind", std::string("\x7f\x00\x00\x00", 4)},
        {"reserved byte set", std::string("\x02\x01\x02\x00\x00\x44", 6)},
        {"odd keys payload", std::string("\x02\x00\x03\x00\x00\x44\x00", 7)},
        {"empty keys", std::string("\x02\x00\x00\x00", 4)},
        {"detach with a payload", std::string("\x03\x00\x01\x00\x00", 5)},
        {"a second hello", std::string("\x01\x00\x02\x00\x01\x00", 6)},
        {"a door's frame", std::string("\x45\x00\x01\x00\x01", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachDoor door;
        ASSERT_TRUE(attach_point_start("8"));
        AttachPeer peer;
        attach(peer);
        attach_peer_keys(peer, {0x1E61});
        attach_peer_raw(peer, c.bytes + std::string("\x02\x00\x02\x00\x62\x30", 6));
        ASSERT_TRUE(attach_peer_wait(peer, [&] { return peer.closed; }, WAIT_MS, door_turn));
        EXPECT_FALSE(attach_point_attached());
        EXPECT_EQ(keyboard_keys(), std::vector<uint16_t>{0x1E61});
        // The next sysop attaches as before.
        AttachPeer next;
        attach(next);
        attach_point_close();
    }
}

TEST(AttachPoint, DetachAndAClosedSocketLeaveTheDoorAsItWas) {
    for (bool by_frame : {true, false}) {
        SCOPED_TRACE(by_frame ? "detach frame" : "socket closed");
        AttachDoor door;
        ASSERT_TRUE(attach_point_start("8"));
        static int detached;
        detached = 0;
        attach_point_register_events({.detached = [] { ++detached; }});
        {
            AttachPeer peer;
            attach(peer);
            attach_peer_keys(peer, {0x3062});
            if (by_frame) {
                attach_peer_detach(peer);
                ASSERT_TRUE(attach_peer_wait(peer, [&] { return peer.closed; }, WAIT_MS, door_turn));
            }
        }
        for (int i = 0; i < 200 && attach_point_attached(); ++i) door_turn();
        EXPECT_FALSE(attach_point_attached());
        EXPECT_EQ(detached, 1);
        EXPECT_EQ(keyboard_keys(), std::vector<uint16_t>{0x3062});
        EXPECT_TRUE(connectable(door.socket("node-8.sock")));
        attach_point_close();
    }
}

// A sysop's end that takes nothing: the door keeps writing its screen without waiting, asks
// the idle call to wake it only when the socket has room (POLLOUT while bytes wait), and when
// the end reads again it gets the screen as it is now, not every step on the way.
TEST(AttachPoint, AStuckSysopNeverHoldsTheDoorUp) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("9"));
    AttachPeer peer;
    attach(peer);
    const int fd = attach_point.connections[attach_point.sysop].link.fd;
    int size = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    EXPECT_EQ(watched_events(fd), POLLIN);   // nothing waiting to go: no POLLOUT
    const int64_t start = idle_host_ns();
    for (int i = 0; i < 500; ++i) {
        for (uint8_t row = 0; row < 23; ++row) video_put(static_cast<uint8_t>(i % 80), row, static_cast<uint8_t>('A' + i % 26), 0x07);
        attach_point_flush_screen();
        door_turn();
    }
    EXPECT_LT(idle_host_ns() - start, 2000 * 1000000LL);
    EXPECT_TRUE(attach_link_pending(attach_point.connections[attach_point.sysop].link));
    EXPECT_EQ(watched_events(fd), POLLIN | POLLOUT);
    EXPECT_LE(attach_point.connections[attach_point.sysop].link.out_used, 2 * (ATTACH_MAX_PAYLOAD + 64));
    ASSERT_TRUE(attach_peer_wait(peer, [&] {
        return std::memcmp(peer.cells, video.cells, sizeof(VideoCell) * VIDEO_COLUMNS * video.rows) == 0;
    }, WAIT_MS, [] { door_turn(); attach_point_flush_screen(); }));
    EXPECT_TRUE(attach_point_attached());
}

TEST(AttachPoint, TheEndSaysGoodbyeAndRemovesTheSocket) {
    AttachDoor door;
    ASSERT_TRUE(attach_point_start("9"));
    AttachPeer peer;
    attach(peer);
    attach_point_close();
    attach_peer_wait(peer, [&] { return peer.closed; }, WAIT_MS);
    EXPECT_EQ(peer.goodbye, "the door has ended");
    EXPECT_FALSE(host_path_exists(door.socket("node-9.sock")));
    attach_point_close();   // again: nothing happens
}

// A peer of another user is refused and reported, even when the socket's permissions let it
// connect; a member of KESATTACHGROUP (by its primary group, or by the group database) is taken.
TEST(AttachPoint, OnlyTheDoorsUserOrTheGroupsMembersAttach) {
    if (geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    const struct {
        const char* name;
        const char* group_setting;
        gid_t peer_gid;
        bool taken;
    } cases[] = {
        {"another user", "", 65534, false},
        {"the group's member by its primary group", "nogroup", 65534, true},
        {"the group's member by the group database", "nogroup", 1234, true},
        {"not the group's member", "root", 65534, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachDoor door;
        setenv("KESATTACHGROUP", c.group_setting, 1);
        static uint32_t refused_uid;
        refused_uid = 0;
        attach_point_register_events({.refused = [](uint32_t uid) { refused_uid = uid; }});
        ASSERT_TRUE(attach_point_start("1"));
        // A careless set-up that lets everyone reach the socket: the peer check still holds.
        chmod(door.scratch.path.c_str(), 0711);
        chmod(door.dir.c_str(), 0711);
        chmod(door.socket("node-1.sock").c_str(), 0666);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            if (setgroups(0, nullptr) != 0 || setgid(c.peer_gid) != 0 || setuid(65534) != 0) _exit(3);
            AttachPeer peer;
            if (!attach_peer_connect(peer, door.socket("node-1.sock"))) _exit(4);
            attach_peer_hello(peer, AttachWant::keys);
            attach_peer_wait(peer, [&] { return peer.welcomed || peer.closed; }, WAIT_MS);
            const std::string said = peer.welcomed ? "welcome" : "refused:" + peer.refused;
            write(report[1], said.data(), said.size());
            _exit(0);
        }
        close(report[1]);
        std::string said;
        for (int i = 0; i < 400; ++i) {
            door_turn();
            pollfd p{report[0], POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                char buf[200];
                const ssize_t n = read(report[0], buf, sizeof buf);
                if (n <= 0) break;
                said.append(buf, static_cast<size_t>(n));
            }
        }
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer's status " << status;
        if (c.taken) {
            EXPECT_EQ(said, "welcome");
            EXPECT_EQ(refused_uid, 0u);
        } else {
            EXPECT_EQ(said, "refused:user 65534 may not attach to this door");
            EXPECT_EQ(refused_uid, 65534u);
        }
        attach_point_close();
    }
}

}  // namespace
