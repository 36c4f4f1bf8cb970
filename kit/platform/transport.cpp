// The lines behind the COM ports: the common buffered layer (pacing, the
// carrier fault, idle watching) and one set of operations per kind.
#include "kit/platform/transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kit/platform/dos_clock.h"
#include "kit/platform/faults.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/program_context.h"
#include "kit/platform/runtime.h"
#include "kit/platform/telnet.h"

TransportState transport_state;

namespace {

// Moves the bytes not yet taken (count of them from start) to the front of buf, so the free
// room follows them.
void compact(uint8_t* buf, int32_t& start, int32_t count) {
    if (start == 0) return;
    std::memmove(buf, buf + start, static_cast<size_t>(count));
    start = 0;
}

// Appends as much of data as fits in a buffer of `capacity` whose bytes not yet taken are
// count of them from start; returns how many were taken.
int32_t append_compacted(uint8_t* buf, int32_t capacity, int32_t& start, int32_t& count, const uint8_t* data,
                         int32_t n) {
    compact(buf, start, count);
    const int32_t room = capacity - count;
    const int32_t take = n < room ? n : room;
    std::memcpy(buf + count, data, static_cast<size_t>(take));
    count += take;
    return take;
}

constexpr int64_t PUMP_INTERVAL_NS = 1000000;   // port accesses reach the host at most this often
constexpr int32_t PUMP_CLOCK_EVERY = 256;       // in a run of port accesses, the clock is read at every 256th
constexpr int HANGUP_FLUSH_MS = 2000;           // host time a hang-up or the program's end waits for output to leave
constexpr int64_t PACE_UNIT = 10000;            // credit units per byte: 10 bits, credit grows by baud per ms
constexpr int64_t MODEM_LOOK_NS = 1000000000;   // an idle door looks at a modem line's DCD and CTS this often
constexpr uint32_t MEMORY_LOOK_MS = 25;         // door ms an idle door sleeps at most while an in-memory line is open

int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Transport* line_of(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return nullptr;
    return &transport_state.lines[com - 1];
}

MemoryLine* memory_of(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return nullptr;
    return &transport_state.memory[com - 1];
}

// What a device reads of the line may have changed: a new value for its moves.
void line_moved(const Transport* t) {
    transport_state.line_moves[t - transport_state.lines] = ++transport_state.move_clock;
}

// Takes the kind's carrier and CTS as they are now; a change is a move of the line.
void read_modem_lines(Transport* t) {
    const bool carrier = t->ops->carrier(t);
    const bool cts = t->ops->cts(t);
    if (carrier != t->carrier_seen || cts != t->cts_seen) line_moved(t);
    t->carrier_seen = carrier;
    t->cts_seen = cts;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Parses a whole decimal number of at most 9 digits; false for anything else.
bool parse_number(const char* text, int32_t* out) {
    if (text == nullptr || *text == '\0') return false;
    int32_t value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || ++digits > 9) return false;
        value = value * 10 + (*p - '0');
    }
    *out = value;
    return true;
}

bool is_socket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Makes an inherited descriptor non-blocking, keeping its flags to put back.
void make_nonblocking(int fd, int* saved) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return;
    *saved = flags;
    if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Takes an inherited descriptor for both directions of the line.
bool take_descriptor(Transport* t, int fd_in, int fd_out, const char* what) {
    if (fcntl(fd_in, F_GETFD) < 0 || fcntl(fd_out, F_GETFD) < 0) {
        host_notice("COM%d: %s is not an open descriptor", t->com, what);
        return false;
    }
    t->fd_in = fd_in;
    t->fd_out = fd_out;
    t->socket_io = is_socket(fd_in) && is_socket(fd_out);
    if (!t->socket_io) {
        make_nonblocking(fd_in, &t->saved_flags_in);
        if (fd_out != fd_in) make_nonblocking(fd_out, &t->saved_flags_out);
    }
    return true;
}

// --- Descriptor kinds: stdio, tty, fd, and the telnet sockets ---

int32_t fd_read(Transport* t, uint8_t* buf, int32_t max) {
    const ssize_t n = t->socket_io ? recv(t->fd_in, buf, static_cast<size_t>(max), MSG_DONTWAIT)
                                   : read(t->fd_in, buf, static_cast<size_t>(max));
    if (n > 0) return static_cast<int32_t>(n);
    if (n < 0 && would_block(errno)) return 0;
    return -1;  // end of file, a pty whose other side closed (EIO), a reset connection
}

int32_t fd_write(Transport* t, const uint8_t* buf, int32_t n) {
    const ssize_t w = t->socket_io ? send(t->fd_out, buf, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : write(t->fd_out, buf, static_cast<size_t>(n));
    if (w >= 0) return static_cast<int32_t>(w);
    if (would_block(errno)) return 0;
    return -1;
}

bool always_true(Transport*) { return true; }

// A line without modem lines hangs up when DTR drops: a socket is shut down;
// stdio and other inherited descriptors are pointed at /dev/null, so the far
// end sees the end of its stream while descriptors 0 and 1 stay taken; a pty
// we opened is closed.
void hang_up_descriptors(Transport* t) {
    if (t->socket_io) {
        shutdown(t->fd_in, SHUT_RDWR);
        if (t->fd_out != t->fd_in) shutdown(t->fd_out, SHUT_RDWR);
    } else if (t->owns_fds) {
        close(t->fd_in);
        if (t->fd_out != t->fd_in) close(t->fd_out);
        t->fd_in = t->fd_out = -1;
    } else {
        const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0) {
            dup2(null_fd, t->fd_in);
            if (t->fd_out != t->fd_in) dup2(null_fd, t->fd_out);
            close(null_fd);
        }
    }
    t->hung_up = true;
    line_moved(t);
}

void fd_set_dtr(Transport* t, bool on) {
    if (!on) hang_up_descriptors(t);
}

void fd_close(Transport* t) {
    if (t->owns_fds) {
        if (t->fd_in >= 0) close(t->fd_in);
        if (t->fd_out >= 0 && t->fd_out != t->fd_in) close(t->fd_out);
    }
}

bool stdio_open(Transport* t, const char*) { return take_descriptor(t, 0, 1, "standard input or output"); }

bool fd_open(Transport* t, const char* arg) {
    int32_t fd = -1;
    if (!parse_number(arg, &fd)) {
        host_notice("COM%d: \"%s\" is not a descriptor number", t->com, arg);
        return false;
    }
    return take_descriptor(t, fd, fd, arg);
}

bool telnet_fd_open(Transport* t, const char* arg) {
    if (!fd_open(t, arg)) return false;
    t->telnet = true;
    return true;
}

// Splits "HOST:PORT" at its last colon ("[::1]:23" keeps the brackets off).
bool split_host_port(const char* arg, char* host, size_t host_size, const char** port) {
    const char* colon = std::strrchr(arg, ':');
    if (colon == nullptr || colon[1] == '\0') return false;
    const char* start = arg;
    const char* end = colon;
    if (*start == '[' && end > start && end[-1] == ']') {
        ++start;
        --end;
    }
    const size_t len = static_cast<size_t>(end - start);
    if (len >= host_size) return false;
    std::memcpy(host, start, len);
    host[len] = '\0';
    *port = colon + 1;
    return true;
}

// Opens a listening or connected TCP socket for HOST:PORT; -1 with the reason as a host notice.
int tcp_socket(Transport* t, const char* arg, bool listening) {
    char host[256];
    const char* port = nullptr;
    if (!split_host_port(arg, host, sizeof host, &port)) {
        host_notice("COM%d: \"%s\" is not HOST:PORT", t->com, arg);
        return -1;
    }
    struct addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = listening ? AI_PASSIVE : 0;
    struct addrinfo* found = nullptr;
    const int rc = getaddrinfo(host[0] ? host : nullptr, port, &hints, &found);
    if (rc != 0) {
        host_notice("COM%d: %s: %s", t->com, arg, gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    for (struct addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        bool ok;
        if (listening) {
            const int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            ok = bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 1) == 0;
        } else {
            ok = connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        }
        if (!ok) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) host_notice("COM%d: %s: %s", t->com, arg, std::strerror(errno));
    return fd;
}

void use_socket(Transport* t, int fd) {
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    t->fd_in = t->fd_out = fd;
    t->socket_io = true;
    t->owns_fds = true;
    t->telnet = true;
}

// Waits for one caller. The wait sleeps in poll() and gives up when the door
// is told to end (SIGHUP, SIGTERM); Ctrl-Break is left for the idle call.
bool telnet_listen_open(Transport* t, const char* arg) {
    const int listen_fd = tcp_socket(t, arg, true);
    if (listen_fd < 0) return false;
    host_notice("COM%d: waiting for a telnet caller on %s", t->com, arg);
    int fd = -1;
    while (fd < 0 && !host_hangup_requested()) {
        struct pollfd fds[2] = {{listen_fd, POLLIN, 0}, {interrupts_wake_fd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        if (poll(fds, count, 1000) > 0 && (fds[0].revents & POLLIN)) fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listen_fd);
    if (fd < 0) return false;
    use_socket(t, fd);
    return true;
}

bool telnet_connect_open(Transport* t, const char* arg) {
    const int fd = tcp_socket(t, arg, false);
    if (fd < 0) return false;
    use_socket(t, fd);
    return true;
}

// A tty in raw mode. CLOCAL keeps the kernel from hanging the line up on us
// (the door reads DCD itself), and HUPCL is cleared so closing it does not
// drop DTR: a door hands the caller back to the BBS with the line up.
bool tty_open(Transport* t, const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        host_notice("COM%d: %s: %s", t->com, path, std::strerror(errno));
        return false;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        t->saved_termios = tio;
        t->termios_saved = true;
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(HUPCL | CRTSCTS);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &tio);
    }
    int lines = 0;
    t->modem_lines = ioctl(fd, TIOCMGET, &lines) == 0;
    t->fd_in = t->fd_out = fd;
    t->owns_fds = true;
    return true;
}

int tty_modem_bits(Transport* t) {
    int lines = 0;
    if (t->fd_in < 0 || ioctl(t->fd_in, TIOCMGET, &lines) != 0) return 0;
    return lines;
}

bool tty_carrier(Transport* t) { return !t->modem_lines || (tty_modem_bits(t) & TIOCM_CD) != 0; }

bool tty_cts(Transport* t) { return !t->modem_lines || (tty_modem_bits(t) & TIOCM_CTS) != 0; }

// A modem line drops or raises DTR; a pty has none, so DTR low hangs it up.
void tty_set_dtr(Transport* t, bool on) {
    if (!t->modem_lines) {
        if (!on) hang_up_descriptors(t);
        return;
    }
    const int bit = TIOCM_DTR;
    ioctl(t->fd_in, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void tty_close(Transport* t) {
    if (t->termios_saved && t->fd_in >= 0) tcsetattr(t->fd_in, TCSANOW, &t->saved_termios);
    fd_close(t);
}

// --- The in-memory far end ---

bool memory_open(Transport*, const char*) { return true; }

int32_t memory_read(Transport* t, uint8_t* buf, int32_t max) {
    MemoryLine* m = memory_of(t->com);
    const int32_t n = m->to_door_count < max ? m->to_door_count : max;
    std::memcpy(buf, m->to_door + m->to_door_start, static_cast<size_t>(n));
    m->to_door_start += n;
    m->to_door_count -= n;
    if (m->to_door_count == 0) m->to_door_start = 0;
    return n;
}

int32_t memory_write(Transport* t, const uint8_t* buf, int32_t n) {
    MemoryLine* m = memory_of(t->com);
    if (m->stalled) return 0;
    const int32_t room = MEMORY_LINE_SIZE - m->sent_count;
    const int32_t take = n < room ? n : room;
    std::memcpy(m->sent + m->sent_count, buf, static_cast<size_t>(take));
    m->sent_count += take;
    return take;
}

bool memory_carrier(Transport* t) { return memory_of(t->com)->carrier; }

bool memory_cts(Transport* t) { return memory_of(t->com)->cts; }

void memory_set_dtr(Transport* t, bool on) {
    MemoryLine* m = memory_of(t->com);
    if (on) return;
    ++m->dtr_drops;
    if (m->hangup_on_dtr) m->carrier = false;
}

void memory_close(Transport*) {}

const TransportOps STDIO_OPS = {stdio_open, fd_read, fd_write, always_true, fd_set_dtr, always_true, fd_close};
const TransportOps TTY_OPS = {tty_open, fd_read, fd_write, tty_carrier, tty_set_dtr, tty_cts, tty_close};
const TransportOps FD_OPS = {fd_open, fd_read, fd_write, always_true, fd_set_dtr, always_true, fd_close};
const TransportOps TELNET_FD_OPS = {telnet_fd_open, fd_read, fd_write, always_true, fd_set_dtr, always_true, fd_close};
const TransportOps TELNET_LISTEN_OPS = {telnet_listen_open, fd_read, fd_write, always_true,
                                        fd_set_dtr, always_true, fd_close};
const TransportOps TELNET_CONNECT_OPS = {telnet_connect_open, fd_read, fd_write, always_true,
                                         fd_set_dtr, always_true, fd_close};
const TransportOps MEMORY_OPS = {memory_open, memory_read, memory_write, memory_carrier,
                                 memory_set_dtr, memory_cts, memory_close};

struct KindName {
    const char* prefix;        // the KESCOMn text up to and including its colon (or the whole word)
    TransportKind kind;        // what it names
    const TransportOps* ops;   // its operations
};

const KindName KIND_NAMES[] = {
    {"stdio", TransportKind::stdio, &STDIO_OPS},
    {"tty:", TransportKind::tty, &TTY_OPS},
    {"fd:", TransportKind::fd, &FD_OPS},
    {"telnet-fd:", TransportKind::telnet_fd, &TELNET_FD_OPS},
    {"telnet-listen:", TransportKind::telnet_listen, &TELNET_LISTEN_OPS},
    {"telnet-connect:", TransportKind::telnet_connect, &TELNET_CONNECT_OPS},
};

// --- The common layer ---

void set_watch(int fd, short events, Transport* t);

void on_ready(void* ctx, short revents) {
    Transport* t = static_cast<Transport*>(ctx);
    if (t->ops == nullptr || t->hung_up) return;
    if ((revents & (POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
        t->hung_up = true;
        line_moved(t);
        idle_remove_source(t->fd_in);
        if (t->fd_out != t->fd_in) idle_remove_source(t->fd_out);
        return;
    }
    transport_pump(t->com);
}

void set_watch(int fd, short events, Transport* t) {
    if (fd < 0) return;
    if (events == 0)
        idle_remove_source(fd);
    else
        idle_add_source(fd, events, on_ready, t);
}

// Tells the idle call what to wait for: input while there is room for it,
// output while bytes wait in out_buf. So the idle call that follows a write
// hands the bytes to the host at once (a key's echo leaves now, not when the
// wait times out), and after a write that would have blocked it sleeps until
// there is room. A hung-up line is not watched.
void refresh_watch(Transport* t) {
    if (t->kind == TransportKind::memory || t->ops == nullptr) return;
    t->out_watched = false;
    if (t->hung_up) {
        if (t->fd_in >= 0) idle_remove_source(t->fd_in);
        if (t->fd_out >= 0 && t->fd_out != t->fd_in) idle_remove_source(t->fd_out);
        return;
    }
    const short in_events = t->in_count < TRANSPORT_BUFFER_SIZE ? POLLIN : 0;
    const short out_events = t->want_write || t->out_count > 0 ? POLLOUT : 0;
    t->out_watched = out_events != 0;
    if (t->fd_out == t->fd_in) {
        set_watch(t->fd_in, static_cast<short>(in_events | out_events), t);
    } else {
        set_watch(t->fd_in, in_events, t);
        set_watch(t->fd_out, out_events, t);
    }
}

// Bytes were just buffered for the host: the idle call is to wake for them.
void watch_output(Transport* t) {
    if (!t->out_watched && t->out_count > 0 && t->kind != TransportKind::memory) refresh_watch(t);
}

void mark_hung_up(Transport* t) {
    t->hung_up = true;
    line_moved(t);
    refresh_watch(t);
}

// One write of what is buffered for the host.
void flush_once(Transport* t) {
    if (t->ops == nullptr || t->hung_up || t->out_count == 0) return;
    const int32_t n = t->ops->write(t, t->out_buf, t->out_count);
    if (n < 0) {
        // The far end is gone: what was waiting for it is lost with it.
        t->out_count = 0;
        mark_hung_up(t);
        return;
    }
    if (n > 0) {
        std::memmove(t->out_buf, t->out_buf + n, static_cast<size_t>(t->out_count - n));
        t->out_count -= n;
    }
    const bool blocked = t->out_count > 0;
    if (blocked != t->want_write || (!blocked && t->out_watched)) {
        t->want_write = blocked;
        refresh_watch(t);
    }
}

// Writes what is buffered, waiting in poll() for at most HANGUP_FLUSH_MS: used
// before a hang-up and at the program's end, so the last words reach the caller.
void flush_bounded(Transport* t) {
    const int64_t deadline = monotonic_ns() + static_cast<int64_t>(HANGUP_FLUSH_MS) * 1000000;
    while (t->ops != nullptr && !t->hung_up && t->out_count > 0) {
        flush_once(t);
        if (t->out_count == 0 || t->hung_up || t->kind == TransportKind::memory) break;
        const int64_t left_ms = (deadline - monotonic_ns()) / 1000000;
        if (left_ms <= 0) break;
        struct pollfd pfd = {t->fd_out, POLLOUT, 0};
        if (poll(&pfd, 1, static_cast<int>(left_ms)) <= 0) break;
    }
}

void hang_up(Transport* t) {
    flush_bounded(t);
    if (t->ops != nullptr && !t->hung_up) {
        if (t->kind == TransportKind::memory) {
            t->hung_up = true;
            line_moved(t);
        } else {
            hang_up_descriptors(t);
        }
    }
    t->hangup_after_flush = false;
    refresh_watch(t);
}

void refresh_credit(Transport* t) {
    if (t->baud == 0) return;
    const uint32_t now = clock_door_ms();
    uint32_t elapsed = now - t->pace_ms;
    t->pace_ms = now;
    if (elapsed > 10000) elapsed = 10000;
    // At most about 20 ms of line time (16 bytes at least) builds up while a
    // direction is quiet, so a burst after a pause is still paced.
    int64_t cap = static_cast<int64_t>(t->baud) / 500;
    if (cap < 16) cap = 16;
    cap *= PACE_UNIT;
    const int64_t add = static_cast<int64_t>(elapsed) * t->baud;
    t->tx_credit = t->tx_credit + add > cap ? cap : t->tx_credit + add;
    t->rx_credit = t->rx_credit + add > cap ? cap : t->rx_credit + add;
}

int32_t paced(Transport* t, int64_t credit, int32_t n) {
    if (t->baud == 0) return n;
    const int64_t bytes = credit / PACE_UNIT;
    return bytes < n ? static_cast<int32_t>(bytes) : n;
}

// When a direction whose bytes the pacing held back has a byte's credit (host ns; `now`
// when it has it already, and then the hold is over: the device tries again at this idle
// call's safe points, and a new hold is marked afresh).
int64_t pace_due(Transport* t, int64_t* credit, bool* held, int64_t now) {
    if (!*held) return IDLE_NEVER;
    uint32_t elapsed = clock_door_ms() - t->pace_ms;
    if (elapsed > 10000) elapsed = 10000;
    const int64_t need = PACE_UNIT - *credit - static_cast<int64_t>(elapsed) * t->baud;
    if (need <= 0) {
        *held = false;
        return now;
    }
    const int64_t door_ms = (need + t->baud - 1) / t->baud;
    return now + clock_host_wait_ns(static_cast<uint32_t>(door_ms));
}

void exit_cleanup() {
    for (int com = 1; com <= TRANSPORT_LINES; ++com) {
        Transport* t = line_of(com);
        if (t->ops == nullptr) continue;
        flush_bounded(t);
        if (t->saved_flags_in >= 0 && t->fd_in >= 0) fcntl(t->fd_in, F_SETFL, t->saved_flags_in);
        if (t->saved_flags_out >= 0 && t->fd_out >= 0) fcntl(t->fd_out, F_SETFL, t->saved_flags_out);
        if (t->termios_saved && t->fd_in >= 0) tcsetattr(t->fd_in, TCSANOW, &t->saved_termios);
    }
}

void flush_safe_point() {
    // The next port access reads the clock again: accesses far apart still pump on time.
    for (Transport& t : transport_state.lines) t.accesses_unclocked = 0;
    transport_flush_all();
    // A modem line's DCD and CTS change without its descriptor telling: look now and then.
    const int64_t now = monotonic_ns();
    for (Transport& t : transport_state.lines) {
        if (t.ops == nullptr || t.hung_up || !t.modem_lines || now - t.modem_look_ns < MODEM_LOOK_NS) continue;
        t.modem_look_ns = now;
        read_modem_lines(&t);
    }
}

uint32_t read_baud() {
    const char* text = program_env("KESBAUD");
    if (text == nullptr || *text == '\0') return 0;
    int32_t baud = 0;
    if (!parse_number(text, &baud) || baud <= 0) {
        host_notice("KESBAUD=%s is not a speed in bits per second; the line is not paced", text);
        return 0;
    }
    return static_cast<uint32_t>(baud);
}

// Resets the record and fills in what every kind shares.
void begin_line(Transport* t, int com, TransportKind kind, const TransportOps* ops) {
    *t = Transport{};
    line_moved(t);
    t->looked_up = true;
    t->com = com;
    t->kind = kind;
    t->ops = ops;
    t->dtr = true;
    t->fd_in = t->fd_out = -1;
    t->saved_flags_in = t->saved_flags_out = -1;
    t->drop_after = fault_carrier_drop_after(com);
    t->baud = read_baud();
    t->pace_ms = clock_door_ms();
    t->tx_credit = t->rx_credit = t->baud == 0 ? 0 : (t->baud / 500 < 16 ? 16 : t->baud / 500) * PACE_UNIT;
    if (!transport_state.safe_point_registered) {
        transport_state.safe_point_registered = true;
        idle_add_safe_point(flush_safe_point);
        idle_add_due_hook(transport_due);
    }
}

// Finishes an opened line: telnet, the first modem-line readings, idle watching.
void finish_line(Transport* t) {
    if (!transport_state.cleanup_registered) {
        transport_state.cleanup_registered = true;
        runtime_add_cleanup(exit_cleanup);
    }
    if (t->telnet && !telnet_line_start(t->com)) {
        host_notice("COM%d: the telnet layer cannot start", t->com);
        t->telnet = false;
    }
    read_modem_lines(t);
    line_moved(t);
    t->last_pump_ns = monotonic_ns();
    t->modem_look_ns = t->last_pump_ns;
    refresh_watch(t);
}

// Reads KESCOMn and opens what it names: the first use of a line.
[[gnu::noinline]] Transport* attach_first(Transport* t, int com) {
    char name[8] = "KESCOM0";
    name[6] = static_cast<char>('0' + com);
    const char* value = program_env(name);
    t->looked_up = true;
    t->com = com;
    line_moved(t);
    if (value == nullptr || *value == '\0') return nullptr;
    for (const KindName& k : KIND_NAMES) {
        const size_t len = std::strlen(k.prefix);
        const bool whole = k.prefix[len - 1] != ':';
        if (whole ? std::strcmp(value, k.prefix) != 0 : std::strncmp(value, k.prefix, len) != 0) continue;
        begin_line(t, com, k.kind, k.ops);
        if (!k.ops->open(t, value + len)) {
            // A line that cannot be opened is a line without a caller.
            *t = Transport{};
            t->looked_up = true;
            t->com = com;
            return nullptr;
        }
        finish_line(t);
        return t;
    }
    host_notice("%s=%s is not a line this door knows; COM%d has nothing on it", name, value, com);
    return nullptr;
}

// The line of COM port com, opened on first use; nullptr when nothing is on it. Every
// register access of a UART comes here several times, so the lines already looked up
// take the short way, apart from the first use's buffers on the stack.
inline Transport* attach(int com) {
    Transport* t = line_of(com);
    if (t == nullptr) return nullptr;
    if (t->looked_up) return t->ops != nullptr ? t : nullptr;
    return attach_first(t, com);
}

}  // namespace

bool transport_attached(int com) { return attach(com) != nullptr; }

int32_t transport_waiting(int com) {
    Transport* t = attach(com);
    return t != nullptr ? t->in_count : 0;
}

int32_t transport_take(int com, uint8_t* buf, int32_t max) {
    Transport* t = attach(com);
    if (t == nullptr || max <= 0 || t->in_count == 0) return 0;
    refresh_credit(t);
    const int32_t wanted = t->in_count < max ? t->in_count : max;
    const int32_t n = paced(t, t->rx_credit, wanted);
    t->pace_held_rx = n < wanted;
    if (n == 0) return 0;
    const bool was_full = t->in_count == TRANSPORT_BUFFER_SIZE;
    std::memcpy(buf, t->in_buf + t->in_start, static_cast<size_t>(n));
    t->in_start += n;
    t->in_count -= n;
    if (t->in_count == 0) t->in_start = 0;
    line_moved(t);
    if (t->baud != 0) t->rx_credit -= static_cast<int64_t>(n) * PACE_UNIT;
    if (was_full) refresh_watch(t);
    return n;
}

int32_t transport_give_any(int com, const uint8_t* buf, int32_t n) {
    if (n <= 0) return 0;
    Transport* t = attach(com);
    // Nothing on the line, or the line is down: the bytes leave the UART and are lost.
    if (t == nullptr || t->hung_up || t->hangup_after_flush) return n;
    refresh_credit(t);
    int32_t allowed = paced(t, t->tx_credit, n);
    t->pace_held_tx = allowed < n;
    if (t->drop_after >= 0 && allowed > t->drop_after) allowed = t->drop_after;
    int32_t taken = 0;
    for (int round = 0; round < 2 && taken < allowed; ++round) {
        int32_t got;
        if (t->kind == TransportKind::memory) {
            // The test's far end is the host buffer itself: a stall there is felt at once.
            got = t->ops->write(t, buf + taken, allowed - taken);
        } else if (t->telnet) {
            got = telnet_line_output(com, buf + taken, allowed - taken);
        } else {
            const int32_t room = TRANSPORT_BUFFER_SIZE - t->out_count;
            got = allowed - taken < room ? allowed - taken : room;
            std::memcpy(t->out_buf + t->out_count, buf + taken, static_cast<size_t>(got));
            t->out_count += got;
        }
        taken += got;
        // A full buffer goes to the host at once (one write per buffer), so a
        // fast line is not held back until the next idle call; after a write
        // that would have blocked, the idle call waits for room instead.
        if (taken < allowed && !t->want_write) flush_once(t);
    }
    if (t->baud != 0) t->tx_credit -= static_cast<int64_t>(taken) * PACE_UNIT;
    if (t->drop_after >= 0) {
        t->drop_after -= taken;
        if (t->drop_after == 0) {
            // The fault switch's line drop: what was sent so far still leaves,
            // then the line hangs up; from now on the carrier reads as gone.
            t->hangup_after_flush = true;
            line_moved(t);
            flush_once(t);
            if (t->out_count == 0 || t->kind == TransportKind::memory) hang_up(t);
            else watch_output(t);
            return n;
        }
    }
    // A full buffer is pumped at the next port access, not after the unclocked ones.
    if (t->out_count == TRANSPORT_BUFFER_SIZE) t->accesses_unclocked = 0;
    watch_output(t);
    return taken;
}

bool transport_output_empty(int com) {
    Transport* t = attach(com);
    return t == nullptr || t->out_count == 0 || t->hung_up;
}

bool transport_carrier(int com) {
    Transport* t = attach(com);
    if (t == nullptr || t->hung_up || t->hangup_after_flush || host_hangup_requested()) return false;
    return t->carrier_seen;
}

bool transport_cts(int com) {
    Transport* t = attach(com);
    if (t == nullptr) return false;
    return t->cts_seen;
}

bool transport_modem_lines(int com, bool* cts, bool* carrier) {
    Transport* t = attach(com);
    if (t == nullptr) {
        *cts = *carrier = false;
        return false;
    }
    *cts = t->cts_seen;
    *carrier = !t->hung_up && !t->hangup_after_flush && !host_hangup_requested() && t->carrier_seen;
    return true;
}

void transport_note_hangup() {
    if (transport_state.hangup_noted) return;
    // The caller is gone: every line now reads as without carrier.
    transport_state.hangup_noted = true;
    for (const Transport& t : transport_state.lines) line_moved(&t);
}

void transport_set_dtr(int com, bool on) {
    Transport* t = attach(com);
    if (t == nullptr || t->dtr == on) return;
    t->dtr = on;
    line_moved(t);
    if (t->hung_up) return;
    if (!on) flush_bounded(t);
    if (t->hung_up) return;
    t->ops->set_dtr(t, on);
    if (t->ops != nullptr && !t->hung_up) read_modem_lines(t);
    refresh_watch(t);
}

void transport_pump(int com) {
    Transport* t = attach(com);
    if (t == nullptr || t->hung_up) return;
    t->last_pump_ns = monotonic_ns();
    flush_once(t);
    if (t->hangup_after_flush) {
        if (t->out_count == 0) hang_up(t);
        return;
    }
    if (t->hung_up) return;
    // Room for a read: bytes not yet taken move to the front first.
    compact(t->in_buf, t->in_start, t->in_count);
    const int32_t room = TRANSPORT_BUFFER_SIZE - t->in_count;
    if (room > 0) {
        int32_t n;
        if (t->telnet) {
            // Decoded data is never longer than the raw bytes, so it fits.
            uint8_t raw[TRANSPORT_BUFFER_SIZE];
            n = t->ops->read(t, raw, room);
            if (n > 0) telnet_line_input(com, raw, n);
            // Answers to the client's negotiation leave with the next write.
        } else {
            n = t->ops->read(t, t->in_buf + t->in_count, room);
            if (n > 0) {
                t->in_count += n;
                line_moved(t);
            }
        }
        if (n < 0) {
            // What the caller sent before going stays readable.
            mark_hung_up(t);
            return;
        }
    }
    read_modem_lines(t);
    refresh_watch(t);
}

void transport_pump_check(int com) {
    Transport* t = attach(com);
    if (t == nullptr || t->hung_up) return;
    // In-memory lines pump at every access, and so does a full output buffer
    // until it has room: neither lets the accesses pass unclocked.
    if (t->kind == TransportKind::memory || (t->out_count == TRANSPORT_BUFFER_SIZE && !t->want_write)) {
        transport_pump(com);
        return;
    }
    t->accesses_unclocked = PUMP_CLOCK_EVERY - 1;
    if (monotonic_ns() - t->last_pump_ns >= PUMP_INTERVAL_NS) transport_pump(com);
}

int64_t transport_due() {
    const int64_t now = monotonic_ns();
    int64_t due = IDLE_NEVER;
    for (Transport& t : transport_state.lines) {
        if (t.ops == nullptr || t.hung_up) continue;
        int64_t d = IDLE_NEVER;
        if (t.kind == TransportKind::memory) {
            d = now + clock_host_wait_ns(MEMORY_LOOK_MS);
        } else {
            if (t.modem_lines) d = t.modem_look_ns + MODEM_LOOK_NS;
            if (t.baud != 0) {
                const int64_t tx = pace_due(&t, &t.tx_credit, &t.pace_held_tx, now);
                const int64_t rx = pace_due(&t, &t.rx_credit, &t.pace_held_rx, now);
                if (tx < d) d = tx;
                if (rx < d) d = rx;
            }
        }
        if (d < due) due = d;
    }
    return due;
}

void transport_flush_all() {
    for (int com = 1; com <= TRANSPORT_LINES; ++com) {
        Transport* t = line_of(com);
        // A line whose last write would have blocked is written when poll() says it has room.
        if (t->ops == nullptr || t->out_count == 0 || t->want_write) continue;
        flush_once(t);
        if (t->hangup_after_flush && t->out_count == 0) hang_up(t);
    }
}

void transport_close(int com) {
    Transport* t = line_of(com);
    if (t == nullptr) return;
    if (t->ops != nullptr) {
        flush_bounded(t);
        if (t->fd_in >= 0) idle_remove_source(t->fd_in);
        if (t->fd_out >= 0) idle_remove_source(t->fd_out);
        if (t->saved_flags_in >= 0 && t->fd_in >= 0) fcntl(t->fd_in, F_SETFL, t->saved_flags_in);
        if (t->saved_flags_out >= 0 && t->fd_out >= 0) fcntl(t->fd_out, F_SETFL, t->saved_flags_out);
        t->ops->close(t);
        if (t->telnet) telnet_line_end(com);
    }
    *t = Transport{};
    line_moved(t);
}

bool transport_config_uses_stdio() {
    char name[8] = "KESCOM0";
    for (int com = 1; com <= TRANSPORT_LINES; ++com) {
        name[6] = static_cast<char>('0' + com);
        const char* value = program_env(name);
        if (value != nullptr && std::strcmp(value, "stdio") == 0) return true;
    }
    return false;
}

void transport_accept_input(int com, const uint8_t* data, int32_t n) {
    Transport* t = line_of(com);
    if (t == nullptr || n <= 0) return;
    if (append_compacted(t->in_buf, TRANSPORT_BUFFER_SIZE, t->in_start, t->in_count, data, n) > 0) line_moved(t);
}

bool transport_queue_raw(int com, const uint8_t* data, int32_t n) {
    Transport* t = line_of(com);
    if (t == nullptr || n < 0 || n > TRANSPORT_BUFFER_SIZE - t->out_count) return false;
    std::memcpy(t->out_buf + t->out_count, data, static_cast<size_t>(n));
    t->out_count += n;
    watch_output(t);
    return true;
}

int32_t transport_output_room(int com) {
    Transport* t = line_of(com);
    return t == nullptr ? 0 : TRANSPORT_BUFFER_SIZE - t->out_count;
}

void memory_line_attach(int com) {
    Transport* t = line_of(com);
    if (t == nullptr) return;
    transport_close(com);
    MemoryLine* m = memory_of(com);
    m->carrier = true;
    m->cts = true;
    m->stalled = false;
    m->hangup_on_dtr = true;
    m->dtr_drops = 0;
    m->to_door_start = m->to_door_count = m->sent_count = 0;
    begin_line(t, com, TransportKind::memory, &MEMORY_OPS);
    finish_line(t);
}

int32_t memory_line_inject(int com, const void* data, int32_t n) {
    MemoryLine* m = memory_of(com);
    if (m == nullptr || n <= 0) return 0;
    return append_compacted(m->to_door, MEMORY_LINE_SIZE, m->to_door_start, m->to_door_count,
                            static_cast<const uint8_t*>(data), n);
}

int32_t memory_line_read_sent(int com, uint8_t* buf, int32_t max) {
    MemoryLine* m = memory_of(com);
    if (m == nullptr || max <= 0) return 0;
    const int32_t n = m->sent_count < max ? m->sent_count : max;
    std::memcpy(buf, m->sent, static_cast<size_t>(n));
    std::memmove(m->sent, m->sent + n, static_cast<size_t>(m->sent_count - n));
    m->sent_count -= n;
    return n;
}

void memory_line_set_carrier(int com, bool up) {
    if (MemoryLine* m = memory_of(com)) m->carrier = up;
}

void memory_line_set_cts(int com, bool high) {
    if (MemoryLine* m = memory_of(com)) m->cts = high;
}

void memory_line_stall(int com, bool stalled) {
    if (MemoryLine* m = memory_of(com)) m->stalled = stalled;
}

void memory_line_hangup_on_dtr(int com, bool hangs_up) {
    if (MemoryLine* m = memory_of(com)) m->hangup_on_dtr = hangs_up;
}

bool memory_line_dtr(int com) {
    Transport* t = line_of(com);
    return t != nullptr && t->dtr;
}

uint16_t memory_line_dtr_drops(int com) {
    MemoryLine* m = memory_of(com);
    return m == nullptr ? 0 : m->dtr_drops;
}
