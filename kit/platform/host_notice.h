// Notices of the host layer: a setting it cannot use (a KESCOMn that names
// nothing, a KESBAUD that is no speed), a line that will not open, a telnet
// line waiting for its caller. They go where the sysop sees them without
// spoiling the local screen: while the local console draws on the terminal,
// on the PC's screen at the BIOS cursor, as DOS writes to CON, and drawn at
// once (the door's own output takes the screen over later); also on standard
// error when that is not a terminal (a log). Otherwise on standard error.
#pragma once

// Writes one notice line, printf style; the line end is added. At most 255 characters.
[[gnu::format(printf, 1, 2)]] void host_notice(const char* format, ...);
