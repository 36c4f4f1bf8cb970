// The attach command: a door's screen mirrored from its attach socket into video memory,
// drawn by the local console, and the sysop's keys sent back; the list of doors.
#include "kit/platform/attach_client.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/platform/host_notice.h"
#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/local_console.h"
#include "kit/platform/pc_video.h"

// Connects to a door's Unix-domain socket, trades a hello for a welcome, then copies the door's
// frames into video while keys typed locally go back over the same link. An attachment runs in a
// fixed order: connect, begin, await the welcome, take the terminal, run, finish, close the
// console, farewell. These steps share attach_client, whose end field stays running until the
// first reason to stop is recorded; that reason stops the loops and chooses the closing sentence
// and exit status. While attached, the idle call drives the work through a socket callback and a
// safe point. The door list uses the same link for one short info exchange per socket.
AttachClientState attach_client = [] {
    AttachClientState s{};
    s.link.fd = -1;
    return s;
}();

namespace {

// Deadlines in this file are sums on this clock, so they may only be compared with its own
// readings.
int64_t now_ms() { return idle_host_ns() / 1000000; }

// Sleeps until fd has `events` (or hangs up), a signal comes or the deadline (monotonic ms)
// passes. True when fd is ready.
bool wait_for(int fd, short events, int64_t deadline_ms) {
    for (;;) {
        // Worked out anew each round, so a signal or a wake-up that ends poll early does not
        // lengthen the whole wait.
        const int64_t left = deadline_ms - now_ms();
        if (left <= 0) return false;
        // The second entry lets a signal end the sleep; without a wake descriptor poll is given
        // the first entry alone.
        pollfd fds[2] = {{fd, events, 0}, {interrupts_wake_fd(), POLLIN, 0}};
        const int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // Hang-up and error bits count as ready although they were not asked for; the caller
        // learns which it was from its next read or write. The socket is looked at before the wake
        // pipe, so a wake-up that comes with it is left for a later wait.
        if (fds[0].revents != 0) return true;
        if (n > 0) {
            // A Ctrl-C on the terminal before it is taken, SIGINT, SIGHUP or SIGTERM: the
            // sysop wants out. Looked at before the delivery clears the pending break.
            if (interrupt_state.break_pending || host_hangup_requested()) attach_client.interrupted = true;
            interrupts_deliver_pending();   // empties the wake pipe
            // The caller gets the same false as for a passed deadline; attach_client.interrupted
            // is what tells the two apart.
            if (attach_client.interrupted) return false;
        }
    }
}

// The program's own name as the sysop typed it, for hints: argv[0] without its directory.
const char* own_name(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') return "quinpick";
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// The node number of a socket named node-N.sock in its directory; "" for another name.
void node_of_path(const char* path, char* out, size_t room) {
    // Emptied first, so each early return below leaves "" as the answer.
    out[0] = '\0';
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (std::strncmp(name, "node-", 5) != 0) return;
    const char* digits = name + 5;
    size_t n = 0;
    while (digits[n] >= '0' && digits[n] <= '9') ++n;
    // The digits must be followed by exactly ".sock" and leave room for the terminator.
    // "node-12.sock" gives "12", while "node-.sock" and "node-3.sock.old" give "".
    if (n == 0 || n >= room || std::strcmp(digits + n, ".sock") != 0) return;
    std::memcpy(out, digits, n);
    out[n] = '\0';
}

// The first end recorded stands and later calls change nothing, so a goodbye is not turned into a
// lost link when the socket closes behind it. The text is cut to ATTACH_MAX_TEXT bytes and its
// terminator goes after them, so end_text needs one byte more than that.
void set_end(AttachEnd end, std::string_view text = {}) {
    AttachClientState& c = attach_client;
    if (c.end != AttachEnd::running) return;
    c.end = end;
    const size_t n = text.size() < ATTACH_MAX_TEXT ? text.size() : ATTACH_MAX_TEXT;
    // A default string_view holds a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(c.end_text, text.data(), n);
    c.end_text[n] = '\0';
}

// Sends what is queued; a socket that fails ends the client as a lost link.
void flush_link() {
    AttachClientState& c = attach_client;
    if (c.link.fd < 0) return;
    // Only a closed link is an end. Frames a full socket did not take stay pending, and
    // update_watch then asks to be woken when there is room.
    if (attach_link_flush(c.link) == AttachIo::closed) set_end(AttachEnd::lost);
}

// The cells arrive as one run of two bytes each, row after row: first 3 and count 2 fill rows 3
// and 4 from 4 * VIDEO_COLUMNS bytes. A frame that cannot be read ends the client before any cell
// is touched.
void apply_rows(const AttachFrame& frame) {
    uint8_t first = 0, count = 0;
    const uint8_t* cells = nullptr;
    if (!attach_read_rows(frame, &first, &count, &cells)) return set_end(AttachEnd::broken, "a bad rows frame");
    for (int row = first; row < first + count; ++row)
        for (int col = 0; col < VIDEO_COLUMNS; ++col, cells += 2) video.cells[row][col] = VideoCell{cells[0], cells[1]};
    // Raised once per frame, after its last cell, so a new number stands for a complete set of
    // rows.
    ++video.generation;
}

void apply_cursor(const AttachFrame& frame) {
    uint8_t col = 0, row = 0;
    if (!attach_read_cursor(frame, &col, &row)) return set_end(AttachEnd::broken, "a bad cursor frame");
    video.cursor_col = col;
    video.cursor_row = row;
    ++video.generation;
}

void apply_bell(const AttachFrame& frame) {
    uint8_t count = 0;
    if (!attach_read_bell(frame, &count)) return set_end(AttachEnd::broken, "a bad bell frame");
    // Added rather than assigned, so bells from several frames taken in one go are all counted.
    video.bells += count;
}

void apply_text_end(const AttachFrame& frame, AttachEnd end) {
    std::string_view text;
    if (!attach_read_text(frame, &text)) return set_end(AttachEnd::broken, "a bad text frame");
    // set_end copies the text into attach_client, so the farewell can print it long after the
    // frame is gone.
    set_end(end, text);
}

// One frame from an attached door.
void apply_frame(const AttachFrame& frame) {
    ++attach_client.frames_taken;
    switch (frame.kind) {
        case AttachKind::rows: return apply_rows(frame);
        case AttachKind::cursor: return apply_cursor(frame);
        case AttachKind::bell: return apply_bell(frame);
        case AttachKind::goodbye: return apply_text_end(frame, AttachEnd::goodbye);
        case AttachKind::refused: return apply_text_end(frame, AttachEnd::refused);
        // A second welcome or an info frame ends up here as well: both belong to exchanges that
        // are over, or never begun, once the client is attached.
        default: return set_end(AttachEnd::broken, "a frame a door does not send while attached");
    }
}

// Every whole frame already received.
void apply_received() {
    AttachClientState& c = attach_client;
    // The test of end on each round means frames queued behind a goodbye, a refusal or a broken
    // frame are not applied.
    while (c.end == AttachEnd::running && c.link.fd >= 0) {
        AttachFrame frame{};
        const AttachParse got = attach_link_next(c.link, &frame);
        // The start of a frame may be waiting; it is completed by a later receive.
        if (got == AttachParse::need_more) return;
        if (got == AttachParse::broken) return set_end(AttachEnd::broken, "bytes that are no frame");
        apply_frame(frame);
    }
}

// Watches the socket for what the link needs now: always its input, its output while
// frames wait.
void update_watch();

// The reported events are not looked at: both directions are tried whatever woke the socket. The
// watch is updated last because flushing and taking frames can change both the pending output and
// the end.
void socket_ready(void*, short) {
    AttachClientState& c = attach_client;
    if (c.link.fd < 0) return;
    flush_link();
    attach_client_take_frames();
    update_watch();
}

void update_watch() {
    AttachClientState& c = attach_client;
    // Until attach_client_watch sets this flag nothing is registered with the idle call.
    if (!c.watched) return;
    if (c.link.fd < 0 || c.end != AttachEnd::running) {
        // An ended client stops listening, or a hung-up socket would go on waking the idle call.
        // The descriptor stays open, since attach_client_finish may still send the detach on it.
        if (c.link.fd >= 0) idle_remove_source(c.link.fd);
        return;
    }
    // Output is watched only while frames wait: a socket with room is writable all the time and
    // would end each sleep at once.
    const short events = static_cast<short>(POLLIN | (attach_link_pending(c.link) ? POLLOUT : 0));
    idle_add_source(c.link.fd, events, socket_ready, nullptr);
}

void print_line(int fd, const char* text) {
    if (fd == STDERR_FILENO) {
        host_error_line(text);
        return;
    }
    host_write_stdout(text);
    host_write_stdout("\n");
}

}  // namespace

// Looks at the first argument only, so "attach" with too few or too many arguments still reaches
// attach_command, which answers with the usage line.
bool attach_requested(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], "attach") == 0; }

// An argument with a slash is taken as a path, anything else must be all digits. "3" is a node,
// "./door.sock" a path, and "door.sock" is turned down.
bool attach_target_path(const char* arg, char* out, size_t room) {
    if (arg == nullptr || *arg == '\0') return false;
    if (std::strchr(arg, '/') != nullptr) {
        const int n = std::snprintf(out, room, "%s", arg);
        // snprintf returns the length it wanted to write, so a value of room or more means the
        // path was cut and must not be used.
        return n > 0 && static_cast<size_t>(n) < room && static_cast<size_t>(n) < ATTACH_PATH_MAX;
    }
    for (const char* p = arg; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return attach_socket_path(out, room, arg, 0);
}

// Returns a connected, non-blocking descriptor that the caller then owns, or -1 with errno telling
// why. The attach command and the list both print that errno, so each way out has to leave it set.
int attach_connect(const char* path, int timeout_ms) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too: sun_path must also hold the terminator that strcpy writes.
    if (std::strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno == EINPROGRESS) {
            // Stands as the answer when wait_for returns false, so a passed deadline and an
            // interruption both come back as ETIMEDOUT. Otherwise SO_ERROR replaces it, with 0 for
            // a connection made.
            int error = ETIMEDOUT;
            socklen_t length = sizeof error;
            if (wait_for(fd, POLLOUT, deadline)) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) return fd;
            // Closed before errno is set, because close may change errno itself.
            close(fd);
            errno = error;
            return -1;
        }
        if (errno != EAGAIN) break;
        // The door's queue of connections is full: it takes them in its next idle call.
        if (now_ms() + 50 >= deadline) {
            errno = ETIMEDOUT;
            break;
        }
        // A negative descriptor is ignored by poll, which makes this a plain sleep of 50 ms. A
        // signal that cuts it short only brings the next attempt forward.
        pollfd none{-1, 0, 0};
        poll(&none, 1, 50);
    }
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

// Hands the descriptor to the link; attach_client_finish closes it. The role starts as what was
// asked for, and the welcome may lower it.
void attach_client_begin(int fd, const char* path, AttachWant want) {
    AttachClientState& c = attach_client;
    c.end = AttachEnd::running;
    c.end_text[0] = '\0';
    c.welcomed = false;
    c.role = want;
    std::snprintf(c.path, sizeof c.path, "%s", path);
    node_of_path(c.path, c.node, sizeof c.node);
    attach_link_open(c.link, fd);
    attach_link_queue_hello(c.link, want);
    // If this already fails, the end is set to lost and attach_client_await_welcome returns false
    // without waiting.
    flush_link();
}

// True once a usable welcome has set the role and a blank screen; false with the reason in
// attach_client.end. Frames that arrived behind the welcome are left in the link for
// attach_client_run.
bool attach_client_await_welcome(int timeout_ms) {
    AttachClientState& c = attach_client;
    const int64_t deadline = now_ms() + timeout_ms;
    while (c.end == AttachEnd::running) {
        if (attach_link_pending(c.link)) flush_link();
        // The result is kept and judged only after the buffer has been parsed, so a refusal that
        // arrives together with the close is still reported as a refusal.
        const AttachIo io = attach_link_receive(c.link);
        AttachFrame frame{};
        const AttachParse got = attach_link_next(c.link, &frame);
        if (got == AttachParse::broken) {
            set_end(AttachEnd::broken, "bytes that are no frame");
            break;
        }
        if (got == AttachParse::frame) {
            // A door may turn the client away in place of welcoming it, and its own words are kept
            // for the farewell.
            if (frame.kind == AttachKind::refused || frame.kind == AttachKind::goodbye) {
                apply_text_end(frame, frame.kind == AttachKind::refused ? AttachEnd::refused : AttachEnd::goodbye);
                break;
            }
            uint8_t version = 0, rows = 0;
            AttachWant role = AttachWant::watch;
            std::string_view description;
            if (!attach_read_welcome(frame, &version, &rows, &role, &description)) {
                set_end(AttachEnd::broken, "no welcome where the welcome belongs");
                break;
            }
            if (version != ATTACH_PROTOCOL_VERSION) {
                char text[80];
                std::snprintf(text, sizeof text, "a welcome of attach protocol version %u (this program speaks version %u)",
                              version, ATTACH_PROTOCOL_VERSION);
                set_end(AttachEnd::broken, text);
                break;
            }
            c.welcomed = true;
            // Keys are sent only when they were both asked for and granted; a welcome cannot raise
            // a watching client to one that types.
            c.role = role == AttachWant::keys && c.role == AttachWant::keys ? AttachWant::keys : AttachWant::watch;
            c.rows = rows;
            video_init();
            // Set after video_init, so the door's row count is the one that stands.
            video.rows = rows;
            // Clears all VIDEO_MAX_ROWS rows, not just those the door shows.
            video_fill(0, 0, VIDEO_COLUMNS - 1, static_cast<uint8_t>(VIDEO_MAX_ROWS - 1), 0x07);
            video.cursor_col = 0;
            video.cursor_row = rows;   // hidden until the door says where it is
            ++video.generation;
            return true;
        }
        if (io == AttachIo::closed) {
            set_end(AttachEnd::lost);
            break;
        }
        const short events = static_cast<short>(POLLIN | (attach_link_pending(c.link) ? POLLOUT : 0));
        // False covers both a door that stays silent and a sysop who wants out; the flag decides
        // which end is recorded.
        if (!wait_for(c.link.fd, events, deadline)) {
            if (c.interrupted)
                set_end(AttachEnd::terminal_closed);
            else
                set_end(AttachEnd::no_answer);
            break;
        }
    }
    return false;
}

void attach_client_take_frames() {
    AttachClientState& c = attach_client;
    if (c.link.fd < 0 || c.end != AttachEnd::running) return;
    const AttachIo io = attach_link_receive(c.link);
    // Applied before a close is recorded: with a goodbye as the last frame, the end is goodbye and
    // the set_end below has no effect.
    apply_received();
    if (io == AttachIo::closed) set_end(AttachEnd::lost);
}

// Runs as a safe point of the idle call. Keys are taken from the keyboard even when the client
// only watches; they are dropped then, but the detach key must still be seen.
void attach_client_send_keys() {
    AttachClientState& c = attach_client;
    if (c.link.fd < 0 || c.end != AttachEnd::running) return;
    uint16_t keys[KEYBOARD_BUFFER_SIZE];
    size_t count = 0;
    bool detach = false;
    // Stops at the detach key: keys typed before it are still sent, those after it stay in the
    // keyboard buffer.
    while (!detach && count < KEYBOARD_BUFFER_SIZE && bios_key_waiting()) {
        const uint16_t key = bios_read_key();
        if (key == ATTACH_DETACH_KEY)
            detach = true;
        else if (c.role == AttachWant::keys)
            keys[count++] = key;
    }
    // Keys that do not fit a full output buffer (a door that stopped reading) are dropped:
    // the sysop sees nothing come of them and types again.
    if (count > 0 && attach_link_queue_keys(c.link, keys, count)) c.keys_sent += static_cast<uint32_t>(count);
    if (detach) {
        // Set ahead of the flush below, so the sysop's detach stands even if sending the last keys
        // finds the link closed.
        set_end(AttachEnd::detached);
        // The idle call runs this before it sleeps too: the end must not wait for a wake-up.
        idle_note_device_work();
    }
    if (count > 0) flush_link();
    // Starts watching for output when the flush left something behind, and stops watching
    // altogether after a detach.
    update_watch();
}

void attach_client_watch() {
    AttachClientState& c = attach_client;
    // The safe point is added once per program run however often this is called. Nothing here
    // takes it off again; attach_client_send_keys returns at once when the client has ended.
    if (!c.safe_point_added) {
        c.safe_point_added = true;
        idle_add_safe_point(attach_client_send_keys);
    }
    c.watched = true;
    update_watch();
}

AttachEnd attach_client_run() {
    AttachClientState& c = attach_client;
    // Frames that came with the welcome are in the link's buffer already.
    apply_received();
    attach_client_watch();
    // Remembered so that only a console that was there and went away ends the run; a client
    // started without one goes on by its socket alone.
    const bool had_terminal = local_console.active;
    while (c.end == AttachEnd::running) {
        // Sleeps without a time limit. Frames and keys are handled inside this call, by
        // socket_ready and attach_client_send_keys, and they also set the end that stops the loop.
        platform_idle(IDLE_NO_LIMIT);
        if (host_hangup_requested() || host_terminal_lost() || (had_terminal && !local_console.active))
            set_end(AttachEnd::terminal_closed);
    }
    return c.end;
}

void attach_client_finish() {
    AttachClientState& c = attach_client;
    if (c.link.fd < 0) return;
    // Taken off the watch before the close below, so the idle call does not poll a descriptor
    // number that may since belong to something else.
    if (c.watched) idle_remove_source(c.link.fd);
    c.watched = false;
    // These are the ends on the sysop's side, where the door does not yet know. A state still
    // running counts too: it is what attach_command leaves when no terminal could be taken.
    const bool leaving = c.end == AttachEnd::detached || c.end == AttachEnd::terminal_closed ||
                         c.end == AttachEnd::running;
    // Without a welcome there was no attachment to end, so nothing is queued.
    if (leaving && c.welcomed) attach_link_queue(c.link, AttachKind::detach, nullptr, 0);
    const int64_t deadline = now_ms() + ATTACH_FAREWELL_MS;
    // Goes round only while the flush succeeds yet leaves frames, meaning the socket is full. A
    // closed link, the deadline or an interruption gives up on the rest, so a door that stopped
    // reading cannot hold the sysop for longer than ATTACH_FAREWELL_MS.
    while (attach_link_pending(c.link) && attach_link_flush(c.link) == AttachIo::ok && attach_link_pending(c.link))
        if (!wait_for(c.link.fd, POLLOUT, deadline)) break;
    attach_link_close(c.link);
}

namespace {

// A sentence that begins with "node 3" or "the door at" begins with a capital.
void capitalise(char* text) {
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
}

}  // namespace

// Only reads the state left by the run, so it can be called after attach_client_finish. The return
// value is the command's exit status: 0 for a detach or the door's goodbye, 1 for the rest.
int attach_client_farewell(char* out, size_t room) {
    const AttachClientState& c = attach_client;
    char door[2 * ATTACH_PATH_MAX + 200];   // "the door at PATH", with room to spare
    if (c.node[0] != '\0')
        std::snprintf(door, sizeof door, "node %s", c.node);
    else
        std::snprintf(door, sizeof door, "the door at %s", c.path);
    // Stopping before the welcome is no detach, so it gets a sentence of its own and a failing
    // status.
    if (c.end == AttachEnd::terminal_closed && !c.welcomed) {
        std::snprintf(out, room, "Stopped before %s answered.", door);
        return 1;
    }
    switch (c.end) {
        case AttachEnd::running:
        case AttachEnd::detached:
        case AttachEnd::terminal_closed:
            std::snprintf(out, room, "Detached from %s; the call goes on.", door);
            return 0;
        case AttachEnd::goodbye:
            std::snprintf(out, room, "%s: %s", door, c.end_text);
            capitalise(out);
            return 0;
        case AttachEnd::refused:
            std::snprintf(out, room, "%s refused: %s", door, c.end_text);
            capitalise(out);
            return 1;
        case AttachEnd::no_answer:
            std::snprintf(out, room, "%s did not answer within %d seconds (%s).", door,
                          ATTACH_WELCOME_TIMEOUT_MS / 1000, c.path);
            capitalise(out);
            return 1;
        case AttachEnd::lost:
            std::snprintf(out, room, "The connection to %s was lost (%s).", door, c.path);
            return 1;
        case AttachEnd::broken:
            std::snprintf(out, room, "%s sent %s; detached.", door, c.end_text);
            capitalise(out);
            return 1;
    }
    return 1;
}

namespace {

int usage(const char* self) {
    char text[200];
    std::snprintf(text, sizeof text, "Usage: %s attach NODE | PATH | --list", self);
    host_error_line(text);
    // Sets a wrongly typed command apart from an attach that was tried and failed, which returns
    // 1.
    return 2;
}

// The sysop's terminal for the door's screen: the console of a door's own, whatever
// KESCONSOLE says (it is the door's setting; attaching is asking for a terminal).
bool take_terminal() {
    unsetenv("KESCONSOLE");
    // The console is started with the row count the welcome gave, so the welcome must have come
    // first.
    video.rows = attach_client.rows;
    local_console_start(-1);
    return local_console.active;
}

}  // namespace

int attach_command(int argc, char** argv) {
    const char* self = own_name(argc > 0 ? argv[0] : nullptr);
    if (argc != 3) return usage(self);
    if (std::strcmp(argv[2], "--list") == 0) return attach_list();
    char path[ATTACH_PATH_MAX];
    if (!attach_target_path(argv[2], path, sizeof path)) return usage(self);
    char line[ATTACH_PATH_MAX * 2 + 200];
    const int fd = attach_connect(path, ATTACH_CONNECT_TIMEOUT_MS);
    if (fd < 0) {
        std::snprintf(line, sizeof line,
                      "no door is attachable at %s: %s (the door's KESATTACH must name this directory too; "
                      "'%s attach --list' lists the doors there)",
                      path, std::strerror(errno), self);
        host_error_line(line);
        return 1;
    }
    attach_client_begin(fd, path, AttachWant::keys);
    // The terminal is taken only after the welcome; a refusal or a silent door is reported with
    // the sysop's screen left as it was.
    if (!attach_client_await_welcome(ATTACH_WELCOME_TIMEOUT_MS)) {
        attach_client_finish();
        // Not attached: whatever the door said, the command did not do what it was asked.
        attach_client_farewell(line, sizeof line);
        host_error_line(line);
        return 1;
    }
    if (!take_terminal()) {
        // The end is still running here, so the door that has already welcomed this client is sent
        // a detach.
        attach_client_finish();
        std::snprintf(line, sizeof line, "%s attach needs a terminal to show the door's screen on (TERM=%s)", self,
                      getenv("TERM") ? getenv("TERM") : "");
        host_error_line(line);
        return 1;
    }
    attach_client_run();
    attach_client_finish();
    // Closed before the farewell is printed, so the line is not written while the console still
    // holds the terminal.
    local_console_close();
    const int status = attach_client_farewell(line, sizeof line);
    print_line(status == 0 ? STDOUT_FILENO : STDERR_FILENO, line);
    return status;
}

// ---- the list ------------------------------------------------------------------

namespace {

// The order of the list: node sockets by their number, then the rest by name.
bool list_order(const std::string& a, const std::string& b) {
    char na[16], nb[16];
    node_of_path(a.c_str(), na, sizeof na);
    node_of_path(b.c_str(), nb, sizeof nb);
    // When just one of the two names is a node socket, that one comes first.
    if ((na[0] != '\0') != (nb[0] != '\0')) return na[0] != '\0';
    if (na[0] != '\0') {
        const size_t la = std::strlen(na), lb = std::strlen(nb);
        // Fewer digits means a smaller number, so 9 comes before 10, which a plain text comparison
        // would turn round. With equal lengths the text order is the numeric order.
        if (la != lb) return la < lb;
        const int cmp = std::strcmp(na, nb);
        if (cmp != 0) return cmp < 0;
    }
    return a < b;
}

// Asks the door at path for its info frame and writes its line (or why there is none).
void list_one(const char* directory, const std::string& name) {
    char path[ATTACH_PATH_MAX * 2];
    std::snprintf(path, sizeof path, "%s/%s", directory, name.c_str());
    // A line without a door's answer: the node from the socket's name, and why.
    char node[16];
    node_of_path(name.c_str(), node, sizeof node);
    if (node[0] == '\0') std::strcpy(node, "-");
    char line[600];
    const int fd = attach_connect(path, ATTACH_CONNECT_TIMEOUT_MS);
    if (fd < 0) {
        const int error = errno;
        if (error == ECONNREFUSED)
            std::snprintf(line, sizeof line, "%-5s %-8s stale: no door listens on %s", node, "-", name.c_str());
        else
            std::snprintf(line, sizeof line, "%-5s %-8s %s: %s", node, "-", name.c_str(), std::strerror(error));
        return print_line(STDOUT_FILENO, line);
    }
    // Borrows the client's one link, so the doors must be asked one after another, with the link
    // closed before the next is opened.
    AttachLink& link = attach_client.link;
    attach_link_open(link, fd);
    attach_link_queue_hello(link, AttachWant::info);
    const int64_t deadline = now_ms() + ATTACH_INFO_TIMEOUT_MS;
    // Written ahead as the answer for each way out of the loop that has nothing better to say: a
    // failed flush, a close or a wait that ends without a frame.
    std::snprintf(line, sizeof line, "%-5s %-8s no answer on %s", node, "-", name.c_str());
    for (;;) {
        if (attach_link_pending(link) && attach_link_flush(link) == AttachIo::closed) break;
        const AttachIo io = attach_link_receive(link);
        AttachFrame frame{};
        const AttachParse got = attach_link_next(link, &frame);
        if (got == AttachParse::broken) {
            std::snprintf(line, sizeof line, "%-5s %-8s no door's answer on %s", node, "-", name.c_str());
            break;
        }
        if (got == AttachParse::frame) {
            AttachInfo info{};
            std::string_view text;
            if (attach_read_info(frame, &info)) {
                // Hides the outer node on purpose of this one line: the door's own answer is shown
                // here rather than the number from the socket's name. The views need not end in a
                // terminator, hence the printed lengths.
                const std::string_view node = info.node.empty() ? std::string_view("-") : info.node;
                const std::string_view caller = info.caller.empty() ? std::string_view("-") : info.caller;
                std::snprintf(line, sizeof line, "%-5.*s %-8u %-30.*s %-24.*s %3u:%02u%s", static_cast<int>(node.size()),
                              node.data(), info.pid, static_cast<int>(caller.size()), caller.data(),
                              static_cast<int>(info.status.size()), info.status.data(), info.idle_seconds / 60,
                              info.idle_seconds % 60, info.attached ? "  attached" : "");
            } else if (attach_read_text(frame, &text)) {
                std::snprintf(line, sizeof line, "%-5s %-8s refused: %.*s", node, "-", static_cast<int>(text.size()),
                              text.data());
            } else {
                std::snprintf(line, sizeof line, "%-5s %-8s no door's answer on %s", node, "-", name.c_str());
            }
            break;
        }
        // Checked after the parse, so an answer from a door that replies and closes at once is
        // still shown.
        if (io == AttachIo::closed) break;
        const short events = static_cast<short>(POLLIN | (attach_link_pending(link) ? POLLOUT : 0));
        if (!wait_for(link.fd, events, deadline)) break;
    }
    attach_link_close(link);
    print_line(STDOUT_FILENO, line);
}

}  // namespace

int attach_list() {
    char directory[ATTACH_PATH_MAX];
    if (!attach_directory(directory, sizeof directory)) {
        host_error_line("the attach directory (KESATTACH) is too long for a socket's path");
        return 1;
    }
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory)) {
        while (dirent* entry = readdir(dir)) {
            const size_t n = std::strlen(entry->d_name);
            // The length must exceed the suffix, so a file named just ".sock" is left out.
            if (n > 5 && std::strcmp(entry->d_name + n - 5, ".sock") == 0) names.emplace_back(entry->d_name);
        }
        closedir(dir);
    } else if (errno != ENOENT) {
        // A directory that does not exist is no error: it falls through to the empty list and
        // status 0.
        char line[ATTACH_PATH_MAX + 80];
        std::snprintf(line, sizeof line, "cannot read the attach directory %s: %s", directory, std::strerror(errno));
        host_error_line(line);
        return 1;
    }
    if (names.empty()) {
        char line[ATTACH_PATH_MAX + 40];
        std::snprintf(line, sizeof line, "No attachable doors in %s.", directory);
        print_line(STDOUT_FILENO, line);
        return 0;
    }
    std::sort(names.begin(), names.end(), list_order);
    char header[160];
    // The widths match those of the rows in list_one; the 6 of the last column is the idle time's
    // %3u:%02u, where 125 seconds show as "  2:05".
    std::snprintf(header, sizeof header, "%-5s %-8s %-30s %-24s %6s", "Node", "Pid", "Caller", "Status", "Idle");
    print_line(STDOUT_FILENO, header);
    for (const std::string& name : names) {
        // Set by wait_for while a door was being asked; the rest of the doors are then skipped,
        // and the status stays 0.
        if (attach_client.interrupted) break;
        list_one(directory, name);
    }
    return 0;
}
