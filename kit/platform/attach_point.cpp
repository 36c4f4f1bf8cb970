// The attach point of a headless door: the directory and socket, who may connect, the
// connections' hello, info and refusals, the sysop's keys into the keyboard buffer and
// the local screen's changes out to the sysop, all from the idle call.
#include "kit/platform/attach_point.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit/platform/host_notice.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/program_context.h"
#include "kit/platform/runtime.h"

AttachPointState attach_point = [] {
    AttachPointState s{};
    s.listen_fd = -1;
    s.sysop = -1;
    for (AttachConnection& c : s.connections) c.link.fd = -1;
    return s;
}();

namespace {

AttachEvents attach_events = {
    [](AttachInfo*) {},
    [] { return std::string_view(); },
    [](uint32_t) {},
    [](bool) {},
    [] {},
};

AttachPointState& ap = attach_point;

constexpr int64_t NS_PER_MS = 1000000;
constexpr int ACCEPTS_PER_CALL = 8;      // a flood of connections waits in the backlog, a few a pass
constexpr int LISTEN_BACKLOG = 8;
constexpr int MAX_PEER_GROUPS = 256;

void service_connection(int index, short revents);

// ---- the directory and the socket ----

[[gnu::format(printf, 1, 2)]] void not_opened(const char* format, ...);

void not_opened(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    host_notice("Attach point not opened: %s", text);
}

// KESATTACHGROUP: the group whose members may attach beside the door's own user.
void take_group() {
    ap.group_set = false;
    const char* name = program_env("KESATTACHGROUP");
    if (name == nullptr || *name == '\0') return;
    const group* g = getgrnam(name);
    if (g == nullptr) {
        host_notice("KESATTACHGROUP=%s names no group: only the door's own user may attach", name);
        return;
    }
    ap.group_set = true;
    ap.group = static_cast<uint32_t>(g->gr_gid);
}

// The attach directory, made when missing; false (told) when it is not one the door may
// trust with its socket.
bool check_directory(const char* dir) {
    struct stat st;
    if (lstat(dir, &st) != 0) {
        if (errno != ENOENT) {
            not_opened("%s: %s", dir, std::strerror(errno));
            return false;
        }
        const mode_t mode = ap.group_set ? 0750 : 0700;
        if (mkdir(dir, mode) != 0 && errno != EEXIST) {
            not_opened("%s cannot be made: %s", dir, std::strerror(errno));
            return false;
        }
        // The umask may have taken bits the group needs; the group is set before they are given.
        if (ap.group_set && chown(dir, static_cast<uid_t>(-1), static_cast<gid_t>(ap.group)) != 0) {
            not_opened("%s cannot be given its group: %s", dir, std::strerror(errno));
            return false;
        }
        chmod(dir, mode);
        if (lstat(dir, &st) != 0) {
            not_opened("%s: %s", dir, std::strerror(errno));
            return false;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        not_opened("%s is a symbolic link", dir);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        not_opened("%s is not a directory", dir);
        return false;
    }
    if (st.st_uid != geteuid()) {
        not_opened("%s belongs to user %u, not to the door's user %u", dir, static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(geteuid()));
        return false;
    }
    if (st.st_mode & S_IWOTH) {
        not_opened("%s is writable by others", dir);
        return false;
    }
    return true;
}

bool fill_address(sockaddr_un* addr, const char* path) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path, std::strlen(path) + 1);
    return true;
}

enum class Bind { bound, live, failed };

// True when a door answers on the socket at path (a connection is taken there).
bool someone_answers(const sockaddr_un& addr) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const int rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const bool answered = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(probe);
    return answered;
}

// Binds fd to path. A socket file no door answers on is a dead door's and is replaced; one a
// door answers on, or a file that is no socket, is left alone (live).
Bind bind_path(int fd, const char* path) {
    sockaddr_un addr;
    if (!fill_address(&addr, path)) return Bind::failed;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return Bind::bound;
    if (errno != EADDRINUSE) return Bind::failed;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || someone_answers(addr)) return Bind::live;
    unlink(path);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return Bind::bound;
    return errno == EADDRINUSE ? Bind::live : Bind::failed;
}

void remove_own_socket() {
    if (ap.path[0] == '\0') return;
    struct stat st;
    // Only the socket this door made: another door may have taken the name since.
    if (lstat(ap.path, &st) == 0 && S_ISSOCK(st.st_mode) && static_cast<uint64_t>(st.st_ino) == ap.socket_inode)
        unlink(ap.path);
    ap.path[0] = '\0';
}

// ---- connections ----

int64_t now_ns() { return idle_host_ns(); }

void listen_ready(void*, short revents);
void connection_ready(void* ctx, short revents);

// What the idle call watches a connection for: its frames (not while its keys wait for
// room, nor once it is being closed) and, while bytes wait to go, room to send them.
void watch(int index) {
    AttachConnection& c = ap.connections[index];
    if (c.state == AttachSlot::free || c.link.fd < 0) return;
    short events = 0;
    if (c.state == AttachSlot::hello || (c.state == AttachSlot::sysop && !ap.keys_held)) events |= POLLIN;
    if (attach_link_pending(c.link)) events |= POLLOUT;
    idle_add_source(c.link.fd, events, connection_ready, reinterpret_cast<void*>(static_cast<intptr_t>(index)));
}

void stop_holding() {
    ap.keys_held = false;
    ap.resume_due = false;
    ap.held_need = 0;
}

void key_taken();

// Closes one connection; the sysop's detaches, and the call goes on as before.
void drop(int index) {
    AttachConnection& c = ap.connections[index];
    if (c.state == AttachSlot::free) return;
    const bool was_sysop = c.state == AttachSlot::sysop;
    if (c.link.fd >= 0) idle_remove_source(c.link.fd);
    attach_link_close(c.link);
    c.state = AttachSlot::free;
    if (!was_sysop) return;
    ap.sysop = -1;
    if (keyboard.key_taken == key_taken) keyboard.key_taken = nullptr;
    stop_holding();
    attach_events.detached();
}

// Sends what the socket takes now; a socket that failed closes the connection. False then.
bool flush(int index) {
    AttachConnection& c = ap.connections[index];
    if (attach_link_flush(c.link) == AttachIo::closed) {
        drop(index);
        return false;
    }
    if (c.state == AttachSlot::closing && !attach_link_pending(c.link)) {
        drop(index);
        return false;
    }
    watch(index);
    return true;
}

// The connection's last frame: it is closed once the frame has gone (or its time is up).
void close_after(int index, AttachKind kind, std::string_view text) {
    AttachConnection& c = ap.connections[index];
    attach_link_queue_text(c.link, kind, text);
    c.state = AttachSlot::closing;
    c.deadline_ns = now_ns() + ATTACH_CLOSING_MS * NS_PER_MS;
    flush(index);
}

// "node N" or, without a node number, "the door with process id P".
void door_name(char* out, size_t room) {
    if (ap.node[0] != '\0') std::snprintf(out, room, "node %.7s", ap.node);
    else std::snprintf(out, room, "the door with process id %d", static_cast<int>(getpid()));
}

void answer_info(int index) {
    AttachInfo info{};
    info.idle_seconds = UINT32_MAX;
    attach_events.describe(&info);
    info.node = ap.node;
    info.pid = static_cast<uint32_t>(getpid());
    info.attached = ap.sysop >= 0;
    if (info.idle_seconds == UINT32_MAX)
        info.idle_seconds = static_cast<uint32_t>((now_ns() - ap.opened_ns) / (1000 * NS_PER_MS));
    attach_link_queue_info(ap.connections[index].link, info);
    AttachConnection& c = ap.connections[index];
    c.state = AttachSlot::closing;
    c.deadline_ns = now_ns() + ATTACH_CLOSING_MS * NS_PER_MS;
    flush(index);
}

// The whole screen as it is now, after the welcome: the sysop's end starts from nothing.
void attach_sysop(int index, AttachWant role) {
    AttachConnection& c = ap.connections[index];
    if (!video.initialised) video_init();
    c.state = AttachSlot::sysop;
    ap.sysop = index;
    ap.role = role;
    stop_holding();
    char name[48], description[ATTACH_MAX_TEXT];
    door_name(name, sizeof name);
    const std::string_view program = attach_events.program();
    std::snprintf(description, sizeof description, "%s: %.*s", name, static_cast<int>(program.size()), program.data());
    attach_link_queue_welcome(c.link, video.rows, role, description);
    attach_link_queue_rows(c.link, 0, video.rows, &video.cells[0][0]);
    attach_link_queue_cursor(c.link, video.cursor_col, video.cursor_row);
    std::memcpy(ap.shadow, video.cells, sizeof ap.shadow);
    ap.shadow_col = video.cursor_col;
    ap.shadow_row = video.cursor_row;
    ap.seen_generation = video.generation;
    ap.seen_bells = video.bells;   // bells rung before the sysop came are not rung again
    ap.last_send_ns = now_ns();
    attach_events.attached(role == AttachWant::keys);
    flush(index);
}

void answer_hello(int index, const AttachFrame& frame) {
    uint8_t version = 0;
    AttachWant want = AttachWant::info;
    if (!attach_read_hello(frame, &version, &want)) return drop(index);
    if (version != ATTACH_PROTOCOL_VERSION) {
        char text[80];
        std::snprintf(text, sizeof text, "this door speaks attach protocol version %u, not %u",
                      static_cast<unsigned>(ATTACH_PROTOCOL_VERSION), static_cast<unsigned>(version));
        return close_after(index, AttachKind::refused, text);
    }
    if (want == AttachWant::info) return answer_info(index);
    if (ap.sysop >= 0) {
        char name[48], text[80];
        door_name(name, sizeof name);
        std::snprintf(text, sizeof text, "another sysop is attached to %s", name);
        return close_after(index, AttachKind::refused, text);
    }
    attach_sysop(index, want);
}

void key_taken() {
    if (!ap.keys_held || keyboard_room() < static_cast<int>(ap.held_need)) return;
    // Taken in the idle call, not here in the middle of the door's key read.
    keyboard.key_taken = nullptr;
    ap.keys_held = false;
    ap.resume_due = true;
}

// The keys frame at the head of the input does not fit in the keyboard buffer yet: the
// socket is left unread until the door has taken enough keys.
void hold_keys(int index, size_t need) {
    ap.keys_held = true;
    ap.held_need = need;
    if (keyboard.key_taken == nullptr) keyboard.key_taken = key_taken;
    watch(index);
}

// The sysop's frames received so far: keys into the keyboard buffer, a detach. Anything
// else breaks the link. False when the connection was closed.
bool take_sysop_frames(int index) {
    AttachConnection& c = ap.connections[index];
    for (;;) {
        AttachFrame frame;
        const AttachParse parsed = attach_link_peek(c.link, &frame);
        if (parsed == AttachParse::need_more) return true;
        if (parsed == AttachParse::broken) {
            drop(index);
            return false;
        }
        if (frame.kind == AttachKind::detach && frame.length == 0) {
            drop(index);
            return false;
        }
        uint16_t keys[ATTACH_MAX_KEYS];
        size_t count = 0;
        if (!attach_read_keys(frame, keys, ATTACH_MAX_KEYS, &count)) {
            drop(index);
            return false;
        }
        if (ap.role == AttachWant::keys && static_cast<size_t>(keyboard_room()) < count) {
            hold_keys(index, count);
            return true;
        }
        attach_link_next(c.link, &frame);
        if (ap.role != AttachWant::keys) continue;   // a watching sysop's keys go nowhere
        for (size_t i = 0; i < count; ++i) keyboard_push(keys[i]);
    }
}

// A connection not yet sorted out: its hello, nothing before it.
void take_hello(int index) {
    AttachConnection& c = ap.connections[index];
    AttachFrame frame;
    const AttachParse parsed = attach_link_next(c.link, &frame);
    if (parsed == AttachParse::need_more) return;
    if (parsed == AttachParse::broken || frame.kind != AttachKind::hello) return drop(index);
    answer_hello(index, frame);
    // A new sysop's keys may have come with the hello.
    if (c.state == AttachSlot::sysop) take_sysop_frames(index);
}

void service_connection(int index, short revents) {
    AttachConnection& c = ap.connections[index];
    if (c.state == AttachSlot::free) return;
    if (attach_link_pending(c.link) && !flush(index)) return;
    if (c.state == AttachSlot::closing) return;
    if (c.state == AttachSlot::sysop && ap.keys_held) {
        // Its socket is not read; an end that hung up meanwhile is seen once keys are taken.
        if (revents & (POLLHUP | POLLERR)) idle_remove_source(c.link.fd);
        return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    const AttachIo io = attach_link_receive(c.link);
    if (c.state == AttachSlot::hello) take_hello(index);
    if (c.state == AttachSlot::sysop && !take_sysop_frames(index)) return;
    // An answered or refused end is closed once its frame has gone, whether or not it hung up.
    if (c.state == AttachSlot::free || c.state == AttachSlot::closing) return;
    // Frames that came before the end were taken above; now the end itself. A sysop whose
    // keys wait for room keeps its connection until they are in.
    if (io == AttachIo::closed && !(c.state == AttachSlot::sysop && ap.keys_held)) return drop(index);
    watch(index);
}

void connection_ready(void* ctx, short revents) {
    service_connection(static_cast<int>(reinterpret_cast<intptr_t>(ctx)), revents);
}

// The peer may attach: the door's own user, or one of KESATTACHGROUP's members.
bool peer_allowed(uid_t uid, gid_t gid) {
    if (uid == geteuid()) return true;
    if (!ap.group_set) return false;
    const gid_t group = static_cast<gid_t>(ap.group);
    if (gid == group) return true;
    const passwd* pw = getpwuid(uid);
    if (pw == nullptr) return false;
    gid_t groups[MAX_PEER_GROUPS];
    int count = MAX_PEER_GROUPS;
    getgrouplist(pw->pw_name, pw->pw_gid, groups, &count);
    if (count > MAX_PEER_GROUPS) count = MAX_PEER_GROUPS;
    for (int i = 0; i < count; ++i)
        if (groups[i] == group) return true;
    return false;
}

// With no slot for it, a connection is told so in one frame, as far as its socket takes it.
void refuse_at_once(int fd, std::string_view text) {
    uint8_t frame[ATTACH_HEADER_SIZE + ATTACH_MAX_TEXT];
    const size_t n = attach_encode_frame(frame, sizeof frame, AttachKind::refused,
                                         reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (n > 0) send(fd, frame, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

void listen_ready(void*, short) {
    for (int i = 0; i < ACCEPTS_PER_CALL; ++i) {
        const int fd = accept4(ap.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        attach_point_take(fd);
    }
}

// When the idle call must be back: a connection's time running out, keys that have room
// now, the screen's next update. Nobody connected: never.
int64_t attach_point_due() {
    int64_t due = IDLE_NEVER;
    for (const AttachConnection& c : ap.connections)
        if ((c.state == AttachSlot::hello || c.state == AttachSlot::closing) && c.deadline_ns < due)
            due = c.deadline_ns;
    if (ap.sysop < 0) return due;
    if (ap.resume_due) return 0;
    const AttachLink& link = ap.connections[ap.sysop].link;
    // While bytes wait for the socket, POLLOUT wakes the door, not the clock.
    if (!attach_link_pending(link) && (video.generation != ap.seen_generation || video.bells != ap.seen_bells)) {
        const int64_t next = ap.last_send_ns + ATTACH_SEND_INTERVAL_MS * NS_PER_MS;
        if (next < due) due = next;
    }
    return due;
}

// The screen's changes since the sysop's end was last brought up to date, if there is room
// for them: the rows that differ from what it has, grouped, the cursor, the bells.
void send_changes() {
    if (ap.sysop < 0) return;
    const int index = ap.sysop;
    AttachLink& link = ap.connections[index].link;
    if (attach_link_pending(link)) return;   // it has not taken the last one: this is owed
    if (video.generation == ap.seen_generation && video.bells == ap.seen_bells) return;
    const uint32_t generation = video.generation;
    bool complete = true;
    const uint8_t rows = video.rows;
    for (uint8_t row = 0; row < rows && complete;) {
        if (std::memcmp(ap.shadow[row], video.cells[row], sizeof ap.shadow[row]) == 0) {
            ++row;
            continue;
        }
        uint8_t end = row;
        while (end < rows && std::memcmp(ap.shadow[end], video.cells[end], sizeof ap.shadow[end]) != 0) ++end;
        if (!attach_link_queue_rows(link, row, static_cast<uint8_t>(end - row), &video.cells[row][0])) {
            complete = false;
            break;
        }
        std::memcpy(ap.shadow[row], video.cells[row], sizeof ap.shadow[row] * (end - row));
        row = end;
    }
    if (complete && (video.cursor_col != ap.shadow_col || video.cursor_row != ap.shadow_row)) {
        if (attach_link_queue_cursor(link, video.cursor_col, video.cursor_row)) {
            ap.shadow_col = video.cursor_col;
            ap.shadow_row = video.cursor_row;
        } else {
            complete = false;
        }
    }
    while (complete && video.bells != ap.seen_bells) {
        const uint32_t owed = video.bells - ap.seen_bells;
        const uint8_t n = static_cast<uint8_t>(owed > 255 ? 255 : owed);
        if (!attach_link_queue_bell(link, n)) {
            complete = false;
            break;
        }
        ap.seen_bells += n;
    }
    if (complete) ap.seen_generation = generation;
    ap.last_send_ns = now_ns();
    ++ap.updates_sent;
    flush(index);
}

// The idle call asks when the attach point needs it and lets it do its work; the end
// removes the socket.
void register_hooks() {
    if (ap.hooks_registered) return;
    ap.hooks_registered = true;
    idle_add_due_hook(attach_point_due);
    idle_add_safe_point(attach_point_service);
    runtime_add_cleanup(attach_point_close);
}

}  // namespace

// As kit/util/events.h's register_handler, which this floor cannot include.
template <class Handler>
void take_handler(Handler& slot, Handler handler) {
    if (handler != nullptr) slot = handler;
}

void attach_point_register_events(const AttachEvents& handlers) {
    take_handler(attach_events.describe, handlers.describe);
    take_handler(attach_events.program, handlers.program);
    take_handler(attach_events.refused, handlers.refused);
    take_handler(attach_events.attached, handlers.attached);
    take_handler(attach_events.detached, handlers.detached);
}

bool attach_point_start(std::string_view node) {
    if (ap.open || !host_headless()) return false;
    if (node.size() >= sizeof ap.node) node = {};
    for (char ch : node)
        if (ch < '0' || ch > '9') node = {};
    std::memcpy(ap.node, node.data(), node.size());
    ap.node[node.size()] = '\0';

    char dir[ATTACH_PATH_MAX];
    if (!attach_directory(dir, sizeof dir)) {
        not_opened("the attach directory's name is too long for a socket's path");
        return false;
    }
    take_group();
    if (!check_directory(dir)) return false;

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        not_opened("no socket: %s", std::strerror(errno));
        return false;
    }
    char path[ATTACH_PATH_MAX];
    Bind bound = Bind::failed;
    // The node's own name first; taken by a live door (of another BBS on this directory),
    // the door's process id.
    if (ap.node[0] != '\0' && attach_socket_path(path, sizeof path, ap.node, getpid())) bound = bind_path(fd, path);
    if (bound != Bind::bound && attach_socket_path(path, sizeof path, "", getpid())) bound = bind_path(fd, path);
    if (bound != Bind::bound) {
        not_opened("%s cannot be bound: %s", path, bound == Bind::live ? "in use" : std::strerror(errno));
        close(fd);
        return false;
    }
    chmod(path, ap.group_set ? 0660 : 0600);
    if (listen(fd, LISTEN_BACKLOG) != 0) {
        not_opened("%s cannot listen: %s", path, std::strerror(errno));
        unlink(path);
        close(fd);
        return false;
    }
    struct stat st;
    ap.socket_inode = lstat(path, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
    std::memcpy(ap.path, path, sizeof ap.path);
    ap.listen_fd = fd;
    ap.opened_ns = now_ns();
    ap.sysop = -1;
    ap.open = true;
    idle_add_source(fd, POLLIN, listen_ready, nullptr);
    register_hooks();
    return true;
}

void attach_point_take(int fd) {
    register_hooks();
    int index = -1;
    for (int i = 0; i < ATTACH_CONNECTIONS && index < 0; ++i)
        if (ap.connections[i].state == AttachSlot::free) index = i;
    if (index < 0) return refuse_at_once(fd, "too many connections to this door's attach point; try again");
    AttachConnection& c = ap.connections[index];
    attach_link_open(c.link, fd);
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || !peer_allowed(peer.uid, peer.gid)) {
        c.state = AttachSlot::closing;
        char text[80];
        std::snprintf(text, sizeof text, "user %u may not attach to this door", static_cast<unsigned>(peer.uid));
        attach_events.refused(static_cast<uint32_t>(peer.uid));
        return close_after(index, AttachKind::refused, text);
    }
    c.state = AttachSlot::hello;
    c.deadline_ns = now_ns() + ATTACH_HELLO_TIMEOUT_MS * NS_PER_MS;
    watch(index);
}

void attach_point_service() {
    const int64_t now = now_ns();
    for (int i = 0; i < ATTACH_CONNECTIONS; ++i) {
        AttachConnection& c = ap.connections[i];
        if ((c.state == AttachSlot::hello || c.state == AttachSlot::closing) && now >= c.deadline_ns) drop(i);
    }
    if (ap.sysop < 0) return;
    if (ap.resume_due) {
        ap.resume_due = false;
        const int index = ap.sysop;
        // The frames already received first, then the socket is read again.
        if (take_sysop_frames(index) && ap.sysop == index && !ap.keys_held)
            service_connection(index, POLLIN);
        if (ap.sysop < 0) return;
    }
    if (now >= ap.last_send_ns + ATTACH_SEND_INTERVAL_MS * NS_PER_MS) send_changes();
}

void attach_point_screen_written() {
    if (ap.sysop < 0 || video.generation == ap.seen_generation) return;
    if (now_ns() >= ap.last_send_ns + ATTACH_SEND_INTERVAL_MS * NS_PER_MS) send_changes();
}

void attach_point_flush_screen() { send_changes(); }

bool attach_point_keys_attached() { return ap.sysop >= 0 && ap.role == AttachWant::keys; }

bool attach_point_attached() { return ap.sysop >= 0; }

void attach_point_close() {
    if (ap.sysop >= 0) {
        AttachLink& link = ap.connections[ap.sysop].link;
        const uint16_t code = runtime_exit_code();
        char text[64];
        if (code == 0) std::snprintf(text, sizeof text, "the door has ended");
        else std::snprintf(text, sizeof text, "the door has ended (exit code %u)", static_cast<unsigned>(code));
        // Behind a screen it has not taken yet, when there is room; its end closes anyway.
        attach_link_queue_text(link, AttachKind::goodbye, text);
        attach_link_flush(link);
    }
    for (int i = 0; i < ATTACH_CONNECTIONS; ++i) drop(i);
    if (ap.listen_fd >= 0) {
        idle_remove_source(ap.listen_fd);
        close(ap.listen_fd);
        ap.listen_fd = -1;
    }
    remove_own_socket();
    ap.open = false;
}
