// A program under test on a pseudo-terminal of its own, its screen read through
// libvterm: start it (or fork a child on the pty), type at it, wait for text,
// wait for its exit. The program's /dev/tty is the pty, so this is the sysop's
// console as the door sees it. Killed when the record goes out of scope. Also
// the descriptor write and the clock the other end-to-end helpers use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/vterm_screen.h"

struct PtyProgram {
    pid_t pid;            // the child, -1 before start
    int master;           // our side of the pty, -1 when closed
    VtermScreen screen;   // what the child's terminal shows; its answers go back to the child
    bool output_ended;    // the child side has closed (no more output can come)
    bool exited;          // the child has been reaped
    int status;           // its exit status (see pty_wait_exit) once exited
    size_t bytes_read;    // bytes the child has written to the terminal so far
    std::string output;   // every byte the child has written, for texts shown too briefly to catch on screen

    explicit PtyProgram(int cols = 80, int rows = 25);
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;
};

// Forks a child whose controlling terminal, stdin, stdout and stderr are a new pty of the
// record's size, with TERM=xterm-256color. Returns 0 in the child, the child's pid in the
// parent, -1 when no pty could be had.
pid_t pty_fork(PtyProgram& p);
// Starts `argv` on a pty: `env` adds or replaces "NAME=value" entries (after TERM is set),
// `cwd` (when not empty) is its working directory, `fd3` (when not -1) is handed to it as
// its descriptor 3. False when it could not be started.
bool pty_start(PtyProgram& p, const std::vector<std::string>& argv,
               const std::vector<std::string>& env = {}, const std::string& cwd = "", int fd3 = -1);
// Types bytes at the program.
void pty_send(PtyProgram& p, std::string_view bytes);
// Reads what the program writes within `timeout_ms` (stops at the first quiet moment after
// some output) and feeds the screen. Returns the number of bytes read.
size_t pty_pump(PtyProgram& p, int timeout_ms);
// Waits until `done` holds, feeding the screen meanwhile; false when `timeout_ms` ran out
// or the program's output ended first without it.
bool pty_wait_until(PtyProgram& p, const std::function<bool()>& done, int timeout_ms);
// Waits until `text` appears anywhere on the screen; false after `timeout_ms`.
bool pty_wait_for_text(PtyProgram& p, std::string_view text, int timeout_ms);
// Waits for the program to end, feeding the screen meanwhile. Returns its exit code,
// 128 + the signal number when a signal ended it, -1 when it was still running after
// `timeout_ms`.
int pty_wait_exit(PtyProgram& p, int timeout_ms);
// Closes our side of the pty: the program's terminal hangs up.
void pty_hang_up(PtyProgram& p);
// The sysop resizes the terminal window: the screen takes the new size and the program is
// told of it (SIGWINCH) as a terminal window tells it.
void pty_resize(PtyProgram& p, int cols, int rows);

// Writes every byte to fd, again after an interruption; stops at an error or when fd is -1.
void write_all(int fd, const char* bytes, size_t len);
// The test's own clock in milliseconds (monotonic), for deadlines and for timing what arrives.
int64_t monotonic_ms();
