// Composing the caller's ANSI sequences and converting @X colour codes.
#include "kit/console/colours.h"

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/console/macros.h"
#include "kit/state/door_state.h"
#include "kit/util/numbers.h"

ColourState colours = [] {
    ColourState c{};
    const char* named[NAMED_COLOURS] = {"0", "0;1;31", "0;1;32", "0;1;33", "0;1;34",
                                        "0;1;35", "0;1;36", "0;1;37", "0"};
    for (int i = 0; i < NAMED_COLOURS; ++i) c.named_colours[i] = named[i];
    return c;
}();

namespace {

// SGR fragments by the foreground digit of an @X code (the attribute's low nibble).
// Light grey needs nothing: the leading reset "0" already selects it.
const char* const foreground_fragment[16] = {";30",   ";34",   ";32",   ";36",   ";31",   ";35",
                                             ";33",   "",      ";1;30", ";1;34", ";1;32", ";1;36",
                                             ";1;31", ";1;35", ";1;33", ";1"};
// SGR fragments by the background digit (the high nibble); its top bit is blink.
const char* const background_fragment[16] = {"",      ";44",   ";42",   ";46",   ";41",   ";45",
                                             ";43",   ";47",   ";5",    ";5;44", ";5;42", ";5;46",
                                             ";5;41", ";5;45", ";5;43", ";5;47"};

// 0..15 for "0".."9" and "A".."F" (upper case only), -1 otherwise.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void set_default_colour_text(std::string_view text) { colours.named_colours[COLOUR_DEFAULT] = text; }

void cursor_to(uint8_t x, uint8_t y) {
    ShortString<20> s = "\x1b[";
    s += word_text(y);
    s += ';';
    s += word_text(x);
    s += 'f';
    emit_raw(s.view());
}

void erase_screen() { emit_raw("\x1b[2J"); }

void erase_to_eol() { emit_raw("\x1b[K"); }

ShortString<30> colour_sequence(std::string_view sgr) {
    ShortString<30> r;
    if (!door.ansi_mode) {
        colours.last_colour.clear();
        return r;
    }
    r = "\x1b[";
    r += sgr.substr(0, 30);
    r += 'm';
    colours.last_colour = r;
    return r;
}

ShortString<20> colour_by_index(int index) {
    // No caller passes another index; an empty colour is the harmless answer.
    if (index < 0 || index >= NAMED_COLOURS) return ShortString<20>();
    return colour_sequence(colours.named_colours[index].view());
}

void emit_default_colour() {
    if (!door.ansi_mode) return;
    ShortString<20> s = "\x1b[";
    s += colours.named_colours[COLOUR_DEFAULT];
    s += 'm';
    emit_raw(s.view());
}

ShortString<30> colour_code_sequence(std::string_view code) {
    code = code.substr(0, 20);
    if (code.size() < 4) return ShortString<30>();
    int b = hex_digit(code[2]);
    int f = hex_digit(code[3]);
    if (b < 0 || f < 0) return ShortString<30>();
    if (b == 0 && f == 0) {
        // @X00 marks the colour in use so that a later @XFF can go back to it.
        save_attribute();
        return ShortString<30>();
    }
    if (b == 15 && f == 15) {
        uint8_t saved = static_cast<uint8_t>(local_screen.saved_attribute & 0xFF);
        f = saved & 0x0F;
        b = saved >> 4;
    }
    ShortString<30> sgr = "0";
    sgr += foreground_fragment[f];
    sgr += background_fragment[b];
    return colour_sequence(sgr.view());
}

void expand_colour_codes(ShortString<255>& buffer, int p) {
    while (p > 0) {
        if (p + 3 <= buffer.length() && hex_digit(buffer.at(p + 2)) >= 0 && hex_digit(buffer.at(p + 3)) >= 0) {
            ShortString<4> code = buffer.copy(p, 4);
            ShortString<30> sequence = colour_code_sequence(code.view());
            replace_macro(buffer, code.view(), sequence.view());
            int q = buffer.copy(p + 1, 255).find("@X");
            if (q == 0) return;
            p += q;
        } else {
            // Defuse it, so the text shows "@x.." and no later pass takes it for a code.
            buffer[p + 1] = 'x';
            return;
        }
    }
}

void restore_colour(std::string_view sequence) {
    colours.last_colour = sequence;
    emit_raw(colours.last_colour);
}
