// A terminal screen for tests: libvterm fed with the bytes a program wrote, read
// back as text, cells, colours and cursor as a person at that terminal would see
// them. Answers the terminal's queries (ESC [ 6 n and the like) through a reply
// callback, as a real terminal answers down the line.
#pragma once

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Where the screen's answers and typed keys go (a pty master, a socket, a buffer).
using ScreenReply = void (*)(const char* bytes, size_t len, void* user);

struct VtermScreen {
    VTerm* vt;                 // the emulator
    VTermScreen* screen;       // its screen layer (cells)
    VTermState* state;         // its state layer (cursor, palette)
    int cols;                  // width in cells
    int rows;                  // height in cells
    ScreenReply reply;         // receives the terminal's output; nullptr drops it
    void* reply_user;          // passed to reply
    bool cursor_visible;       // the program has not hidden the cursor
    int bells;                 // BEL characters seen
    size_t bytes_fed;          // bytes taken in so far

    explicit VtermScreen(int cols = 80, int rows = 25);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;
};

// One cell as drawn. Colours are PC colour numbers: what the program meant, worked back
// from the terminal colour it chose (indexed or RGB, the terminal's defaults as light grey
// on black).
struct ScreenCell {
    char32_t ch;        // the character, U+0020 for an empty cell
    int fg;             // foreground PC colour 0-15 (8-15 only when drawn as a bright colour)
    int bg;             // background PC colour 0-15
    bool bold;          // drawn bold (an 8-colour terminal's bright foreground)
    bool blink;         // drawn blinking
    bool reverse;       // drawn in reverse video
    VTermColor raw_fg;  // the colour as the terminal holds it
    VTermColor raw_bg;
};

// Takes bytes the program wrote to this terminal.
void screen_feed(VtermScreen& s, std::string_view bytes);
// Gives the screen a new size, as a terminal window that is resized.
void screen_resize(VtermScreen& s, int cols, int rows);
// Sends the terminal's answers and typed keys to `reply` from now on.
void screen_set_reply(VtermScreen& s, ScreenReply reply, void* user);
// Row `row` (from 1) as UTF-8 text of exactly `cols` characters; "" outside the screen.
std::string screen_text(const VtermScreen& s, int row);
// The whole screen, rows joined by newlines (for failure messages).
std::string screen_dump(const VtermScreen& s);
// True when `text` appears within one row of the screen.
bool screen_contains(const VtermScreen& s, std::string_view text);
// The cell at column `col`, row `row` (both from 1); a blank cell outside the screen.
ScreenCell screen_cell(const VtermScreen& s, int col, int row);
// The PC attribute byte that shows as this cell: foreground with the bright bit (from a
// bright colour or bold), background, blink.
uint8_t screen_pc_attr(const ScreenCell& cell);
// The cursor's column and row, from 1.
void screen_cursor(const VtermScreen& s, int* col, int* row);
// Types a key on this terminal: its bytes go to the reply callback as the terminal's
// keyboard would send them (application cursor mode included).
void screen_type_key(VtermScreen& s, VTermKey key, VTermModifier mod);
// Types a character (with modifiers, Alt as ESC prefix) on this terminal.
void screen_type_char(VtermScreen& s, char32_t ch, VTermModifier mod);

// Appends character c as UTF-8, as a terminal in UTF-8 mode takes it.
void append_utf8(std::string& out, char32_t c);
// Character c as UTF-8 (for failure messages).
std::string utf8_of(char32_t c);
