// The sysop's keys: the table from scan code to action, and the status line's
// redraw after each.
#include "kit/input/sysop_keys.h"

#include <charconv>

#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/input_warnings.h"
#include "kit/console/local_screen.h"
#include "kit/console/log_lines.h"
#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/errors/debug_file.h"
#include "kit/files/memory.h"
#include "kit/input/sysop_key_events.h"
#include "kit/platform/dos_memory.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/runtime.h"
#include "kit/serial/port.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/sysop/chat.h"
#include "kit/sysop/input_file.h"
#include "kit/sysop/node_status.h"
#include "kit/sysop/status_line.h"
#include "kit/sysop/sysop_shell.h"

namespace {

constexpr int16_t LOW_MINUTES = 5;   // below this many minutes left the Down arrow takes one
// F5 on a headless door, on the sysop's status line only.
constexpr const char* SHELL_NEEDS_CONSOLE = "The DOS shell needs the sysop's own console; not available while attached.";

// Shift-F1 .. Shift-F10: the BBS's function-key macro, then Enter, typed for the sysop.
void type_macro(uint8_t scan) {
    int n = scan - (SCAN_SHIFT_F1 - 1);
    ShortString<MACRO_KEYS_LENGTH> keys = heap_text(pcb_config.function_key_macros[n]);
    keys += static_cast<char>(13);
    type_local_keys(keys.view());
}

// Alt-P: the printer echo; switched on, the printer gets no colour sequences either.
void toggle_printer_echo() {
    bool on = !local_screen.printer_on;
    set_printer_echo(on);
    if (on) {
        set_ansi_mode(false);
        set_field_text(pcbsys, pcbsys_fields::graphics, "N");
    }
}

void toggle_debug_file() {
    if (debug_file_is_open()) debug_file_close();
    else debug_file_open();
}

// Up and Down: five minutes more or less; one less when fewer than five are left.
void adjust_time_key(bool more) {
    int16_t left = static_cast<int16_t>(field_word(pcbsys, pcbsys_fields::minutes_left));
    int32_t seconds = more ? TIME_KEY_SECONDS : -(left < LOW_MINUTES ? TIME_KEY_LOW_SECONDS : TIME_KEY_SECONDS);
    sysop_key_events.time_changed(seconds);
}

template <class Number>
void append_number(ShortString<80>& line, Number n) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, n);
    line += std::string_view(digits, static_cast<size_t>(r.ptr - digits));
}

// Alt-B: the memory line, on the local screen only. This platform has no overlays, so
// their four figures (buffer, retry area, traps, loads) are 0; the stack position is the
// room left on the stack below this point, as a real-mode stack offset is.
void show_memory_line() {
    char here = 0;
    uintptr_t position = reinterpret_cast<uintptr_t>(&here);
    uintptr_t stack_room = runtime_state.stack_end != 0 && position > runtime_state.stack_end
                               ? position - runtime_state.stack_end
                               : 0;
    ShortString<80> line = "[A";
    append_number(line, largest_dos_block());
    line += "/B0/R0/T0/L0]";
    append_number(line, stack_room);
    line += "/";
    append_number(line, heap_largest_block());
    line += "\r\n";
    local_plain_write(line.view());
}

// A screen the sysop starts is shown whole, whatever stopped or cancelled the output before
// it (the caller's More: answer, a Ctrl-K, the cancel after the sysop's last screen, which
// no key wait may have ended yet). The cancel after it stops the interrupted output again.
void start_sysop_screen() { start_page(); }

uint8_t status_mode_for(uint8_t scan) {
    switch (scan) {
    case SCAN_HOME: return STATUS_HELP;
    case SCAN_PGUP: return STATUS_AREAS;
    case SCAN_PGDN: return STATUS_CALLER;
    default: return STATUS_NORMAL;
    }
}

}  // namespace

void sysop_key() { handle_sysop_key(local_read_key()); }

void toggle_switch(RecordField field) { set_field_flag(pcbsys, field, !field_flag_on(pcbsys, field)); }

void toggle_sysop_next(char letter) {
    char now = static_cast<char>(field_byte(pcbsys, pcbsys_fields::sysop_flag));
    set_field_byte(pcbsys, pcbsys_fields::sysop_flag, static_cast<uint8_t>(now == letter ? ' ' : letter));
}

void lock_out_caller() {
    if (door.local_mode) return;   // the sysop cannot lock the sysop out
    set_field_byte(user_record, user_fields::security, 0);
    log_message("Automatic Lock-Out completed!", true);
    end_call();
}

void handle_sysop_key(uint8_t scan) {
    count_input_error(0);
    switch (scan) {
    case SCAN_F2: lock_out_caller(); break;
    case SCAN_F3: toggle_switch(pcbsys_fields::printer); break;
    case SCAN_F4: toggle_switch(pcbsys_fields::page_bell); break;
    case SCAN_F5:
        // A headless door has no terminal of the sysop's for a shell (the terminal it may
        // have is the caller's line), also when the sysop's keys come from an attached
        // terminal: the sysop is told so on the status line (below), the caller sees nothing.
        if (host_headless()) break;
        start_sysop_screen();
        sysop_shell();
        break;
    case SCAN_F7: toggle_switch(pcbsys_fields::caller_alarm); break;
    case SCAN_F8:
        log_message("Automatic Disconnect Completed!", false);
        start_sysop_screen();
        show_file("KESDUMP");
        end_call();
        break;
    case SCAN_F9: toggle_switch(pcbsys_fields::display); break;
    case SCAN_F10:
        start_sysop_screen();
        sysop_chat();
        cancel_output();
        break;
    case SCAN_UP: adjust_time_key(true); break;
    case SCAN_DOWN: adjust_time_key(false); break;
    case SCAN_ALT_N: toggle_sysop_next('N'); break;
    case SCAN_ALT_X: toggle_sysop_next('X'); break;
    case SCAN_ALT_F: toggle_debug_file(); break;
    case SCAN_ALT_I:
        if (!console_io.input_from_file) start_sysop_screen();   // a second Alt-I only stops the file
        ask_input_file();
        break;
    case SCAN_ALT_P: toggle_printer_echo(); break;
    case SCAN_ALT_M:
        start_sysop_screen();
        show_node_list();
        cancel_output();
        break;
    case SCAN_ALT_B: show_memory_line(); break;
    default:
        if (scan >= SCAN_SHIFT_F1 && scan <= SCAN_SHIFT_F10) type_macro(scan);
        break;   // any other extended key does nothing
    }
    show_sysop_view(status_mode_for(scan));
    if (scan == SCAN_F5 && host_headless()) show_status_note(SHELL_NEEDS_CONSOLE);
}

void sysop_keys_register_events() { console_events_register({.sysop_key_pressed = sysop_key}); }
