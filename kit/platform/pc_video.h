// The PC's text screen: video memory of 80 columns by `rows` rows of cells
// (character, attribute) and the BIOS cursor. Both ways the door writes the
// screen end here: straight into video memory, or through the BIOS calls
// below. The renderer (local_console) shows this memory on the sysop's
// terminal; nothing here draws.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t VIDEO_COLUMNS = 80;
constexpr uint8_t VIDEO_MAX_ROWS = 50;
constexpr uint8_t VIDEO_DEFAULT_ROWS = 25;

// Bit 3 of the BIOS data byte 0040:0087 is clear while an EGA or VGA adapter is active.
constexpr uint8_t BIOS_EGA_INACTIVE = 0x08;

struct VideoCell {
    uint8_t ch;     // code page 437 character
    uint8_t attr;   // PC attribute: fg bits 0-2, bright 3, bg 4-6, blink 7
};

struct VideoState {
    VideoCell cells[VIDEO_MAX_ROWS][VIDEO_COLUMNS];  // text-mode video memory, row by row
    uint8_t rows;             // text rows in use (25 unless KESROWS says otherwise)
    uint8_t cursor_col;       // BIOS cursor column, 0-based
    uint8_t cursor_row;       // BIOS cursor row, 0-based; rows or more hides the cursor
    bool monochrome;          // the video mode at start was monochrome (mode 7)
    uint8_t ega_info;         // the BIOS data byte 0040:0087
    uint32_t generation;      // bumped on every change of cells or cursor, for the renderer
    uint32_t bells;           // BEL characters sounded so far, for the renderer
    uint32_t scrolls;         // video_scroll_up calls so far that moved rows, for the renderer
    uint32_t top_scrolls;     // of those, the ones of whole rows 0 to top_scroll_bottom, each after one of
                              // the same rows (a scroll of other rows, or to another bottom, is not counted)
    uint8_t top_scroll_bottom;  // the last row of the latest whole-row scroll from row 0
    bool initialised;         // video_init has run
};

extern VideoState video;

// Sets up video memory: rows from KESROWS (25 by default, 1..50), all cells blank on light
// grey (07h), cursor at the top left. Runs on the first use of any call below.
void video_init();

// Writes one cell straight into video memory (0-based column and row); outside the screen
// nothing happens.
void video_put(uint8_t col, uint8_t row, uint8_t ch, uint8_t attr);
// Writes n cells of one row in `attr` from (col, row) on, the characters of chars in
// order, as n video_put calls would; the part outside the screen is left out.
void video_put_run(uint8_t col, uint8_t row, const uint8_t* chars, size_t n, uint8_t attr);
// The cell at (col, row), 0-based; a blank 07h cell outside the screen.
VideoCell video_get(uint8_t col, uint8_t row);
// Scrolls the rectangle (0-based, inclusive) up by one row and fills its last row with blanks
// in `attr` (interrupt 10h function 06h with one line).
void video_scroll_up(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr);
// Fills the rectangle (0-based, inclusive) with blanks in `attr`.
void video_fill(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr);
// Sounds the speaker once (the renderer rings the terminal's bell).
void video_bell();

// Interrupt 10h function 02h: moves the BIOS cursor (0-based); any row, even below the
// screen, is accepted, as the BIOS does.
void bios_set_cursor(uint8_t col, uint8_t row);
// Interrupt 10h function 09h: writes a character with an attribute at the BIOS cursor,
// without moving the cursor.
void bios_write_char_attr(uint8_t ch, uint8_t attr);
// Interrupt 10h function 0Eh, teletype output: writes the character at the BIOS cursor in
// the attribute already there and moves on, wrapping at the right edge; CR returns to the
// first column, LF moves down a row, BS moves left (not past the first column), BEL
// sounds the speaker. Below the last row the screen scrolls up, the new row blank in the
// attribute of the cell under the cursor.
void bios_teletype(uint8_t ch);
// Interrupt 10h function 1130h: the number of text rows minus 1, as the BIOS returns it in
// DL; `dl_in` is what the register held before the call (returned when no EGA/VGA answers).
uint8_t bios_char_rows_minus_one(uint8_t dl_in);
// The BIOS data byte at 0040:0087 (EGA/VGA information).
uint8_t bios_data_0087();
