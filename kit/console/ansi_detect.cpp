// ANSI detection and the translation trace.
#include "kit/console/ansi_detect.h"

#include "kit/console/console_io.h"
#include "kit/platform/transport.h"
#include "kit/serial/port.h"
#include "kit/serial/port_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/texts.h"

namespace {

constexpr uint32_t REPLY_WAIT_MS = 6000;
constexpr uint32_t COLUMN_WAIT_MS = 3000;

// Reads the terminal's cursor report (ESC [ row ; col R): the column, 0 when none came
// within COLUMN_WAIT_MS or something else arrived first.
int await_cursor_column() {
    uint32_t start = now_ms();
    int column = 0;
    bool after_semicolon = false;
    for (;;) {
        uint32_t now = now_ms();
        if (now < start) start = now;   // midnight passed
        if (now - start >= COLUMN_WAIT_MS || door.call_ended) return 0;
        if (!key_waiting()) {
            give_time_slice_until(now, static_cast<int64_t>(start) + COLUMN_WAIT_MS);
            continue;
        }
        const uint8_t key = await_key();
        if (key == 'R') return after_semicolon ? column : 0;
        if (key == ';') {
            after_semicolon = true;
            column = 0;
        } else if (key >= '0' && key <= '9') {
            if (after_semicolon && column < 1000) column = column * 10 + (key - '0');
        } else if (key != 27 && key != '[') {
            return 0;
        }
    }
}

void set_ansi() {
    set_ansi_mode(true);
    set_field_text(pcbsys, pcbsys_fields::graphics, "Y");
}

}  // namespace

void await_ansi_reply() {
    uint32_t start = now_ms();
    bool done = false;
    while (!done) {
        uint32_t now = now_ms();
        if (now < start) start = now;   // midnight passed
        if (now - start >= REPLY_WAIT_MS) done = true;
        if (!key_waiting()) {
            // Nothing to read yet: sleep in the idle call until the reply or the wait's end.
            if (!done) give_time_slice_until(now, static_cast<int64_t>(start) + REPLY_WAIT_MS);
            continue;
        }
        uint8_t key = await_key();
        if (key == '[') set_ansi();
        else if (key == 27 || (key >= '0' && key <= '9') || key == ';') continue;
        else done = true;
    }
}

void ansi_detect() {
    if (door.ansi_mode) return;
    if (door.local_mode) {
        set_ansi_mode(pcb_config.local_graphics);
        if (door.ansi_mode) set_field_text(pcbsys, pcbsys_fields::graphics, "Y");
        return;
    }
    emit_unexpanded("\r[ANSI detect]");
    port_send("\x1B[6n");
    port_drain();
    await_ansi_reply();
    emit_unexpanded("\r                 \r");
    port_drain();
}

void charset_detect() {
    if (door.local_mode || !door.ansi_mode || door.call_ended) return;
    const int com = port_state.port_number;
    if (transport_charset_setting(com) != LineCharset::detect) return;
    // E9h's glyph as UTF-8 is two bytes: a UTF-8 terminal draws one character, a code page
    // 437 terminal two. The caller never sees them: the line is wiped at once.
    port_send("\r\xC3\xA9\x1B[6n");
    port_drain();
    const int column = await_cursor_column();
    port_send("\r  \r");
    port_drain();
    transport_set_utf8(com, column == 2);
}

void translate_text(ShortString<255>& s) {
    if (s.length() < 3) return;
    if (!env_switch_on("KESTRNS")) return;
    ShortString<255> traced = "{";
    traced += s;
    traced += "}";
    emit_raw(traced.view());
    emit_newline();
}
