// libvterm as the screen a test reads.
#include "tests/support/vterm_screen.h"

#include <climits>
#include <string>

// Feeds a program's bytes to a libvterm emulator and turns its cells, colours and cursor into
// values a test can compare. The emulator calls back with the address of the VtermScreen it
// belongs to, so answers leave through that record's reply function, while cursor visibility and
// bells land in its fields. Rows and columns count from 1 on the caller's side and from 0, row
// first, in libvterm. Typed keys leave by the same callback as answers, which is why typing
// borrows the reply slot for a moment.
static void on_output(const char* bytes, size_t len, void* user) {
    VtermScreen* s = static_cast<VtermScreen*>(user);
    if (s->reply) s->reply(bytes, len, s->reply_user);
}

static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    VtermScreen* s = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) s->cursor_visible = val->boolean;
    // Non-zero accepts the property; on 0 libvterm would not store the new value in its own state.
    return 1;
}

static int on_bell(void* user) {
    ++static_cast<VtermScreen*>(user)->bells;
    return 1;
}

// libvterm keeps a pointer to this table, not a copy, so it must outlive every screen. Entries go
// by position.
static const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr,          // damage
    nullptr,          // moverect
    nullptr,          // movecursor
    on_settermprop,   // settermprop
    on_bell,          // bell
    nullptr,          // resize
    nullptr,          // sb_pushline
    nullptr,          // sb_popline
};

VtermScreen::VtermScreen(int cols_, int rows_)
    : vt(vterm_new(rows_, cols_)), screen(nullptr), state(nullptr), cols(cols_), rows(rows_),
      reply(nullptr), reply_user(nullptr), cursor_visible(true), bells(0), bytes_fed(0) {
    vterm_set_utf8(vt, 1);
    // The emulator holds this address from here on, so the record must not move; the header
    // deletes copying for that.
    vterm_output_set_callback(vt, on_output, this);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    vterm_screen_set_callbacks(screen, &SCREEN_CALLBACKS, this);
    // The hard reset gives both layers a defined start before the first byte. It comes after the
    // callbacks are set, so properties it sets are reported too.
    vterm_screen_reset(screen, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt); }

void screen_feed(VtermScreen& s, std::string_view bytes) {
    if (bytes.empty()) return;
    vterm_input_write(s.vt, bytes.data(), bytes.size());
    vterm_screen_flush_damage(s.screen);
    s.bytes_fed += bytes.size();
}

void screen_set_reply(VtermScreen& s, ScreenReply reply, void* user) {
    s.reply = reply;
    s.reply_user = user;
}

void screen_resize(VtermScreen& s, int cols, int rows) {
    vterm_set_size(s.vt, rows, cols);
    // The row and column checks of the readers use these fields, so they must follow the
    // emulator's size.
    s.cols = cols;
    s.rows = rows;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes, 4 + 6 + 6 bits: U+2554 becomes E2 95 94.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string screen_text(const VtermScreen& s, int row) {
    std::string out;
    if (row < 1 || row > s.rows) return out;
    for (int col = 1; col <= s.cols; ++col) {
        VTermScreenCell cell;
        vterm_screen_get_cell(s.screen, VTermPos{row - 1, col - 1}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide character
        append_utf8(out, cell.chars[0] ? cell.chars[0] : U' ');
    }
    return out;
}

std::string screen_dump(const VtermScreen& s) {
    std::string out;
    for (int row = 1; row <= s.rows; ++row) {
        out += screen_text(s, row);
        out += '\n';
    }
    return out;
}

bool screen_contains(const VtermScreen& s, std::string_view text) {
    for (int row = 1; row <= s.rows; ++row)
        if (screen_text(s, row).find(text) != std::string::npos) return true;
    return false;
}

// The PC's colour order from the terminal's (ANSI) order: ANSI red 1 is PC red 4.
static const int PC_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Takes the colour by value because the RGB conversion below overwrites it.
static int pc_colour(const VtermScreen& s, VTermColor colour, bool foreground) {
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&colour)) return 7;
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&colour)) return 0;
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
        int idx = colour.indexed.idx;
        // Index 1 gives 4, and its bright partner 9 gives 4 + 8 = 12.
        return idx < 8 ? PC_OF_ANSI[idx] : PC_OF_ANSI[idx - 8] + 8;
    }
    // An RGB colour (or one of the 256-colour cube): the nearest of the 16 palette colours.
    vterm_state_convert_color_to_rgb(s.state, &colour);
    int best = 0;
    long best_distance = LONG_MAX;
    for (int idx = 0; idx < 16; ++idx) {
        VTermColor p;
        vterm_state_get_palette_color(s.state, idx, &p);
        vterm_state_convert_color_to_rgb(s.state, &p);
        long dr = p.rgb.red - colour.rgb.red, dg = p.rgb.green - colour.rgb.green,
             db = p.rgb.blue - colour.rgb.blue;
        long distance = dr * dr + dg * dg + db * db;
        // Strictly less, so on a tie the lower palette index wins.
        if (distance < best_distance) {
            best_distance = distance;
            best = idx;
        }
    }
    return best < 8 ? PC_OF_ANSI[best] : PC_OF_ANSI[best - 8] + 8;
}

ScreenCell screen_cell(const VtermScreen& s, int col, int row) {
    ScreenCell out{};
    out.ch = U' ';
    out.fg = 7;
    if (col < 1 || col > s.cols || row < 1 || row > s.rows) return out;
    VTermScreenCell cell;
    vterm_screen_get_cell(s.screen, VTermPos{row - 1, col - 1}, &cell);
    // The right half of a wide character reads as a blank here, whereas screen_text leaves it out.
    out.ch = cell.chars[0] && cell.chars[0] != static_cast<uint32_t>(-1) ? cell.chars[0] : U' ';
    out.fg = pc_colour(s, cell.fg, true);
    out.bg = pc_colour(s, cell.bg, false);
    out.bold = cell.attrs.bold;
    out.blink = cell.attrs.blink;
    out.reverse = cell.attrs.reverse;
    out.raw_fg = cell.fg;
    out.raw_bg = cell.bg;
    return out;
}

uint8_t screen_pc_attr(const ScreenCell& cell) {
    int fg = cell.fg;
    if (cell.bold && fg < 8) fg += 8;
    // The background has three bits, since bit 7 means blink: blinking cyan on blue is 3 | 0x10 |
    // 0x80 = 0x93.
    return static_cast<uint8_t>((fg & 0x0F) | ((cell.bg & 0x07) << 4) | (cell.blink ? 0x80 : 0));
}

void screen_cursor(const VtermScreen& s, int* col, int* row) {
    VTermPos pos;
    vterm_state_get_cursorpos(s.state, &pos);
    *col = pos.col + 1;
    *row = pos.row + 1;
}

// The emulator hands a key's bytes over in pieces (ESC, then the rest); a terminal sends
// them in one write, and so does this, so a program under load never sees a key split.
template <class Typing>
static void type_in_one_write(VtermScreen& s, Typing typing) {
    std::string bytes;
    ScreenReply reply = s.reply;
    void* user = s.reply_user;
    // on_output looks up reply and reply_user at each call, so swapping both diverts the pieces
    // into bytes. The two must change together, as the lambda casts its user pointer to a string.
    s.reply = [](const char* b, size_t len, void* collected) { static_cast<std::string*>(collected)->append(b, len); };
    s.reply_user = &bytes;
    typing();
    s.reply = reply;
    s.reply_user = user;
    // Sent only after the caller's callback is back in place. Without a callback the bytes are
    // dropped, and a key that produced nothing causes no call.
    if (reply && !bytes.empty()) reply(bytes.data(), bytes.size(), user);
}

void screen_type_key(VtermScreen& s, VTermKey key, VTermModifier mod) {
    type_in_one_write(s, [&] { vterm_keyboard_key(s.vt, key, mod); });
}

void screen_type_char(VtermScreen& s, char32_t ch, VTermModifier mod) {
    type_in_one_write(s, [&] { vterm_keyboard_unichar(s.vt, ch, mod); });
}
