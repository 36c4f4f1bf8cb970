// The lines on host descriptors: stdio (plain or telnet), a tty or pty, an inherited descriptor
// (as it is, a plain socket or with telnet), and the sockets we listen or connect on (plain
// or with telnet); each descriptor checked to be the kind of line it is named as; and
// the table of the KESCOMn names that choose them.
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
#include <cstring>

#include "kit/platform/host_notice.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/transport.h"
#include "kit/platform/transport_kinds.h"

namespace {

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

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

// What an inherited descriptor may be, by the kind that takes it.
enum class Accept : uint8_t {
    any,              // stdio: whatever the BBS left on 0 and 1
    socket,           // telnet-fd, raw-fd: a connected socket
    socket_or_line,   // fd: a socket, a pipe or a terminal
};

// The host file behind descriptor fd, for a message ("" when it has no path: a pipe, a socket).
void descriptor_target(int fd, char* out, size_t size) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 && out[0] == '/' ? n : 0] = '\0';
}

// What a file of this mode is, in a sysop's words.
const char* mode_text(mode_t mode, bool terminal) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISCHR(mode)) return terminal ? "a terminal" : "a device that is not a terminal";
    return "not a file the door can talk on";
}

// A descriptor the BBS handed over came through exec, so it cannot be close-on-exec; one
// that is was opened by the door itself (every open of the door asks for close-on-exec):
// its wake pipe, the sysop's terminal, a file it reads. Such a line would read the door's
// own bytes and write over them.
bool door_owns_descriptor(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// Checks that descriptor fd is open, not the door's own and of a kind `accept` takes;
// false with the reason as a host notice naming it as `what`. Nothing is read or written.
bool descriptor_fits(Transport* t, int fd, const char* what, Accept accept) {
    if (fcntl(fd, F_GETFD) < 0) {
        host_notice("COM%d: %s is not an open descriptor", t->com, what);
        return false;
    }
    if (accept == Accept::any) return true;
    if (door_owns_descriptor(fd)) {
        host_notice("COM%d: %s is one of the door's own descriptors, not a line handed to it", t->com, what);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        host_notice("COM%d: %s: %s", t->com, what, std::strerror(errno));
        return false;
    }
    const bool terminal = S_ISCHR(st.st_mode) && isatty(fd);
    const bool fits = S_ISSOCK(st.st_mode) ||
                      (accept == Accept::socket_or_line && (S_ISFIFO(st.st_mode) || terminal));
    if (fits) return true;
    char target[256];
    descriptor_target(fd, target, sizeof target);
    host_notice("COM%d: %s is %s, not %s%s%s", t->com, what, mode_text(st.st_mode, terminal),
                accept == Accept::socket ? "a socket" : "a socket, a pipe or a terminal", target[0] ? ": " : "",
                target);
    return false;
}

// Takes an inherited descriptor for both directions of the line.
bool take_descriptor(Transport* t, int fd_in, int fd_out, const char* what, Accept accept = Accept::any) {
    if (!descriptor_fits(t, fd_in, what, accept) || (fd_out != fd_in && !descriptor_fits(t, fd_out, what, accept)))
        return false;
    t->fd_in = fd_in;
    t->fd_out = fd_out;
    t->socket_io = is_socket(fd_in) && is_socket(fd_out);
    if (!t->socket_io) {
        make_nonblocking(fd_in, &t->saved_flags_in);
        if (fd_out != fd_in) make_nonblocking(fd_out, &t->saved_flags_out);
    }
    return true;
}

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
}

bool fd_set_dtr(Transport* t, bool on) {
    if (on) return false;
    hang_up_descriptors(t);
    return true;
}

// Gives inherited descriptors their file status flags back.
void fd_restore(Transport* t) {
    if (t->saved_flags_in >= 0 && t->fd_in >= 0) fcntl(t->fd_in, F_SETFL, t->saved_flags_in);
    if (t->saved_flags_out >= 0 && t->fd_out >= 0) fcntl(t->fd_out, F_SETFL, t->saved_flags_out);
}

// Closes the descriptors the line opened itself; inherited ones stay open.
void close_owned(Transport* t) {
    if (!t->owns_fds) return;
    if (t->fd_in >= 0) close(t->fd_in);
    if (t->fd_out >= 0 && t->fd_out != t->fd_in) close(t->fd_out);
}

void fd_close(Transport* t) {
    fd_restore(t);
    close_owned(t);
}

// A terminal on standard input (a pty from the BBS or telnetd) goes to raw mode for the
// run: keys arrive one by one, unechoed, Ctrl-C as a key. Its modes are kept to put back.
void stdin_terminal_raw(Transport* t) {
    struct termios tio;
    if (!isatty(0) || tcgetattr(0, &tio) != 0) return;
    t->saved_termios = tio;
    t->termios_saved = true;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &tio);
}

bool stdio_open(Transport* t, const char*) {
    if (!take_descriptor(t, 0, 1, "standard input or output")) return false;
    t->fold_line_ends = true;
    stdin_terminal_raw(t);
    return true;
}

bool telnet_stdio_open(Transport* t, const char*) {
    if (!take_descriptor(t, 0, 1, "standard input or output")) return false;
    t->telnet = true;
    stdin_terminal_raw(t);
    return true;
}

// The modes standard input's terminal had before raw mode, then the flags.
void stdio_restore(Transport* t) {
    if (t->termios_saved && t->fd_in >= 0) tcsetattr(t->fd_in, TCSANOW, &t->saved_termios);
    t->termios_saved = false;
    fd_restore(t);
}

// The terminal gets its modes back before descriptors 0 and 1 are pointed at /dev/null.
void stdio_hang_up(Transport* t) {
    stdio_restore(t);
    hang_up_descriptors(t);
}

bool stdio_set_dtr(Transport* t, bool on) {
    if (on) return false;
    stdio_hang_up(t);
    return true;
}

void stdio_close(Transport* t) {
    stdio_restore(t);
    close_owned(t);
}

// The descriptor number of an fd-style setting; false with the reason as a host notice.
bool descriptor_number(Transport* t, const char* arg, int32_t* fd) {
    if (transport_parse_number(arg, fd)) return true;
    host_notice("COM%d: \"%s\" is not a descriptor number", t->com, arg);
    return false;
}

bool fd_open(Transport* t, const char* arg) {
    int32_t fd = -1;
    return descriptor_number(t, arg, &fd) && take_descriptor(t, fd, fd, arg, Accept::socket_or_line);
}

bool telnet_fd_open(Transport* t, const char* arg) {
    int32_t fd = -1;
    if (!descriptor_number(t, arg, &fd) || !take_descriptor(t, fd, fd, arg, Accept::socket)) return false;
    t->telnet = true;
    return true;
}

// A plain socket carries the caller's bytes as a terminal sent them, as stdio does: a
// client's CR LF or CR NUL is one Enter.
bool raw_fd_open(Transport* t, const char* arg) {
    int32_t fd = -1;
    if (!descriptor_number(t, arg, &fd) || !take_descriptor(t, fd, fd, arg, Accept::socket)) return false;
    t->fold_line_ends = true;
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

void use_socket(Transport* t, int fd, bool telnet) {
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    t->fd_in = t->fd_out = fd;
    t->socket_io = true;
    t->owns_fds = true;
    t->telnet = telnet;
    t->fold_line_ends = !telnet;
}

// Waits for one caller. The wait sleeps in poll() and gives up when the door
// is told to end (SIGHUP, SIGTERM); Ctrl-Break is left for the idle call.
bool listen_open(Transport* t, const char* arg, bool telnet) {
    const int listen_fd = tcp_socket(t, arg, true);
    if (listen_fd < 0) return false;
    host_notice("COM%d: waiting for a %scaller on %s", t->com, telnet ? "telnet " : "", arg);
    int fd = -1;
    while (fd < 0 && !host_hangup_requested()) {
        struct pollfd fds[2] = {{listen_fd, POLLIN, 0}, {interrupts_wake_fd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        if (poll(fds, count, 1000) > 0 && (fds[0].revents & POLLIN)) fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listen_fd);
    if (fd < 0) return false;
    use_socket(t, fd, telnet);
    return true;
}

bool telnet_listen_open(Transport* t, const char* arg) { return listen_open(t, arg, true); }

bool raw_listen_open(Transport* t, const char* arg) { return listen_open(t, arg, false); }

bool connect_open(Transport* t, const char* arg, bool telnet) {
    const int fd = tcp_socket(t, arg, false);
    if (fd < 0) return false;
    use_socket(t, fd, telnet);
    return true;
}

bool telnet_connect_open(Transport* t, const char* arg) { return connect_open(t, arg, true); }

bool raw_connect_open(Transport* t, const char* arg) { return connect_open(t, arg, false); }

// tty:/proc/self/fd/N (and /dev/fd/N) reopens descriptor N: it must be one handed to the
// door, not one of the door's own.
bool names_own_descriptor(const char* path) {
    for (const char* dir : {"/proc/self/fd/", "/dev/fd/"}) {
        const size_t len = std::strlen(dir);
        int32_t fd = -1;
        if (std::strncmp(path, dir, len) == 0 && transport_parse_number(path + len, &fd))
            return door_owns_descriptor(fd);
    }
    return false;
}

// A tty in raw mode. CLOCAL keeps the kernel from hanging the line up on us
// (the door reads DCD itself), and HUPCL is cleared so closing it does not
// drop DTR: a door hands the caller back to the BBS with the line up.
// Anything but a terminal device is refused before it is opened for writing: a regular
// file would be read as the caller's keys and written over with the door's screens.
bool tty_open(Transport* t, const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        host_notice("COM%d: %s: %s", t->com, path, std::strerror(errno));
        return false;
    }
    if (names_own_descriptor(path)) {
        host_notice("COM%d: %s is one of the door's own descriptors, not a line handed to it", t->com, path);
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        host_notice("COM%d: %s is %s, not a terminal", t->com, path, mode_text(st.st_mode, false));
        return false;
    }
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        host_notice("COM%d: %s: %s", t->com, path, std::strerror(errno));
        return false;
    }
    if (!isatty(fd)) {
        close(fd);
        host_notice("COM%d: %s is a device that is not a terminal", t->com, path);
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
bool tty_set_dtr(Transport* t, bool on) {
    if (!t->modem_lines) return fd_set_dtr(t, on);
    const int bit = TIOCM_DTR;
    ioctl(t->fd_in, on ? TIOCMBIS : TIOCMBIC, &bit);
    return false;
}

// The flags, then the modes the tty had before raw mode.
void tty_restore(Transport* t) {
    fd_restore(t);
    if (t->termios_saved && t->fd_in >= 0) tcsetattr(t->fd_in, TCSANOW, &t->saved_termios);
}

void tty_close(Transport* t) {
    tty_restore(t);
    close_owned(t);
}

constexpr TransportOps STDIO_OPS = {false, stdio_open, fd_read, fd_write, always_true, stdio_set_dtr, always_true,
                                    stdio_hang_up, stdio_restore, stdio_close};
constexpr TransportOps TELNET_STDIO_OPS = {false, telnet_stdio_open, fd_read, fd_write, always_true, stdio_set_dtr,
                                           always_true, stdio_hang_up, stdio_restore, stdio_close};
constexpr TransportOps TTY_OPS = {false, tty_open, fd_read, fd_write, tty_carrier, tty_set_dtr, tty_cts,
                                  hang_up_descriptors, tty_restore, tty_close};
constexpr TransportOps FD_OPS = {false, fd_open, fd_read, fd_write, always_true, fd_set_dtr, always_true,
                                 hang_up_descriptors, fd_restore, fd_close};
constexpr TransportOps TELNET_FD_OPS = {false, telnet_fd_open, fd_read, fd_write, always_true, fd_set_dtr,
                                        always_true, hang_up_descriptors, fd_restore, fd_close};
constexpr TransportOps RAW_FD_OPS = {false, raw_fd_open, fd_read, fd_write, always_true, fd_set_dtr, always_true,
                                     hang_up_descriptors, fd_restore, fd_close};
constexpr TransportOps RAW_LISTEN_OPS = {false, raw_listen_open, fd_read, fd_write, always_true, fd_set_dtr,
                                         always_true, hang_up_descriptors, fd_restore, fd_close};
constexpr TransportOps RAW_CONNECT_OPS = {false, raw_connect_open, fd_read, fd_write, always_true, fd_set_dtr,
                                          always_true, hang_up_descriptors, fd_restore, fd_close};
constexpr TransportOps TELNET_LISTEN_OPS = {false, telnet_listen_open, fd_read, fd_write, always_true, fd_set_dtr,
                                            always_true, hang_up_descriptors, fd_restore, fd_close};
constexpr TransportOps TELNET_CONNECT_OPS = {false, telnet_connect_open, fd_read, fd_write, always_true, fd_set_dtr,
                                             always_true, hang_up_descriptors, fd_restore, fd_close};

constexpr TransportKindName KIND_NAMES[] = {
    {"stdio", TransportKind::stdio, &STDIO_OPS},
    {"telnet-stdio", TransportKind::telnet_stdio, &TELNET_STDIO_OPS},
    {"tty:", TransportKind::tty, &TTY_OPS},
    {"fd:", TransportKind::fd, &FD_OPS},
    {"telnet-fd:", TransportKind::telnet_fd, &TELNET_FD_OPS},
    {"telnet-listen:", TransportKind::telnet_listen, &TELNET_LISTEN_OPS},
    {"telnet-connect:", TransportKind::telnet_connect, &TELNET_CONNECT_OPS},
    {"raw-fd:", TransportKind::raw_fd, &RAW_FD_OPS},
    {"raw-listen:", TransportKind::raw_listen, &RAW_LISTEN_OPS},
    {"raw-connect:", TransportKind::raw_connect, &RAW_CONNECT_OPS},
};

}  // namespace

const TransportKindName* transport_find_kind(const char* value, size_t* prefix_len) {
    for (const TransportKindName& k : KIND_NAMES) {
        const size_t len = std::strlen(k.prefix);
        const bool whole = k.prefix[len - 1] != ':';
        if (whole ? std::strcmp(value, k.prefix) != 0 : std::strncmp(value, k.prefix, len) != 0) continue;
        *prefix_len = len;
        return &k;
    }
    return nullptr;
}
