// The two-row status line at the bottom of the sysop's screen: who is on and in
// what state (speed, name, city, times, security, transfer totals, toggles), or
// on request the help row of the sysop's keys, a ruler of conference areas or
// the caller's personal data. It is drawn straight on the local screen and
// never reaches the caller; the caller's output scrolls in rows 1 to 23 above it.
//
// Its content is not kept: every draw writes both rows again from the current
// values. Nothing is drawn before open_status_line or after close_status_line.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

constexpr uint8_t STATUS_ROW_1 = 24;   // the first status row, just below the caller's area
constexpr uint8_t STATUS_ROW_2 = 25;   // the second status row, the screen's last

// What a draw shows.
enum StatusMode : uint8_t {
    STATUS_NORMAL = 0,      // who is on: speed, name, city, times, flags, counters
    STATUS_HELP = 1,        // the sysop's keys (Home)
    STATUS_AREAS = 2,       // the conference areas ruler (PgUp)
    STATUS_CALLER = 3,      // the caller's phones, dates, masked password and comments (PgDn)
};

struct StatusLineState {
    bool open;                 // between open_status_line and close_status_line: draws take place
    uint8_t last_mode;         // the mode of the latest draw (0 to 3)
    int16_t areas_offset;      // first conference number shown by the areas view
    ShortString<76> ruler;     // the areas view's first row, rewritten in place by each draw of it
    bool view_held;            // the view on screen is one the sysop chose (show_sysop_view); any other draw ends it
    uint32_t view_chosen_ms;   // when the sysop chose it, on the door's clock (now_ms)
};

// A view the sysop chose with a key stays this long while the door waits, unless another
// key or draw comes first.
constexpr uint32_t STATUS_VIEW_HOLD_MS = 30000;

// The one instance, for the whole run.
extern StatusLineState status_line;

// At door start, after the line is open: scrolls the screen up when the cursor is below
// row 23, keeps rows 1 to 23 for the caller's output, puts the cursor at column 1 of row
// 23 and draws the normal view.
void open_status_line();
// Registers the status line for the console's redraws (draw_status_line) and its
// question when the sysop's chosen view gives way (held_view_ends).
void status_line_register_events();
// Redraws both rows in mode 0 (normal), 1 (help), 2 (conference areas) or 3 (caller
// data), after checking the carrier. With the display switch off the whole screen is
// blanked instead and the cursor parked off it. The cursor, the colour and the caller's
// window are as they were afterwards. Does nothing while the status line is not open.
void draw_status_line(uint8_t mode);
// draw_status_line for the sysop's key: the help, areas or caller-data view it chose is held
// against the key wait's periodic redraws for STATUS_VIEW_HOLD_MS (the normal view is not).
void show_sysop_view(uint8_t mode);
// When the held view gives way to the normal view, on the door's clock (now_ms); at or
// before now when its time is up (also when the clock passed midnight); -1 when no view is held.
int64_t held_view_ends();
// Writes a note of the door's own for the sysop over status row 2 (the sysop's screen only,
// never the caller's), in the status line's colour; the next draw of the status line
// replaces it. The cursor, the colour and the caller's window are as they were afterwards.
// Without a status line shown, the note goes on the local screen at the cursor instead.
void show_status_note(std::string_view text);
// At the end of a local run: gives rows 24 and 25 back (blanked) and puts the cursor at
// column 1 of row 23.
void close_status_line();
