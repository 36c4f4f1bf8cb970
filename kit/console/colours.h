// The ANSI sequences the door composes for the caller's terminal: cursor
// positioning, the two erases, the named colours and the BBS's @X colour codes
// (@X, then the background and foreground digits of a PC text attribute).
//
// Whether colour is sent at all is door.ansi_mode (kit/state/door_state.h).
// Cursor and erase sequences are sent whatever it says.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

// Indexes of the named colours.
constexpr int COLOUR_DEFAULT = 0;   // the BBS's default colour, $DEFAULT$
constexpr int COLOUR_RED = 1;
constexpr int COLOUR_GREEN = 2;
constexpr int COLOUR_YELLOW = 3;
constexpr int COLOUR_BLUE = 4;
constexpr int COLOUR_MAGENTA = 5;
constexpr int COLOUR_CYAN = 6;
constexpr int COLOUR_WHITE = 7;
constexpr int COLOUR_GRAY = 8;
constexpr int NAMED_COLOURS = 9;

struct ColourState {
    ShortString<30> last_colour;                   // the last sequence colour_sequence made (or restore_colour put back); empty after it ran with ANSI off
    ShortString<12> named_colours[NAMED_COLOURS];  // SGR parameters of each named colour; only the default changes
};

// The one instance, for the whole run.
extern ColourState colours;

// Makes text (cut to 12 characters) the SGR parameters of the default colour; start-up
// calls it with the configuration's default_attributes.
void set_default_colour_text(std::string_view text);

// Sends ESC [ y ; x f (row first, plain decimal) to the caller and the local screen.
void cursor_to(uint8_t x, uint8_t y);
// Sends ESC [2J.
void erase_screen();
// Sends ESC [K.
void erase_to_eol();

// ESC [ + sgr (first 30 characters) + m, remembered in last_colour; with ANSI off the
// result is empty and last_colour becomes empty.
ShortString<30> colour_sequence(std::string_view sgr);
// colour_sequence of named colour 0..8; an index outside that range yields an empty
// result and leaves last_colour alone.
ShortString<20> colour_by_index(int index);
// Sends the default colour's sequence (nothing with ANSI off).
// Makes sequence (saved from last_colour earlier) the last colour again and sends it.
void restore_colour(std::string_view sequence);
void emit_default_colour();

// The sequence for a four-character @X code (only the third and fourth characters are
// read): empty for a short or invalid code. @X00 saves the local screen's attribute and
// yields nothing; @XFF yields the colour that @X00 saved.
ShortString<30> colour_code_sequence(std::string_view code);
// Replaces the @X codes of a macro buffer from position p (1-based, an "@X" there) on;
// an @X not followed by two upper-case hex digits becomes "@x" and ends the step.
void expand_colour_codes(ShortString<255>& buffer, int p);
