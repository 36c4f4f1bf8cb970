// The vector table and the signal handlers that feed it.
#include "kit/platform/interrupts.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

InterruptState interrupt_state = [] {
    InterruptState s{};
    s.wake_read_fd = -1;
    s.wake_write_fd = -1;
    s.terminal_fd = -1;
    return s;
}();

namespace {

// Wakes a poll() in the idle call; a full pipe already means "woken".
void wake() {
    if (interrupt_state.wake_write_fd < 0) return;
    const int saved = errno;
    const char byte = 1;
    ssize_t ignored = write(interrupt_state.wake_write_fd, &byte, 1);
    (void)ignored;
    errno = saved;
}

void on_break_signal(int) {
    interrupt_state.break_pending = 1;
    wake();
}

// Seconds of the monotonic clock; safe in a signal handler.
sig_atomic_t monotonic_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<sig_atomic_t>(now.tv_sec);
}

// Records the terminal's loss, keeping the moment it was first seen.
void note_terminal_lost() {
    if (!interrupt_state.terminal_lost) interrupt_state.terminal_lost_at = monotonic_seconds();
    interrupt_state.terminal_lost = 1;
}

// True when the watched terminal has hung up (a closed terminal reads as hung
// up for good). Uses only poll, so it is safe in a signal handler.
bool watched_terminal_hung_up() {
    if (interrupt_state.terminal_fd < 0) return false;
    struct pollfd p = {interrupt_state.terminal_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// True when a SIGHUP now comes from the sysop's terminal closing, not from the BBS.
bool hangup_is_the_terminals() {
    if (!watched_terminal_hung_up()) return false;
    const bool first = !interrupt_state.terminal_lost;
    note_terminal_lost();
    return first || monotonic_seconds() - interrupt_state.terminal_lost_at <= TERMINAL_HANGUP_GRACE_S;
}

void on_hangup_signal(int sig) {
    const int saved = errno;
    if (sig != SIGHUP || !hangup_is_the_terminals()) interrupt_state.hangup_requested = 1;
    errno = saved;
    wake();
}

void on_resize_signal(int) {
    const int saved = errno;
    interrupt_state.resize_pending = 1;
    wake();
    errno = saved;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART keeps file reads and writes from failing with EINTR; poll() still
    // returns early, which is what wakes the idle call.
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void interrupts_init() {
    if (interrupt_state.installed) return;
    interrupt_state.installed = true;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        interrupt_state.wake_read_fd = fds[0];
        interrupt_state.wake_write_fd = fds[1];
    }
    install(SIGINT, on_break_signal);
    install(SIGQUIT, on_break_signal);
    install(SIGHUP, on_hangup_signal);
    install(SIGTERM, on_hangup_signal);
    install(SIGWINCH, on_resize_signal);
}

InterruptVector get_interrupt_vector(uint8_t n) { return interrupt_state.vectors[n]; }

void set_interrupt_vector(uint8_t n, InterruptVector v) { interrupt_state.vectors[n] = v; }

void interrupts_request_break() {
    interrupt_state.break_pending = 1;
    wake();
}

void interrupts_deliver_pending() {
    if (interrupt_state.wake_read_fd >= 0) {
        char drain[64];
        while (read(interrupt_state.wake_read_fd, drain, sizeof drain) > 0) {
        }
    }
    if (!interrupt_state.break_pending) return;
    interrupt_state.break_pending = 0;
    // With no routine installed a Ctrl-Break is simply dropped: it never ends the door.
    if (InterruptVector v = interrupt_state.vectors[VECTOR_CTRL_BREAK]) v();
}

int interrupts_wake_fd() { return interrupt_state.wake_read_fd; }

bool interrupts_take_resize() {
    if (!interrupt_state.resize_pending) return false;
    interrupt_state.resize_pending = 0;
    return true;
}

void interrupts_watch_terminal(int fd) {
    const int old = interrupt_state.terminal_fd;
    interrupt_state.terminal_fd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (old >= 0) close(old);
}

void interrupts_note_terminal_lost() {
    if (watched_terminal_hung_up()) note_terminal_lost();
}

void dos_set_break_check(bool on) { interrupt_state.break_check = on; }

bool dos_get_break_check() { return interrupt_state.break_check; }
