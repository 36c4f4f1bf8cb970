// The sysop's local screen: an ANSI interpreter in front of the PC text screen,
// so the sysop sees what the caller sees, plus the few direct screen, keyboard
// and printer operations the sysop console uses.
//
// Everything written to the local console output (local_console_write) passes
// through the interpreter: plain text goes to the screen at the cursor, and the
// cursor, erase and colour sequences the door sends its callers become screen
// operations. All cursor coordinates are 1-based and relative to the output
// window, which always spans columns 1-80 and rows 1 to n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr uint8_t LOCAL_COLUMNS = 80;
constexpr uint8_t LOCAL_CALLER_ROWS = 23;  // the caller's area, rows 1-23; the sysop's status line keeps rows 24 and 25
constexpr int LOCAL_PIECE_SIZE = 128;     // the output device hands the interpreter at most this much at once
constexpr int LOCAL_MAX_PARAMETERS = 10;  // numeric parameters kept per escape sequence

struct LocalScreenState {
    bool initialised;             // local_screen_init has run
    bool direct_video;            // write the screen through video memory; false: through the BIOS
    uint8_t local_rows;           // text rows of the local screen
    uint16_t saved_attribute;     // attribute saved by save_attribute (only the low 8 bits mean anything)
    bool cursor_moved;            // an ANSI sequence moved the cursor since the flag was last cleared
    bool printer_on;              // echo all output to the sysop's printer (set_printer_echo for Alt-P; off when the printer times out)
    bool monochrome;              // the display was in a monochrome mode at start: SGR colours are folded to grey
    uint8_t window_rows;          // the output window is rows 1 to window_rows
    uint8_t cursor_x;             // cursor column in the window, 1..80
    uint8_t cursor_y;             // cursor row in the window, 1..window_rows
    bool wrap_pending;            // a glyph went into column 80: the next glyph starts the next row first
    uint8_t attribute;            // current text attribute: fg bits 0-2, bright 3, bg 4-6, blink 7
    uint8_t saved_column;         // cursor column stored by ESC [s
    uint8_t saved_row;            // cursor row stored by ESC [s
    uint8_t ansi_foreground;      // PC colour 0-7 last set by SGR 30-37 (or SGR 0)
    uint8_t ansi_background;      // PC colour 0-7 last set by SGR 40-47 (or SGR 0)
    bool in_escape;               // an ESC was seen and its final letter not yet; survives between pieces
    uint8_t parameters[LOCAL_MAX_PARAMETERS];  // parameters of the sequence being read; each 1 until given
    int16_t parameter_count;      // parameters stored so far, at most 10
    uint16_t number;              // the parameter being accumulated from digits (16-bit, wraps)
    bool have_digits;             // at least one digit went into number
};

// The one instance, for the whole run.
extern LocalScreenState local_screen;

// ---- start-up ----
// Chooses BIOS or direct video (PCB containing "/BIO", or a non-empty OVCRT, means BIOS),
// takes the colours and cursor in force, finds the row count of an EGA/VGA screen, opens
// the full window and resets the interpreter. Every operation below runs it on first use.
void local_screen_init();
// Registers the local screen for what the lower floors put on the sysop's screen: the
// file layer's last words when DOS memory gives out, the error layer's diagnostics,
// fatal end and delay (with its question whether a local key waits), the line's hang-up
// notices, and its "[FLOW]" mark while CTS holds output (written, cursor kept, only left
// of column 72; taken off again when CTS comes back).
void local_screen_register_events();

// ---- output ----
// The local console output device: the text goes to the interpreter in pieces of at most
// 128 characters, each piece at once. Never fails.
void local_console_write(const char* text, size_t len);
inline void local_console_write(std::string_view text) { local_console_write(text.data(), text.size()); }
// Writes text at the cursor in the current attribute without interpreting escape
// sequences; BEL, BS, CR and LF act as on the PC console, every other byte is a glyph.
// A glyph in column 80 leaves the cursor there, and the next glyph starts the next row
// (scrolling the window on its last row), as the caller's terminal wraps.
void local_plain_write(std::string_view text);

// ---- window and cursor ----
// Output window := columns 1-80, rows 1 to local_rows; the cursor goes to (1, 1), as on
// the PC console.
void local_window_full();
// Output window := columns 1-80, rows 1 to n (the status line keeps the rows below); n is
// held to 1..local_rows; the cursor goes to (1, 1).
void local_window_rows(uint8_t n);
// Moves the cursor to (x, y) in the window; values below 1 count as 1, and a position
// outside the window leaves the cursor where it is.
void local_goto(int16_t x, int16_t y);
// The cursor's column in the window.
uint8_t local_where_x();
// The cursor's row in the window.
uint8_t local_where_y();
// Fills the window with blanks in the current attribute and puts the cursor at (1, 1).
void local_clear();
// Blanks from the cursor to the window's right edge in the current attribute; the cursor stays.
void local_clear_eol();
// Parks the hardware cursor below the visible screen (column 1, row local_rows + 1); the
// driver's own cursor and the window do not change, and the next output shows it again.
void hide_local_cursor();

// ---- attributes ----
// Current attribute := white on black (0Fh).
void local_attr_bright();
// Current attribute := black on light grey (70h).
void local_attr_inverse();
// Current attribute := blinking black on light grey (F0h).
void local_attr_inverse_blink();
// saved_attribute := the current attribute.
void save_attribute();
// Current attribute := saved_attribute.
void restore_attribute();
// The current attribute.
uint8_t local_attribute();
// Current attribute := attr (the status line puts back the one it found, without the
// save slot that @X00 uses).
void set_local_attribute(uint8_t attr);

// ---- keyboard ----
// True when a local key is waiting (including the scan code half of an extended key).
bool local_key_pressed();
// The next local key as one byte; an extended key (function, cursor, Alt keys) comes as 0
// and its scan code on the next call. 0 as well when nothing is waiting (test first).
uint8_t local_read_key();

// ---- printer ----
// Switches the echo of all output to the sysop's printer on or off (the sysop's Alt-P).
void set_printer_echo(bool on);
// Copies the first 128 characters of text to the sysop's printer (none when printer_port is
// 0). A printer time-out stops the echo for the rest of the run: printer_on := false and the
// drop file's printer switch := " 0".
void printer_echo(std::string_view text);
