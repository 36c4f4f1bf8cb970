// The caller's side of the door's line, for end-to-end tests: a socket or a pty
// whose far end is a terminal screen that answers like a real terminal (its
// replies, such as the cursor-position report, go back down the line). Waits
// pump the caller's line and the sysop's pty together, so neither side blocks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/door_process.h"
#include "tests/support/pty_program.h"
#include "tests/support/vterm_screen.h"

struct CallerLine {
    int fd;                 // our end of the line; -1 once hung up
    int door_fd;            // the end the door gets (a socket, or the pty's slave side); -1 once handed over
    std::string tty_path;   // the pty slave's path when the line is a pty
    int held_slave;         // our own descriptor of the pty slave, -1 for a socket
    VtermScreen screen;     // what the caller sees on a code page 437 terminal
    bool ended;             // the door's end is closed: the door hung up
    bool answers;           // the terminal answers queries (ESC [ 6 n); false plays a dumb terminal
    std::string received;   // every byte the door sent down the line, as sent

    CallerLine();
    ~CallerLine();
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;
};

// The door's bytes as a terminal set to code page 437 shows them: bytes from 80h up become
// their PC glyphs (in UTF-8, for the test screen); everything below passes as it is.
std::string cp437_as_utf8(std::string_view bytes);
// Makes the line a connected socket pair; false when it cannot.
bool caller_line_socket(CallerLine& line);
// Makes the line a pty (the door opens its slave side by path); false when it cannot.
bool caller_line_pty(CallerLine& line);
// Types bytes on the caller's keyboard.
void caller_send(CallerLine& line, std::string_view bytes);
// The caller hangs up: our end of the line closes.
void caller_hang_up(CallerLine& line);
// Reads what the door sent within timeout_ms on either side and feeds both screens.
void pump_both(PtyProgram& sysop, CallerLine& line, int timeout_ms);
// Pumps both sides until done() holds; false when timeout_ms ran out first.
bool wait_both(PtyProgram& sysop, CallerLine& line, const std::function<bool()>& done, int timeout_ms);
// Waits until the caller's screen shows text.
bool caller_wait_for_text(PtyProgram& sysop, CallerLine& line, std::string_view text, int timeout_ms);
// Waits for the door to end, pumping both sides; its exit code, or -1 after timeout_ms.
int wait_door_exit(PtyProgram& sysop, CallerLine& line, int timeout_ms);
// Starts build/quinpick as the BBS would for a caller: the sysop's console on the pty, COM1
// bound to the line (KESCOM1=fd:3 for a socket, tty:PATH for a pty; `com_kind` "telnet-fd"
// puts the telnet protocol on a socket), in the door directory with TEST_CLOCK and env.
bool start_door_for_caller(PtyProgram& sysop, const DoorDirs& dirs, CallerLine& line,
                           const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                           const std::string& com_kind = "fd");
