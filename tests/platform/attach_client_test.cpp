// The sysop's end of the attach socket against a door played by the test on the other end
// of a socket pair: the welcome sets up the mirror, rows, cursor and bells land in video
// memory, typed keys go out as keys frames, F6 detaches without being sent, and every way
// the door can end the link (goodbye, refusal, silence, a closed socket, a broken frame)
// ends the client with what it should say, naming the door it left. Then the socket a
// command line names, connecting, and the list of doors against doors the test serves.
#include "kit/platform/attach_client.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/pc_video.h"
#include "tests/support/scratch_dir.h"

namespace {

// The door's end of the link, played by the test.
struct FakeDoor {
    std::unique_ptr<AttachLink> link = std::make_unique<AttachLink>();

    ~FakeDoor() { attach_link_close(*link); }

    // Sends what is queued.
    void send() { ASSERT_EQ(attach_link_flush(*link), AttachIo::ok); }
    // Raw bytes down the link, as a broken door would send them.
    void send_raw(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::send(link->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Every frame the client has sent so far, as (kind, payload) pairs; waits briefly for the
    // first when none has come.
    std::vector<std::pair<AttachKind, std::vector<uint8_t>>> received(int wait_ms = 1000) {
        pollfd p{link->fd, POLLIN, 0};
        poll(&p, 1, wait_ms);
        attach_link_receive(*link);
        std::vector<std::pair<AttachKind, std::vector<uint8_t>>> frames;
        AttachFrame frame{};
        while (attach_link_next(*link, &frame) == AttachParse::frame)
            frames.emplace_back(frame.kind, std::vector<uint8_t>(frame.payload, frame.payload + frame.length));
        return frames;
    }
    // The keys of every keys frame received, in order; detach frames marked as 0xFFFF.
    std::vector<uint16_t> keys_and_detach(int wait_ms = 1000) {
        std::vector<uint16_t> keys;
        for (const auto& [kind, payload] : received(wait_ms)) {
            if (kind == AttachKind::detach) keys.push_back(0xFFFF);
            if (kind != AttachKind::keys) continue;
            for (size_t i = 0; i + 1 < payload.size(); i += 2)
                keys.push_back(static_cast<uint16_t>(payload[i] | payload[i + 1] << 8));
        }
        return keys;
    }
};

constexpr uint16_t DETACH_MARK = 0xFFFF;

class AttachClient : public ::testing::Test {
protected:
    FakeDoor door;

    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        attach_link_close(*door.link);
        attach_link_open(*door.link, fds[1]);
        keyboard = KeyboardState{};
        video.initialised = false;
        attach_client_begin(fds[0], "/srv/attach/node-7.sock", AttachWant::keys);
    }
    void TearDown() override { attach_client_finish(); }

    // The hello arrives, the door welcomes it, and the client takes the welcome.
    void welcome(AttachWant role = AttachWant::keys, uint8_t rows = 25) {
        auto frames = door.received();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].first, AttachKind::hello);
        EXPECT_EQ(frames[0].second, (std::vector<uint8_t>{ATTACH_PROTOCOL_VERSION, 0}));
        ASSERT_TRUE(attach_link_queue_welcome(*door.link, rows, role, "node 7: QUINPICK"));
        door.send();
        ASSERT_TRUE(attach_client_await_welcome(1000)) << attach_client.end_text;
        attach_client_watch();
    }

    // One idle call of the client, woken by the door's frames (or after 2 s).
    void idle() { platform_idle(2000); }

    std::string farewell(int* status) {
        char text[400];
        *status = attach_client_farewell(text, sizeof text);
        return text;
    }
};

// One row of cells of the given text in one attribute, padded with blanks.
std::vector<VideoCell> row_of(const std::string& text, uint8_t attr) {
    std::vector<VideoCell> cells(VIDEO_COLUMNS, VideoCell{' ', attr});
    for (size_t i = 0; i < text.size() && i < VIDEO_COLUMNS; ++i) cells[i].ch = static_cast<uint8_t>(text[i]);
    return cells;
}

std::string video_row(int row) {
    std::string s;
    for (int col = 0; col < VIDEO_COLUMNS; ++col) s += static_cast<char>(video.cells[row][col].ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(AttachClient, TheDoorsRowsCursorAndBellsLandInTheMirror) {
    // The client's own KESROWS does not matter: the door's screen has the rows its welcome says.
    setenv("KESROWS", "50", 1);
    welcome(AttachWant::keys, 25);
    EXPECT_EQ(video.rows, 25);
    const uint32_t generation = video.generation;
    std::vector<VideoCell> two = row_of("JOHN DOE - TAMPA, FL", 0x70);
    const std::vector<VideoCell> next = row_of("  F2=Lkout F3=Print", 0x70);
    two.insert(two.end(), next.begin(), next.end());
    ASSERT_TRUE(attach_link_queue_rows(*door.link, 23, 2, two.data()));
    ASSERT_TRUE(attach_link_queue_cursor(*door.link, 14, 22));
    ASSERT_TRUE(attach_link_queue_bell(*door.link, 2));
    door.send();
    idle();
    EXPECT_EQ(video_row(23), "JOHN DOE - TAMPA, FL");
    EXPECT_EQ(video_row(24), "  F2=Lkout F3=Print");
    EXPECT_EQ(video.cells[23][0].attr, 0x70);
    EXPECT_EQ(video.cursor_col, 14);
    EXPECT_EQ(video.cursor_row, 22);
    EXPECT_EQ(video.bells, 2u);
    EXPECT_NE(video.generation, generation);   // the renderer draws it
    EXPECT_EQ(attach_client.end, AttachEnd::running);

    // A later change of one row replaces that row only.
    const std::vector<VideoCell> one = row_of("ENTER CHOICE : 1", 0x0F);
    ASSERT_TRUE(attach_link_queue_rows(*door.link, 23, 1, one.data()));
    door.send();
    idle();
    EXPECT_EQ(video_row(23), "ENTER CHOICE : 1");
    EXPECT_EQ(video_row(24), "  F2=Lkout F3=Print");
}

TEST_F(AttachClient, FramesThatCameWithTheWelcomeAreDrawnToo) {
    ASSERT_EQ(door.received().size(), 1u);
    // The door's welcome and its whole screen in one write: the client reads them in one go.
    ASSERT_TRUE(attach_link_queue_welcome(*door.link, 25, AttachWant::keys, "node 7"));
    const std::vector<VideoCell> top = row_of("Written by: ", 0x07);
    ASSERT_TRUE(attach_link_queue_rows(*door.link, 0, 1, top.data()));
    ASSERT_TRUE(attach_link_queue_text(*door.link, AttachKind::goodbye, "the door has ended"));
    door.send();
    ASSERT_TRUE(attach_client_await_welcome(1000));
    EXPECT_EQ(attach_client_run(), AttachEnd::goodbye);
    EXPECT_EQ(video_row(0), "Written by:");
    int status = -1;
    EXPECT_EQ(farewell(&status), "Node 7: the door has ended");
    EXPECT_EQ(status, 0);
}

TEST_F(AttachClient, TypedKeysGoToTheDoorAsBiosKeys) {
    welcome();
    keyboard_push('1');
    keyboard_push(13);
    keyboard_push_extended(SCAN_UP);
    keyboard_push_extended(SCAN_F1 + 9);                  // F10, the chat
    keyboard_push_extended(scan_for_alt_letter('N'));
    keyboard_push_extended(SCAN_SHIFT_F1 + 5);            // Shift-F6 is a macro key, not the detach key
    idle();
    EXPECT_EQ(door.keys_and_detach(), (std::vector<uint16_t>{'1', 13, 0x4800, 0x4400, 0x3100, 0x5900}));
    EXPECT_FALSE(bios_key_waiting());
    EXPECT_EQ(attach_client.end, AttachEnd::running);
}

// F6 sends the keys typed before it, then leaves with a detach frame; F6 itself and what
// follows it never reach the door. A watching end sends no keys at all, but F6 still leaves.
TEST_F(AttachClient, TheDetachKeyLeavesWithoutBeingSent) {
    struct Case {
        AttachWant role;
        std::vector<uint16_t> door_gets;
    };
    const Case cases[] = {
        {AttachWant::keys, {'a', 0x4800, DETACH_MARK}},
        {AttachWant::watch, {DETACH_MARK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.role));
        TearDown();
        SetUp();
        welcome(c.role);
        keyboard_push('a');
        keyboard_push_extended(SCAN_UP);
        keyboard_push_extended(SCAN_F1 + 5);
        keyboard_push('b');
        EXPECT_EQ(attach_client_run(), AttachEnd::detached);
        attach_client_finish();
        EXPECT_EQ(door.keys_and_detach(), c.door_gets);
        EXPECT_EQ(attach_client.link.fd, -1);
        int status = -1;
        EXPECT_EQ(farewell(&status), "Detached from node 7; the call goes on.");
        EXPECT_EQ(status, 0);
    }
}

// What the door does after the welcome, and what the client then says.
TEST_F(AttachClient, EveryEndOfAnAttachedLinkSaysWhy) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;   // sent by the door; empty: the door closes its end
        AttachEnd end;
        const char* says;
        int status;
    };
    const std::string goodbye = "the door has ended (exit code 99)";
    std::vector<uint8_t> goodbye_frame = {static_cast<uint8_t>(AttachKind::goodbye), 0,
                                          static_cast<uint8_t>(goodbye.size()), 0};
    goodbye_frame.insert(goodbye_frame.end(), goodbye.begin(), goodbye.end());
    const Case cases[] = {
        {"goodbye", goodbye_frame, AttachEnd::goodbye, "Node 7: the door has ended (exit code 99)", 0},
        {"closed", {}, AttachEnd::lost, "The connection to node 7 was lost (/srv/attach/node-7.sock).", 1},
        {"garbage", {0xFF, 0xFF, 0xFF, 0xFF}, AttachEnd::broken, "Node 7 sent bytes that are no frame; detached.", 1},
        {"short rows", {static_cast<uint8_t>(AttachKind::rows), 0, 3, 0, 0, 1, 'x'}, AttachEnd::broken,
         "Node 7 sent a bad rows frame; detached.", 1},
        {"cursor of three bytes", {static_cast<uint8_t>(AttachKind::cursor), 0, 3, 0, 1, 2, 3}, AttachEnd::broken,
         "Node 7 sent a bad cursor frame; detached.", 1},
        {"a hello from the door", {static_cast<uint8_t>(AttachKind::hello), 0, 2, 0, 1, 0}, AttachEnd::broken,
         "Node 7 sent a frame a door does not send while attached; detached.", 1},
        {"a second welcome", {static_cast<uint8_t>(AttachKind::welcome), 0, 3, 0, 1, 25, 0}, AttachEnd::broken,
         "Node 7 sent a frame a door does not send while attached; detached.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        welcome();
        if (c.bytes.empty())
            attach_link_close(*door.link);
        else
            door.send_raw(c.bytes);
        EXPECT_EQ(attach_client_run(), c.end);
        attach_client_finish();
        EXPECT_EQ(attach_client.link.fd, -1);
        int status = -1;
        EXPECT_EQ(farewell(&status), c.says);
        EXPECT_EQ(status, c.status);
        // Leaving on the door's word (or a fault) sends no detach: only the sysop's own leaving does.
        if (!c.bytes.empty()) {
            EXPECT_EQ(door.keys_and_detach(100), std::vector<uint16_t>{});
        }
    }
}

// What the door answers the hello with, when not a welcome.
TEST_F(AttachClient, AnswersOtherThanAWelcomeEndTheClientBeforeTheTerminalIsTaken) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;   // empty: the door closes its end; {0}: the door says nothing
        AttachEnd end;
        const char* says;
    };
    const std::string refusal = "another sysop is attached to node 7";
    std::vector<uint8_t> refused = {static_cast<uint8_t>(AttachKind::refused), 0,
                                    static_cast<uint8_t>(refusal.size()), 0};
    refused.insert(refused.end(), refusal.begin(), refusal.end());
    const Case cases[] = {
        {"refused", refused, AttachEnd::refused, "Node 7 refused: another sysop is attached to node 7"},
        {"closed", {}, AttachEnd::lost, "The connection to node 7 was lost (/srv/attach/node-7.sock)."},
        {"silent", {0}, AttachEnd::no_answer, "Node 7 did not answer within 5 seconds (/srv/attach/node-7.sock)."},
        {"rows before the welcome", {static_cast<uint8_t>(AttachKind::rows), 0, 0, 0}, AttachEnd::broken,
         "Node 7 sent no welcome where the welcome belongs; detached."},
        {"another protocol version", {static_cast<uint8_t>(AttachKind::welcome), 0, 3, 0, 2, 25, 0}, AttachEnd::broken,
         "Node 7 sent a welcome of attach protocol version 2 (this program speaks version 1); detached."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(door.received().size(), 1u);
        if (c.bytes.empty())
            attach_link_close(*door.link);
        else if (c.bytes != std::vector<uint8_t>{0})
            door.send_raw(c.bytes);
        EXPECT_FALSE(attach_client_await_welcome(200));
        EXPECT_EQ(attach_client.end, c.end);
        EXPECT_FALSE(attach_client.welcomed);
        int status = -1;
        EXPECT_EQ(farewell(&status), c.says);
        EXPECT_EQ(status, 1);
    }
}

// SIGTERM (or a Ctrl-C on the terminal before it is taken) while the door has not answered
// yet: the client stops waiting at once.
TEST_F(AttachClient, ASignalStopsTheWaitForTheWelcome) {
    interrupts_init();
    raise(SIGTERM);
    const int64_t before = idle_host_ns();
    EXPECT_FALSE(attach_client_await_welcome(5000));
    EXPECT_LT(idle_host_ns() - before, int64_t{1000} * 1000000);
    EXPECT_EQ(attach_client.end, AttachEnd::terminal_closed);
    int status = -1;
    EXPECT_EQ(farewell(&status), "Stopped before node 7 answered.");
    EXPECT_EQ(status, 1);
}

// The sysop is told which door was left: its node when the socket's name carries one, else
// the socket itself.
TEST(AttachFarewell, NamesTheNodeOrTheSocket) {
    struct Case {
        const char* path;
        const char* says;
    };
    const Case cases[] = {
        {"/run/doors/node-12.sock", "Detached from node 12; the call goes on."},
        {"/run/doors/pid-4242.sock", "Detached from the door at /run/doors/pid-4242.sock; the call goes on."},
        {"/run/doors/node-x.sock", "Detached from the door at /run/doors/node-x.sock; the call goes on."},
        {"/run/doors/node-3.sock.old", "Detached from the door at /run/doors/node-3.sock.old; the call goes on."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        keyboard = KeyboardState{};
        attach_client_begin(fds[0], c.path, AttachWant::keys);
        keyboard_push_extended(SCAN_F1 + 5);
        attach_client_send_keys();
        EXPECT_EQ(attach_client.end, AttachEnd::detached);
        attach_client_finish();
        close(fds[1]);
        char text[400];
        EXPECT_EQ(attach_client_farewell(text, sizeof text), 0);
        EXPECT_STREQ(text, c.says);
    }
}

TEST(AttachTarget, DigitsAreANodeInTheDirectoryAndASlashAPath) {
    setenv("KESATTACH", "/run/doors", 1);
    struct Case {
        const char* arg;
        bool taken;
        const char* path;
    };
    const std::string long_path = "/" + std::string(ATTACH_PATH_MAX, 'x');
    const Case cases[] = {
        {"3", true, "/run/doors/node-3.sock"},
        {"12", true, "/run/doors/node-12.sock"},
        {"/tmp/quinpick-attach-0/pid-77.sock", true, "/tmp/quinpick-attach-0/pid-77.sock"},
        {"./node-3.sock", true, "./node-3.sock"},
        {"node3", false, ""},
        {"3a", false, ""},
        {"", false, ""},
        {long_path.c_str(), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        char out[ATTACH_PATH_MAX] = "";
        EXPECT_EQ(attach_target_path(c.arg, out, sizeof out), c.taken);
        if (c.taken) {
            EXPECT_STREQ(out, c.path);
        }
    }
    unsetenv("KESATTACH");
}

// A socket file of its own in a scratch directory: listening (a door's), or only bound
// (the socket a killed door left behind).
int make_socket(const std::string& path, bool listening) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    if (listening) {
        EXPECT_EQ(listen(fd, 4), 0);
    }
    return fd;
}

TEST(AttachConnect, SaysWhyThereIsNoDoor) {
    ScratchDir dir;
    const int door = make_socket(dir.at("node-1.sock"), true);
    const int stale = make_socket(dir.at("node-2.sock"), false);
    close(stale);
    struct Case {
        std::string path;
        int error;   // 0: connected
    };
    const Case cases[] = {
        {dir.at("node-1.sock"), 0},
        {dir.at("node-2.sock"), ECONNREFUSED},
        {dir.at("node-3.sock"), ENOENT},
        {"/" + std::string(200, 'x'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        const int fd = attach_connect(c.path.c_str(), 500);
        if (c.error == 0) {
            EXPECT_GE(fd, 0);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
        }
        if (fd >= 0) close(fd);
    }
    close(door);
}

// What attach_list writes on standard output.
std::string list_output(int* status) {
    fflush(stdout);
    char name[] = "/tmp/attach-list-XXXXXX";
    const int out = mkstemp(name);
    const int saved = dup(STDOUT_FILENO);
    dup2(out, STDOUT_FILENO);
    *status = attach_list();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text = file_bytes(name);
    close(out);
    unlink(name);
    return text;
}

// A door of the test's own for the list: answers one lister's hello with this info (or
// refuses it), in a child process, then ends.
pid_t serve_info(int listener, const AttachInfo& info, const char* refusal = nullptr) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = accept(listener, nullptr, nullptr);
    auto link = std::make_unique<AttachLink>();
    attach_link_open(*link, fd);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5000);
    attach_link_receive(*link);
    AttachFrame frame{};
    uint8_t version = 0;
    AttachWant want{};
    if (attach_link_next(*link, &frame) == AttachParse::frame && attach_read_hello(frame, &version, &want) &&
        want == AttachWant::info) {
        if (refusal)
            attach_link_queue_text(*link, AttachKind::refused, refusal);
        else
            attach_link_queue_info(*link, info);
        attach_link_flush(*link);
    }
    _exit(0);
}

TEST(AttachList, OneLinePerDoorInNodeOrderAndStaleSocketsSaidSo) {
    ScratchDir dir;
    setenv("KESATTACH", dir.path.c_str(), 1);
    int status = -1;
    EXPECT_EQ(list_output(&status), "No attachable doors in " + dir.path + ".\n");
    EXPECT_EQ(status, 0);

    std::vector<int> fds;
    std::vector<pid_t> children;
    struct Door {
        const char* file;
        AttachInfo info;
        const char* refusal;
    };
    const Door doors[] = {
        {"node-10.sock", {"10", "MARY SMITH", "at the menu", 75, 4242, true}, nullptr},
        {"node-2.sock", {"2", "JOHN DOE", "chatting with the sysop", 3, 4100, false}, nullptr},
        {"pid-555.sock", {"", "", "waiting for the caller", 601, 555, false}, nullptr},
        {"node-4.sock", {}, "Only the door's own user may attach."},
    };
    for (const Door& d : doors) {
        fds.push_back(make_socket(dir.at(d.file), true));
        children.push_back(serve_info(fds.back(), d.info, d.refusal));
    }
    close(make_socket(dir.at("node-3.sock"), false));   // a killed door's socket
    dir.write("notes.txt", "not a socket");

    const std::string out = list_output(&status);
    EXPECT_EQ(status, 0);
    const std::string expected =
        "Node  Pid      Caller                         Status                     Idle\n"
        "2     4100     JOHN DOE                       chatting with the sysop    0:03\n"
        "3     -        stale: no door listens on node-3.sock\n"
        "4     -        refused: Only the door's own user may attach.\n"
        "10    4242     MARY SMITH                     at the menu                1:15  attached\n"
        "-     555      -                              waiting for the caller    10:01\n";
    EXPECT_EQ(out, expected);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    for (int fd : fds) close(fd);
    unsetenv("KESATTACH");
}

}  // namespace
