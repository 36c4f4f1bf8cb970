// ANSI detection and the translation trace.
#include "kit/console/ansi_detect.h"

#include "kit/console/console_io.h"
#include "kit/serial/port.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/texts.h"

namespace {

constexpr uint32_t REPLY_WAIT_MS = 6000;

void set_ansi() {
    door.ansi_mode = true;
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
        door.ansi_mode = pcb_config.local_graphics;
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

void translate_text(ShortString<255>& s) {
    if (s.length() < 3) return;
    if (!env_switch_on("KESTRNS")) return;
    ShortString<255> traced = "{";
    traced += s;
    traced += "}";
    emit_raw(traced.view());
    emit_newline();
}
