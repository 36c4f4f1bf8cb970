// Programs on a pty, read through a libvterm screen.
#include "tests/support/pty_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs a program on a pseudo-terminal and plays the terminal for it. Output read from the master
// side is both kept raw and fed to the screen, whose replies go back down the same master, as
// typed keys do. The wait functions do the reading themselves, in short slices on the monotonic
// clock, so the screen changes only while a caller pumps or waits. A master of -1 marks a closed
// line: sends are then dropped and reads return nothing.
void write_all(int fd, const char* bytes, size_t len) {
    while (len > 0 && fd >= 0) {
        ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The terminal's answers and typed keys go to the program.
static void reply_to_program(const char* bytes, size_t len, void* user) {
    PtyProgram* p = static_cast<PtyProgram*>(user);
    if (p->master >= 0) write_all(p->master, bytes, len);
}

PtyProgram::PtyProgram(int cols, int rows)
    : pid(-1), master(-1), screen(cols, rows), output_ended(false), exited(false), status(-1),
      bytes_read(0) {
    // The screen gets this object's address for its replies, so the object must stay where it is
    // while the screen is fed.
    screen_set_reply(screen, reply_to_program, this);
}

PtyProgram::~PtyProgram() {
    // A child already reaped is left alone, since the system may have given its pid to another
    // process.
    if (pid > 0 && !exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
}

pid_t pty_fork(PtyProgram& p) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(p.screen.cols);
    size.ws_row = static_cast<unsigned short>(p.screen.rows);
    int master = -1;
    fflush(nullptr);  // or the child's exit would write our buffered output onto its screen
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return -1;
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        return 0;
    }
    // Programs started later must not inherit the master, or closing it here would not hang up the
    // line.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    p.master = master;
    p.pid = pid;
    p.output_ended = false;
    p.exited = false;
    return pid;
}

bool pty_start(PtyProgram& p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& cwd, int fd3) {
    if (argv.empty()) return false;
    pid_t pid = pty_fork(p);
    if (pid < 0) return false;
    if (pid == 0) {
        // putenv keeps the pointer it is given, hence the copy. A later entry replaces an earlier
        // one of the same name.
        for (const std::string& entry : env) putenv(strdup(entry.c_str()));
        if (fd3 >= 0) {
            if (dup2(fd3, 3) < 0) _exit(126);
            // dup2 clears close-on-exec on the new descriptor, but does nothing when fd3 is
            // already 3, so the flag is cleared here too.
            fcntl(3, F_SETFD, 0);   // inherited across exec
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the exit handlers copied from the parent. 127 means the program could not be
        // run, 126 that its descriptor or directory could not be set up.
        _exit(127);
    }
    return true;
}

void pty_send(PtyProgram& p, std::string_view bytes) {
    if (p.master >= 0) write_all(p.master, bytes.data(), bytes.size());
}

// Waits up to `timeout_ms` for output and feeds what came; the number of bytes read.
static size_t read_once(PtyProgram& p, int timeout_ms) {
    if (p.master < 0 || p.output_ended) return 0;
    pollfd fds{p.master, POLLIN, 0};
    int ready = poll(&fds, 1, timeout_ms);
    if (ready <= 0) return 0;
    char buffer[8192];
    ssize_t n = read(p.master, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n <= 0) {
        p.output_ended = true;  // EIO: every descriptor of the child side is closed
        return 0;
    }
    p.bytes_read += static_cast<size_t>(n);
    p.output.append(buffer, static_cast<size_t>(n));
    screen_feed(p.screen, std::string_view(buffer, static_cast<size_t>(n)));
    return static_cast<size_t>(n);
}

// Only the first read waits; the rest take what is already there.
size_t pty_pump(PtyProgram& p, int timeout_ms) {
    size_t total = read_once(p, timeout_ms);
    if (total == 0) return 0;
    while (size_t n = read_once(p, 0)) total += n;
    return total;
}

bool pty_wait_until(PtyProgram& p, const std::function<bool()>& done, int timeout_ms) {
    int64_t deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        if (done()) return true;
        int64_t left = deadline - monotonic_ms();
        if (left <= 0 || p.output_ended || p.master < 0) return done();
        // Slices of at most 50 ms let done() be asked again even when no output comes: 120 ms left
        // gives waits of about 50, 50 and 20.
        read_once(p, static_cast<int>(left < 50 ? left : 50));
    }
}

bool pty_wait_for_text(PtyProgram& p, std::string_view text, int timeout_ms) {
    return pty_wait_until(p, [&] { return screen_contains(p.screen, text); }, timeout_ms);
}

static bool reap(PtyProgram& p, int options) {
    if (p.exited) return true;
    if (p.pid <= 0) return false;
    int raw = 0;
    pid_t r = waitpid(p.pid, &raw, options);
    if (r != p.pid) return false;
    p.exited = true;
    // An exit code is kept as it is; death by a signal becomes 128 plus its number, so SIGKILL (9)
    // gives 137.
    p.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    return true;
}

// Output is read while waiting, because a child blocked on a full pty would never exit.
int pty_wait_exit(PtyProgram& p, int timeout_ms) {
    int64_t deadline = monotonic_ms() + timeout_ms;
    while (!reap(p, WNOHANG)) {
        int64_t left = deadline - monotonic_ms();
        if (left <= 0) return -1;
        if (p.output_ended || p.master < 0) {
            // Nothing more to read: sleep in short steps until the child is reaped.
            timespec pause{0, 5 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        } else {
            read_once(p, static_cast<int>(left < 20 ? left : 20));
        }
    }
    // Collects the last output after the exit, until 100 ms pass without any; this may run past
    // timeout_ms.
    while (read_once(p, 100) > 0) {
    }
    return p.status;
}

void pty_resize(PtyProgram& p, int cols, int rows) {
    // The screen changes size first, so what the program redraws on the signal lands on the new
    // size.
    screen_resize(p.screen, cols, rows);
    if (p.master < 0) return;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(p.master, TIOCSWINSZ, &size);   // the kernel sends the program SIGWINCH
}

void pty_hang_up(PtyProgram& p) {
    if (p.master < 0) return;
    close(p.master);
    p.master = -1;
}
