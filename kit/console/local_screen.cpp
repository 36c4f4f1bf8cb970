// The local screen driver: the ANSI interpreter, the plain PC console channel
// under it, and the direct screen, keyboard and printer operations.
#include "kit/console/local_screen.h"

#include <cstring>

#include "kit/errors/error_events.h"
#include "kit/files/file_events.h"
#include "kit/platform/attach_point.h"
#include "kit/platform/local_console.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/pc_printer.h"
#include "kit/platform/pc_video.h"
#include "kit/platform/program_context.h"
#include "kit/serial/serial_events.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/control_chars.h"
#include "kit/util/texts.h"

LocalScreenState local_screen;

namespace {


// SGR colours come in ANSI order (red = 1, blue = 4); the PC attribute wants its own
// order (blue = 1, red = 4).
constexpr uint8_t ansi_to_pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

LocalScreenState& ls = local_screen;

void ensure_init() {
    if (!ls.initialised) local_screen_init();
}

// Asks the renderer, and an attached sysop's link, to show what was written. Unforced, each
// sends at most every 20 or 40 ms, so calling this after every write is cheap; the tail of
// a burst shows with the next refresh.
void local_screen_written() {
    local_console_refresh(false);
    attach_point_screen_written();
}

// The hardware cursor follows the driver's cursor. The window always starts at row 1,
// so window and screen coordinates are the same.
void sync_cursor() { bios_set_cursor(static_cast<uint8_t>(ls.cursor_x - 1), static_cast<uint8_t>(ls.cursor_y - 1)); }

void put_glyph(uint8_t ch) {
    uint8_t col = static_cast<uint8_t>(ls.cursor_x - 1);
    uint8_t row = static_cast<uint8_t>(ls.cursor_y - 1);
    if (ls.direct_video) {
        video_put(col, row, ch, ls.attribute);
    } else {
        bios_set_cursor(col, row);
        bios_write_char_attr(ch, ls.attribute);
    }
}

// One row down; on the window's last row the window scrolls up instead and the new
// row is blank in the current attribute.
void line_feed() {
    if (ls.cursor_y < ls.window_rows) {
        ++ls.cursor_y;
    } else {
        video_scroll_up(0, 0, LOCAL_COLUMNS - 1, static_cast<uint8_t>(ls.window_rows - 1), ls.attribute);
    }
}

// The bytes the plain channel gives a meaning of their own; every other byte is a glyph.
bool is_plain_control(uint8_t c) { return c == BEL || c == BS || c == CR || c == LF; }

// The plain channel: what the PC console does with text written at the cursor.
void plain_write(const char* text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        switch (c) {
        case BEL:
            video_bell();
            break;
        case BS:
            if (ls.cursor_x > 1) --ls.cursor_x;
            ls.wrap_pending = false;
            break;
        case CR:
            ls.cursor_x = 1;
            ls.wrap_pending = false;
            break;
        case LF:
            line_feed();
            ls.wrap_pending = false;
            break;
        default:
            // A glyph in column 80 leaves the cursor there; the row ends only when the
            // next glyph comes. So a screen that fills the window's bottom-right cell does
            // not scroll, as on the caller's terminal.
            if (ls.wrap_pending) {
                ls.cursor_x = 1;
                line_feed();
                ls.wrap_pending = false;
            }
            if (ls.direct_video && ls.cursor_x >= 1 && ls.cursor_x <= LOCAL_COLUMNS) {
                // The glyphs up to the next byte with a meaning of its own, as far as this
                // row takes them, go into video memory in one run.
                const size_t room = static_cast<size_t>(LOCAL_COLUMNS - ls.cursor_x + 1);
                const size_t most = len - i < room ? len - i : room;
                // Every byte with a meaning of its own here is below CR + 1.
                const size_t n = 1 + span_until(reinterpret_cast<const uint8_t*>(text + i + 1), most - 1, CR + 1, BEL,
                                                [](uint8_t b) { return is_plain_control(b); });
                video_put_run(static_cast<uint8_t>(ls.cursor_x - 1), static_cast<uint8_t>(ls.cursor_y - 1),
                              reinterpret_cast<const uint8_t*>(text + i), n, ls.attribute);
                if (ls.cursor_x + static_cast<int>(n) <= LOCAL_COLUMNS) {
                    ls.cursor_x = static_cast<decltype(ls.cursor_x)>(ls.cursor_x + n);
                } else {
                    ls.cursor_x = LOCAL_COLUMNS;
                    ls.wrap_pending = true;
                }
                i += n - 1;
                break;
            }
            // FF and every other control byte is a glyph of code page 437 here.
            put_glyph(c);
            if (ls.cursor_x < LOCAL_COLUMNS) ++ls.cursor_x;
            else ls.wrap_pending = true;
            break;
        }
    }
    sync_cursor();
}

// ---- the commands, by final letter ----

uint8_t p1() { return ls.parameters[0]; }
uint8_t p2() { return ls.parameters[1]; }

void move_to(int x, int y) {
    local_goto(static_cast<int16_t>(x), static_cast<int16_t>(y));
    ls.cursor_moved = true;
}

void cursor_up() { move_to(ls.cursor_x, ls.cursor_y - p1()); }
void cursor_down() { move_to(ls.cursor_x, ls.cursor_y + p1()); }
void cursor_forward() { move_to(ls.cursor_x + p1(), ls.cursor_y); }
void cursor_backward() { move_to(ls.cursor_x - p1(), ls.cursor_y); }
void cursor_position() { move_to(p2(), p1()); }
void erase_in_page() { local_clear(); }
void erase_in_line() { local_clear_eol(); }
void save_cursor() {
    ls.saved_column = ls.cursor_x;
    ls.saved_row = ls.cursor_y;
}
void restore_cursor() { move_to(ls.saved_column, ls.saved_row); }

void select_graphic_rendition() {
    bool bright = (ls.attribute & 0x08) != 0;
    bool blink = (ls.attribute & 0x80) != 0;
    // ESC [m stores no parameter and so changes nothing.
    for (int i = 0; i < ls.parameter_count; ++i) {
        uint8_t v = ls.parameters[i];
        if (v == 0) {
            ls.ansi_foreground = 7;
            ls.ansi_background = 0;
            bright = false;
            blink = false;
        } else if (v == 1) {
            bright = true;
        } else if (v == 5) {
            blink = true;
        } else if (v >= 30 && v <= 37) {
            ls.ansi_foreground = ansi_to_pc_colour[v - 30];
        } else if (v >= 40 && v <= 47) {
            ls.ansi_background = ansi_to_pc_colour[v - 40];
        }
    }
    if (ls.monochrome) {
        // A monochrome adapter shows only normal or reverse: keep a dark background
        // under a lighter colour, turn anything else into grey on black.
        if (ls.ansi_background < ls.ansi_foreground) {
            ls.ansi_background = 0;
        } else if (ls.ansi_background > 0) {
            ls.ansi_foreground = 7;
            ls.ansi_background = 0;
        }
    }
    ls.attribute = static_cast<uint8_t>(ls.ansi_foreground + 16 * ls.ansi_background + (bright ? 8 : 0) +
                                        (blink ? 128 : 0));
}

struct FinalLetter {
    char letter;     // the sequence's final character
    void (*run)();   // what it does on the local screen
};

// Unknown final letters do nothing, as a terminal ignores what it does not know.
const FinalLetter final_letters[] = {
    {'A', cursor_up},                  // CUU - ECMA-48 8.3.22
    {'B', cursor_down},                // CUD - ECMA-48 8.3.19
    {'C', cursor_forward},             // CUF - ECMA-48 8.3.20
    {'D', cursor_backward},            // CUB - ECMA-48 8.3.18
    {'H', cursor_position},            // CUP - ECMA-48 8.3.21
    {'f', cursor_position},            // HVP - ECMA-48 8.3.63
    {'J', erase_in_page},              // ED - ECMA-48 8.3.39 (whole window, whatever the parameter)
    {'K', erase_in_line},              // EL - ECMA-48 8.3.41 (to the end of the line, whatever the parameter)
    {'m', select_graphic_rendition},   // SGR - ECMA-48 8.3.117
    {'s', save_cursor},                // private final byte (ECMA-48 5.4): save cursor position, as ANSI.SYS
    {'u', restore_cursor},             // private final byte (ECMA-48 5.4): restore cursor position, as ANSI.SYS
};

void run_final_letter(char letter) {
    for (const FinalLetter& f : final_letters) {
        if (f.letter == letter) {
            f.run();
            return;
        }
    }
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void store_number() {
    ++ls.parameter_count;
    ls.parameters[ls.parameter_count - 1] = static_cast<uint8_t>(ls.number > 255 ? 255 : ls.number);
}

void begin_sequence() {
    for (uint8_t& p : ls.parameters) p = 1;
    ls.parameter_count = 0;
    ls.number = 0;
    ls.have_digits = false;
    ls.in_escape = true;
}

// Reads sequence characters from text[i] on until the final letter or the end of the
// piece; returns the index after the last character examined.
size_t read_sequence(const char* text, size_t len, size_t i) {
    while (ls.in_escape && i < len) {
        uint8_t c = static_cast<uint8_t>(text[i++]);
        if (c >= '0' && c <= '9') {
            ls.number = static_cast<uint16_t>(ls.number * 10 + (c - '0'));
            ls.have_digits = true;
        } else if (c == ';') {
            // A ";" after the tenth parameter is dropped, digits and all.
            if (ls.parameter_count < LOCAL_MAX_PARAMETERS) {
                if (ls.have_digits) {
                    store_number();
                    ls.have_digits = false;
                } else {
                    ++ls.parameter_count;  // an empty parameter keeps its default 1
                }
                ls.number = 0;
            }
        } else if (is_letter(c)) {
            if (ls.parameter_count < LOCAL_MAX_PARAMETERS && ls.have_digits) store_number();
            ls.in_escape = false;
            run_final_letter(static_cast<char>(c));
        }
        // Anything else inside a sequence (the "[", intermediates, a stray ESC) is skipped.
    }
    return i;
}

// One piece of the local console output. A sequence cut off at the end of the piece
// carries on with the next one.
void interpret(const char* text, size_t len) {
    size_t i = 0;
    if (ls.in_escape) i = read_sequence(text, len, 0);
    while (i < len) {
        const void* esc = std::memchr(text + i, ESC, len - i);
        if (esc == nullptr) {
            plain_write(text + i, len - i);
            return;
        }
        size_t at = static_cast<size_t>(static_cast<const char*>(esc) - text);
        if (at > i) plain_write(text + i, at - i);
        begin_sequence();
        i = at + 1;
        if (i < len) ++i;  // the "[" after ESC is taken for granted, not examined
        i = read_sequence(text, len, i);
    }
}

}  // namespace

void local_screen_init() {
    video_init();
    // The screen and the interpreter start afresh; the printer echo, the attribute save slot
    // and the cursor-moved flag belong to the run and keep what they hold.
    LocalScreenState fresh{};
    fresh.printer_on = ls.printer_on;
    fresh.saved_attribute = ls.saved_attribute;
    fresh.cursor_moved = ls.cursor_moved;
    ls = fresh;
    ls.initialised = true;

    const char* pcb = program_env("PCB");
    const char* ovcrt = program_env("OVCRT");
    ls.direct_video = !((pcb != nullptr && std::strstr(pcb, "/BIO") != nullptr) || (ovcrt != nullptr && *ovcrt != '\0'));

    ls.monochrome = video.monochrome;
    ls.attribute = video_get(video.cursor_col, video.cursor_row).attr;
    ls.ansi_foreground = ls.attribute & 7;
    ls.ansi_background = (ls.attribute >> 4) & 7;

    ls.local_rows = VIDEO_DEFAULT_ROWS;
    if (ls.direct_video && (bios_data_0087() & BIOS_EGA_INACTIVE) == 0) {
        // A BIOS that does not answer leaves the register as it was given.
        ls.local_rows = static_cast<uint8_t>(bios_char_rows_minus_one(static_cast<uint8_t>(ls.local_rows - 1)) + 1);
    }
    // Rows the video memory does not have would swallow output unseen.
    if (ls.local_rows > video.rows) ls.local_rows = video.rows;

    // The full window, keeping the cursor where the program found it.
    ls.window_rows = ls.local_rows;
    ls.cursor_x = static_cast<uint8_t>(video.cursor_col < LOCAL_COLUMNS ? video.cursor_col + 1 : LOCAL_COLUMNS);
    ls.cursor_y = static_cast<uint8_t>(video.cursor_row < ls.window_rows ? video.cursor_row + 1 : ls.window_rows);
    ls.saved_column = 1;
    ls.saved_row = 1;
    for (uint8_t& p : ls.parameters) p = 1;
}

void local_console_write(const char* text, size_t len) {
    ensure_init();
    while (len > 0) {
        size_t piece = len > static_cast<size_t>(LOCAL_PIECE_SIZE) ? LOCAL_PIECE_SIZE : len;
        interpret(text, piece);
        text += piece;
        len -= piece;
    }
    local_screen_written();
}

void local_plain_write(std::string_view text) {
    ensure_init();
    plain_write(text.data(), text.size());
    local_screen_written();
}

void local_window_full() { local_window_rows(local_screen.local_rows); }

void local_window_rows(uint8_t n) {
    ensure_init();
    if (n < 1) n = 1;
    if (n > ls.local_rows) n = ls.local_rows;
    ls.window_rows = n;
    ls.cursor_x = 1;
    ls.cursor_y = 1;
    ls.wrap_pending = false;
    sync_cursor();
}

void local_goto(int16_t x, int16_t y) {
    ensure_init();
    if (x < 1) x = 1;
    if (y < 1) y = 1;
    if (x > LOCAL_COLUMNS || y > ls.window_rows) return;
    ls.cursor_x = static_cast<uint8_t>(x);
    ls.cursor_y = static_cast<uint8_t>(y);
    ls.wrap_pending = false;
    sync_cursor();
}

uint8_t local_where_x() {
    ensure_init();
    return ls.cursor_x;
}

uint8_t local_where_y() {
    ensure_init();
    return ls.cursor_y;
}

void local_clear() {
    ensure_init();
    video_fill(0, 0, LOCAL_COLUMNS - 1, static_cast<uint8_t>(ls.window_rows - 1), ls.attribute);
    ls.cursor_x = 1;
    ls.cursor_y = 1;
    ls.wrap_pending = false;
    sync_cursor();
    local_screen_written();
}

void local_clear_eol() {
    ensure_init();
    uint8_t row = static_cast<uint8_t>(ls.cursor_y - 1);
    video_fill(static_cast<uint8_t>(ls.cursor_x - 1), row, LOCAL_COLUMNS - 1, row, ls.attribute);
    local_screen_written();
}

void hide_local_cursor() {
    ensure_init();
    bios_set_cursor(0, ls.local_rows);
}

void local_attr_bright() {
    ensure_init();
    ls.attribute = 0x0F;
}

void local_attr_inverse() {
    ensure_init();
    ls.attribute = 0x70;
}

void local_attr_inverse_blink() {
    ensure_init();
    ls.attribute = 0xF0;
}

void save_attribute() {
    ensure_init();
    ls.saved_attribute = ls.attribute;
}

void restore_attribute() {
    ensure_init();
    ls.attribute = static_cast<uint8_t>(ls.saved_attribute & 0xFF);
}

uint8_t local_attribute() {
    ensure_init();
    return ls.attribute;
}

void set_local_attribute(uint8_t attr) {
    ensure_init();
    ls.attribute = attr;
}

bool local_key_pressed() { return keyboard.has_pending_scan || bios_key_waiting(); }

uint8_t local_read_key() {
    if (keyboard.has_pending_scan) {
        keyboard.has_pending_scan = false;
        return keyboard.pending_scan;
    }
    if (!bios_key_waiting()) return 0;
    uint16_t key = bios_read_key();
    uint8_t ascii = static_cast<uint8_t>(key & 0xFF);
    if (ascii == 0) {
        keyboard.pending_scan = static_cast<uint8_t>(key >> 8);
        keyboard.has_pending_scan = true;
    }
    return ascii;
}

void set_printer_echo(bool on) { local_screen.printer_on = on; }

void printer_echo(std::string_view text) {
    if (pcb_config.printer_port == 0) return;
    size_t n = text.size() > static_cast<size_t>(LOCAL_PIECE_SIZE) ? LOCAL_PIECE_SIZE : text.size();
    uint8_t printer = static_cast<uint8_t>(pcb_config.printer_port - 1);  // 0 is LPT1
    for (size_t i = 0; i < n; ++i) {
        if (bios_print_char(printer, static_cast<uint8_t>(text[i])) & PRINTER_TIMEOUT) {
            // A printer that does not answer would stall every line; give up on it.
            set_field_flag(pcbsys, pcbsys_fields::printer, false);
            local_screen.printer_on = false;
            return;
        }
    }
}

namespace {

constexpr uint8_t FLOW_MARK_LAST_COLUMN = 71;   // flow marks are written only left of column 72

void sysop_text(std::string_view text) { local_console_write(text); }

void show_flow_mark() {
    if (local_where_x() <= FLOW_MARK_LAST_COLUMN) local_plain_write("[FLOW]\b\b\b\b\b\b");
}

// Shown as the driver gives up on CTS, before it lowers DTR.
void show_cts_lockup() { local_plain_write("\r\n[CTS LOCKUP!]\a\a\a\a\a"); }

void clear_flow_mark() {
    if (local_where_x() <= FLOW_MARK_LAST_COLUMN) local_plain_write("      \b\b\b\b\b\b");
}

}  // namespace

void local_screen_register_events() {
    file_events_register({.out_of_dos_memory = sysop_text});
    error_events_register({.sysop_screen_text = sysop_text, .sysop_key_waiting = local_key_pressed});
    serial_events_register({.line_notice = sysop_text, .flow_stalled = show_flow_mark, .flow_resumed = clear_flow_mark,
                            .cts_stuck = show_cts_lockup});
}
