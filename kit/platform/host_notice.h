// Notices of the host layer: a setting it cannot use (a KESCOMn that names
// nothing, a KESBAUD that is no speed), a line that will not open, a telnet
// line waiting for its caller. They go where the sysop sees them without
// spoiling the local screen: while the local console draws on the terminal,
// on the PC's screen at the BIOS cursor, as DOS writes to CON, and drawn at
// once (the door's own output takes the screen over later); also on standard
// error when that is not a terminal (a log). Otherwise on standard error.
#pragma once

// Writes one notice line, printf style; the line end is added. At most 255 characters.
#include <string_view>

[[gnu::format(printf, 1, 2)]] void host_notice(const char* format, ...);
// The text of the last host_notice, "" before the first.
const char* host_last_notice();
// Records whether the door runs without a local console of its own (written once at
// start-up by kit_start), so errors that nobody can read on a screen go to standard error.
void host_set_headless(bool headless);
// True once the start-up found no local console for the sysop: the door runs headless.
bool host_headless();
// Writes one line of text to standard error (a line end is added), in one write.
void host_error_line(std::string_view text);
// Writes text to standard output as it is, all of it.
void host_write_stdout(std::string_view text);
