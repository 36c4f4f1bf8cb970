// The PC's interrupt vector table, and the host signals that stand in for
// Ctrl-Break (SIGINT, SIGQUIT) and for the line being dropped (SIGHUP, SIGTERM).
//
// A signal never runs door code by itself: its handler only records it. The
// Ctrl-Break routine (vector 23h) runs at the next safe point, when the idle
// call delivers pending interrupts, so the door stays single-threaded. Neither
// signal can end the process.
//
// SIGHUP has two senders. The BBS (or the system) sends it to say the caller's
// line is gone; the kernel, or the shell the sysop started the door from,
// sends it when the sysop's terminal closes. The local console's terminal is
// watched for that: a SIGHUP that finds it hung up, or that comes within a few
// seconds of it hanging up (a shell passes the signal on a moment later), is
// the terminal's, and the door carries on without it. When the caller's line
// is that terminal the console never takes it, so its SIGHUP is the caller's
// hang-up as always.
#pragma once

#include <csignal>
#include <cstdint>

// A routine in the vector table; nullptr means none is installed.
using InterruptVector = void (*)();

constexpr uint8_t VECTOR_CTRL_BREAK = 0x23;      // run on Ctrl-Break / Ctrl-C
constexpr uint8_t VECTOR_CRITICAL_ERROR = 0x24;  // DOS critical-error handler
constexpr uint8_t VECTOR_IRQ0 = 0x08;            // IRQ n of the master 8259 is vector 08h + n

struct InterruptState {
    InterruptVector vectors[256];               // the vector table, all empty at start
    volatile sig_atomic_t break_pending;        // SIGINT/SIGQUIT arrived; vector 23h not yet run
    volatile sig_atomic_t hangup_requested;     // SIGHUP/SIGTERM arrived; stays set
    bool break_check;                           // DOS extended Ctrl-Break checking (33h), recorded only
    bool installed;                             // signal handlers and wake pipe are in place
    int wake_read_fd;                           // read end of the pipe a signal writes to, -1 before set-up
    int wake_write_fd;                          // write end, used by the signal handlers only
    int terminal_fd;                            // our own descriptor of the sysop's terminal, -1 when none is watched
    volatile sig_atomic_t terminal_lost;        // the sysop's terminal hung up; stays set
    volatile sig_atomic_t terminal_lost_at;     // monotonic second it was first seen hung up
    volatile sig_atomic_t resize_pending;       // SIGWINCH arrived: the sysop's terminal changed size
};

// A SIGHUP this many seconds after the sysop's terminal hung up is still the terminal's.
constexpr int TERMINAL_HANGUP_GRACE_S = 5;

// The one instance.
extern InterruptState interrupt_state;

// Installs the SIGINT, SIGQUIT, SIGHUP, SIGTERM and SIGWINCH handlers and the wake pipe;
// later calls do nothing. Called by platform_init.
void interrupts_init();
// The routine installed in vector n, nullptr when none (DOS 35h).
InterruptVector get_interrupt_vector(uint8_t n);
// Installs routine v in vector n; nullptr empties it (DOS 25h).
void set_interrupt_vector(uint8_t n, InterruptVector v);
// Marks a Ctrl-Break as pending, as the keyboard does when the local console
// reads Ctrl-Break or Ctrl-C; safe to call from a signal handler.
void interrupts_request_break();
// Runs vector 23h once when a Ctrl-Break is pending and clears it. Called at
// safe points only (the idle call).
void interrupts_deliver_pending();
// True once SIGHUP or SIGTERM arrived: the caller's line is to be treated as gone.
inline bool host_hangup_requested() { return interrupt_state.hangup_requested != 0; }
// Watches the sysop's terminal behind fd (which must not be the caller's
// line): a SIGHUP that comes with its closing is not taken for a hang-up.
// Keeps a descriptor of its own, so the watch outlasts the console's; -1 ends it.
void interrupts_watch_terminal(int fd);
// Notes that the sysop's terminal was found hung up (the local console's
// reader saw it first); the grace for its SIGHUP counts from here.
void interrupts_note_terminal_lost();
// True once the sysop's terminal has hung up.
inline bool host_terminal_lost() { return interrupt_state.terminal_lost != 0; }
// True once after the sysop's terminal changed its size (SIGWINCH); clears the note.
bool interrupts_take_resize();
// A descriptor that becomes readable when a signal arrives, so a wait in poll()
// wakes for it; -1 before interrupts_init. interrupts_deliver_pending empties it.
int interrupts_wake_fd();
// Records DOS extended Ctrl-Break checking on or off (DOS 33h set).
void dos_set_break_check(bool on);
// The recorded Ctrl-Break checking state (DOS 33h get).
bool dos_get_break_check();
