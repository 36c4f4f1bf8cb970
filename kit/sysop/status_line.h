// The two-row status line on the sysop's screen. It is drawn later; until then
// a redraw does nothing and the whole screen shows the caller's output.
#pragma once

#include <cstdint>

// Redraws the status line in mode 0 (normal), 1 (help), 2 (conference areas) or
// 3 (caller data); nothing is drawn yet.
void draw_status_line(uint8_t mode);
// Reserves the status line's rows at the bottom of the sysop's screen; nothing yet.
void open_status_line();
// Gives the status line's rows back to the screen; nothing yet.
void close_status_line();
