// The caller's side of the door's line for end-to-end tests.
#include "tests/support/caller_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "kit/platform/cp437.h"

namespace {

// Reply hook for the caller's screen; user is the CallerLine that the constructor registered. The
// answers flag is looked up at each reply, so a test may switch it in the middle of a call.
void answer_down_the_line(const char* bytes, size_t len, void* user) {
    CallerLine* line = static_cast<CallerLine*>(user);
    if (line->answers) write_all(line->fd, bytes, len);
}

// Reads what waits on the caller's line without blocking; feeds the caller's screen.
void read_line_side(CallerLine& line) {
    // A line that was hung up or has ended is left alone, so pumping it again is harmless.
    if (line.fd < 0 || line.ended) return;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(line.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the line is drained for now. This is the loop's normal way out and relies
        // on the O_NONBLOCK set when the line was made.
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            line.ended = true;   // the door closed its end, or a pty slave was closed (EIO)
            return;
        }
        line.received.append(buffer, static_cast<size_t>(n));
        // Code page 437 has one byte per character, so a read that stops anywhere splits no
        // character and each chunk can be converted by itself.
        screen_feed(line.screen, cp437_as_utf8(std::string_view(buffer, static_cast<size_t>(n))));
    }
}

}  // namespace

std::string cp437_as_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            out += c;
            continue;
        }
        // One byte can grow to several: B0h is U+2591, three bytes in UTF-8, so the reserved size
        // is only a starting point.
        append_utf8(out, cp437_to_unicode(b));
    }
    return out;
}

CallerLine::CallerLine() : fd(-1), door_fd(-1), held_slave(-1), screen(80, 25), ended(false), answers(true) {
    // The screen keeps this object's address for its replies, so a CallerLine must stay where it
    // was built; copying is deleted in the class.
    screen_set_reply(screen, answer_down_the_line, this);
}

CallerLine::~CallerLine() {
    if (fd >= 0) close(fd);
    if (held_slave >= 0) close(held_slave);
    if (door_fd >= 0) close(door_fd);
}

bool caller_line_socket(CallerLine& line) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    line.fd = pair[0];
    line.door_fd = pair[1];
    // Without close-on-exec the door would inherit a copy of the caller's end, and closing ours
    // would no longer hang up the line. door_fd stays inheritable.
    fcntl(line.fd, F_SETFD, FD_CLOEXEC);
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool caller_line_pty(CallerLine& line) {
    int master = -1, slave = -1;
    char name[128];
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    if (openpty(&master, &slave, name, nullptr, &size) != 0) return false;
    // The caller's end is a terminal in raw mode: bytes pass as they are.
    termios raw;
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    line.fd = master;
    line.tty_path = name;
    // The door opens the slave side by name; holding it open here too keeps the master from
    // reading as hung up before the door has opened it.
    line.held_slave = slave;
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(line.fd, F_SETFD, FD_CLOEXEC);
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void caller_send(CallerLine& line, std::string_view bytes) { write_all(line.fd, bytes.data(), bytes.size()); }

// Setting both descriptors to -1 keeps the destructor from closing them twice and makes later
// pumps skip this side. The screen and the received bytes stay readable.
void caller_hang_up(CallerLine& line) {
    if (line.fd >= 0) close(line.fd);
    line.fd = -1;
    if (line.held_slave >= 0) close(line.held_slave);
    line.held_slave = -1;
}

void pump_both(PtyProgram& sysop, CallerLine& line, int timeout_ms) {
    pollfd fds[2];
    int count = 0;
    // Sides that have ended are left out: a closed descriptor polls as ready at once, which would
    // turn each wait into a busy loop.
    if (sysop.master >= 0 && !sysop.output_ended) fds[count++] = pollfd{sysop.master, POLLIN, 0};
    if (line.fd >= 0 && !line.ended) fds[count++] = pollfd{line.fd, POLLIN, 0};
    if (count == 0) return;
    if (poll(fds, count, timeout_ms) <= 0) return;
    // Whichever side woke the poll, both are read, and neither read waits.
    pty_pump(sysop, 0);
    read_line_side(line);
}

bool wait_both(PtyProgram& sysop, CallerLine& line, const std::function<bool()>& done, int timeout_ms) {
    int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        if (done()) return true;
        int64_t left = deadline - monotonic_ms();
        // The condition is tested once more at the deadline, so output from the last pump still
        // counts.
        if (left <= 0) return done();
        // Slices of at most 50 ms let done() notice changes that bring no output. With 120 ms to
        // go and both sides silent, the waits are about 50, 50 and 20.
        pump_both(sysop, line, static_cast<int>(left < 50 ? left : 50));
    }
}

bool caller_wait_for_text(PtyProgram& sysop, CallerLine& line, std::string_view text, int timeout_ms) {
    return wait_both(sysop, line, [&] { return screen_contains(line.screen, text); }, timeout_ms);
}

int wait_door_exit(PtyProgram& sysop, CallerLine& line, int timeout_ms) {
    int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        pump_both(sysop, line, 20);
        int code = pty_wait_exit(sysop, 0);
        if (code >= 0) {
            // The door may have written its last bytes between the pump above and its exit; this
            // pump collects them.
            pump_both(sysop, line, 0);
            return code;
        }
        if (monotonic_ms() > deadline) return -1;
    }
}

bool start_door_for_caller(PtyProgram& sysop, const DoorDirs& dirs, CallerLine& line,
                           const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const std::string& com_kind) {
    // A socket goes to the door as descriptor 3, hence ":3"; a pty is opened by path, so com_kind
    // has no effect there. This entry comes before env, which lets a test override it.
    std::vector<std::string> all_env = {line.tty_path.empty() ? "KESCOM1=" + com_kind + ":3"
                                                              : "KESCOM1=tty:" + line.tty_path};
    all_env.insert(all_env.end(), env.begin(), env.end());
    if (!start_door(sysop, dirs, args, all_env, line.door_fd)) return false;
    if (line.door_fd >= 0) {
        close(line.door_fd);   // only the door holds its end now: its close is the hang-up
        line.door_fd = -1;
    }
    return true;
}
