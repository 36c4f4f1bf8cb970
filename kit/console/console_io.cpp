// The console core: the output path, the key wait and the timed waits.
#include "kit/console/console_io.h"

#include "kit/console/ansi_detect.h"
#include "kit/console/colours.h"
#include "kit/console/console_events.h"
#include "kit/console/line_input.h"
#include "kit/console/local_screen.h"
#include "kit/console/log_lines.h"
#include "kit/console/macros.h"
#include "kit/console/paging.h"
#include "kit/errors/debug_file.h"
#include "kit/serial/port.h"
#include "kit/serial/serial_events.h"
#include "kit/serial/uart.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/control_chars.h"
#include "kit/util/door_clock.h"

ConsoleIoState console_io = [] {
    ConsoleIoState c{};
    c.sysop_keys_enabled = true;
    return c;
}();

namespace {


constexpr uint32_t MS_PER_MINUTE = 60000;

// A waiting minute's seconds at which the key wait does its periodic work.
bool is_chat_check_second(int32_t s) { return s == 10 || s == 20 || s == 40; }
bool is_status_second(int32_t s) { return s == 2 || s == 30 || s == 55 || s == 58; }

// The first second of the key wait after `last` (counted from its start) at which the
// loop has work: a chat-request check, a status-line redraw (with the warning bells and
// the chat's restart of the count), or the keyboard time-out.
int32_t next_work_second(int32_t last, int16_t limit) {
    for (int32_t s = last + 1;; ++s) {
        if (limit > 0 && s >= limit) return s;
        const int32_t m = s % 60;
        if (is_chat_check_second(m) || is_status_second(m)) return s;
    }
}

// The earlier of two moments on the door's clock; a negative one (none) does not count.
int64_t earlier_of(int64_t a, int64_t b) {
    if (b < 0) return a;
    if (a < 0) return b;
    return a < b ? a : b;
}

// A status-line view the sysop chose whose time is up gives way to the normal view.
void end_expired_view(int64_t now) {
    const int64_t ends = console_events.status_view_ends();
    if (ends >= 0 && now >= ends) console_events.status_line_due(0);
}

// The key wait loop proper: local keys, output abort, the line, and once per new second
// the time-out, chat requests, status line and warning bells. Between passes it sleeps
// until the next second that has work or the next minute (when the time limit may have
// run out), unless a key, the line or a signal wakes it first.
uint8_t wait_for_key() {
    port_drain();
    set_xonxoff(false);
    uint32_t start = now_seconds();
    int32_t last = 0;
    int16_t limit = static_cast<int16_t>(60 * pcb_config.keyboard_timeout_minutes);  // 0: no time-out
    for (;;) {
        console_events.time_check_due();
        if (door.call_ended) return NO_CHAR;
        if (local_key_pressed()) {
            console_io.key_from_remote = false;
            uint8_t key = local_read_key();
            if (key == KEY_EXTENDED && console_io.sysop_keys_enabled) {
                console_events.sysop_key_pressed();
                key = KEY_NONE;
            }
            if (key == NO_CHAR) key = KEY_NONE;   // the sysop cannot end the call by typing 227
            return key;
        }
        // Looked at before the abort answer, so that a wait asking again and again while the
        // output stays aborted still ends when the caller hangs up. A local call has no
        // carrier to lose, but the host's hang-up ends it too.
        if (!carrier_present()) {
            check_carrier();
            if (!carrier_present()) return NO_CHAR;
        }
        const bool line_read = !door.local_mode && !console_io.local_input_only;
        if (line_read) console_io.key_from_remote = true;
        if (output_aborted()) return CTRL_K;
        if (line_read && port_byte_waiting()) {
            uint8_t key = port_read_byte();
            if (key != NO_CHAR) {
                console_io.caller_key_seen = true;
                console_io.caller_key_ms = now_ms();
                return key;
            }
        }
        const uint32_t now = now_ms();
        int32_t elapsed = static_cast<int32_t>(now / 1000 - start);
        if (elapsed < 0 || elapsed > 9999) {
            // Midnight passed or the clock was set: count from here.
            elapsed = 0;
            start = now / 1000;
        }
        end_expired_view(now);
        if (elapsed == last) {
            const int64_t work_at = (static_cast<int64_t>(start) + next_work_second(last, limit)) * 1000;
            const int64_t next_minute = (now / MS_PER_MINUTE + 1) * static_cast<int64_t>(MS_PER_MINUTE);
            give_time_slice_until(now, earlier_of(earlier_of(work_at, next_minute), console_events.status_view_ends()));
            continue;
        }
        if (limit > 0 && elapsed >= limit) {
            keyboard_time_expired();
            return NO_CHAR;
        }
        int32_t second = elapsed % 60;
        if (is_chat_check_second(second)) console_events.chat_check_due();
        if (is_status_second(second)) {
            // A view the sysop chose stays until its time is up (end_expired_view).
            if (console_events.status_view_ends() < 0) console_events.status_line_due(0);
            if (elapsed >= 55 && console_io.chat_active) start = now_seconds();
            if (limit > 0 && limit - elapsed < 90) beep();   // the last 90 seconds before the time-out
        }
        last = elapsed;
    }
}

// The next key of the sysop's key file into *key; false when no file is being read or it
// has just ended (then it is closed). A failed read ends the door as a run-time error.
bool next_file_key(uint8_t* key) {
    if (!console_io.input_from_file) return false;
    char c;
    if (!text_eof(&console_io.key_file) && text_read_char(&console_io.key_file, &c)) {
        console_io.key_from_remote = false;
        *key = static_cast<uint8_t>(c);
        if (*key == NO_CHAR) *key = KEY_NONE;   // typed or read, 227 cannot end the call
        return true;
    }
    text_check_io(&console_io.key_file);
    stop_key_file();
    return false;
}

}  // namespace

void console_io_register_events() {
    // A caller's Ctrl-K reached the line's driver: the output in progress is cancelled, and
    // the keys typed ahead at the console and the answers stacked in the line go with it.
    serial_events_register({.ctrl_k_pressed = [] {
        mark_ctrl_k();
        console_io.local_keys.clear();
        clear_answer_line();
    }});
}

// ---- writers ----

void emit_raw(std::string_view s) {
    if (abort_mark_pending()) {
        // Show the abort mark once; the counter now says shown, so this does not come back.
        mark_abort_shown();
        emit_line("^K");
    }

    if (local_key_pressed()) {
        uint8_t key = local_read_key();
        if (key == KEY_EXTENDED && console_io.sysop_keys_enabled) {
            console_events.sysop_key_pressed();
        } else if (key == CTRL_K) {
            // Until the UART driver's interrupt routine exists nothing can interrupt this.
            abort_output();
        } else if (key != NO_CHAR) {
            // A full key-ahead drops the key rather than overrun the buffer.
            console_io.local_keys += static_cast<char>(key);
        }
    }

    if (s.empty()) return;
    s = s.substr(0, 255);
    if (!door.local_mode) port_send(s);
    if (debug_file_state.debug_file_is_open) debug_file_write(s);
    if (local_screen.printer_on) printer_echo(s);

    // With the caller's alarm off the bell is left off the sysop's side only.
    if (s.front() == BEL && field_byte(pcbsys, pcbsys_fields::caller_alarm) == ' ') s.remove_prefix(1);
    if (s.empty()) return;

    if (s.front() == CR) {
        console_io.current_line.clear();
    } else {
        console_io.current_line += s;
    }
    if (field_flag_on(pcbsys, pcbsys_fields::display)) local_console_write(s);
}

void emit_char(char c) { emit_raw(std::string_view(&c, 1)); }

// CR and LF leave as one piece: one send, one look at the sysop's keys. The line being
// built reads as after the two pieces they used to be, the LF its text since the CR.
void emit_newline() {
    uart_wait_room();
    check_carrier();
    emit_raw("\r\n");
    if (console_io.current_line.empty()) console_io.current_line = "\n";
    count_line();
}

void emit_unexpanded(std::string_view s) {
    ShortString<255> text = s;
    translate_text(text);
    emit_raw(text.view());
}

void emit_unexpanded_line(std::string_view s) {
    emit_unexpanded(s);
    emit_newline();
}

void emit_text(std::string_view s) {
    ShortString<255> text = s;
    translate_text(text);
    expand_macros(text);
    emit_raw(text.view());
}

void emit_line(std::string_view s) {
    emit_text(s);
    emit_newline();
}

void beep() { emit_char(BEL); }

void emit_spaces(uint8_t n) {
    static const char spaces[256] = {
#define S16 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
        S16, S16, S16, S16, S16, S16, S16, S16, S16, S16, S16, S16, S16, S16, S16, S16
#undef S16
    };
    if (n >= 1) emit_raw(std::string_view(spaces, n));
}

void emit_space() { emit_spaces(1); }

void clear_line(uint8_t extra) {
    if (local_screen.printer_on) printer_echo("\n");
    int width = console_io.current_line.length();
    if (door.ansi_mode) {
        emit_unexpanded("\r\x1b[K");
    } else {
        emit_char(CR);
        emit_spaces(static_cast<uint8_t>((extra + width) % 256));
        emit_char(CR);
    }
    emit_default_colour();
}

// ---- readers ----

bool key_waiting() {
    bool local = local_key_pressed() || !console_io.local_keys.empty();
    if (door.local_mode || console_io.local_input_only) return local || !carrier_present();   // only the host's hang-up
    return local || port_byte_waiting() || !carrier_present();
}

uint8_t await_key() {
    // A category chosen while waiting (the sysop chat) lasts only as long as this wait.
    char category = console_events.charged_category();
    uint8_t result;
    if (!console_io.local_keys.empty()) {
        result = static_cast<uint8_t>(console_io.local_keys.at(1));
        console_io.local_keys.erase(1, 1);
        // Typed at the console during output: a local key, whatever the last poll was.
        console_io.key_from_remote = false;
    } else if (!next_file_key(&result)) {
        result = wait_for_key();
    }
    console_events.charge_category(category);
    return result;
}

uint8_t await_key_for(int16_t ms) {
    const int64_t start = now_ms();
    const int64_t end = start + ms;
    int64_t now = start;
    console_io.wait_ran_out = false;
    for (;;) {
        // The key file always has its next key ready (its end is found by the read). It is
        // not a key typed ahead, so key_waiting, with which screens drop what was typed
        // during their drawing, leaves it out.
        if (key_waiting() || console_io.input_from_file) return await_key();
        end_expired_view(now);
        give_time_slice_until(now, earlier_of(end, console_events.status_view_ends()));
        now = now_ms();
        if (now >= end || now < start) {
            console_io.wait_ran_out = true;
            return KEY_NONE;
        }
    }
}

bool last_wait_ran_out() { return console_io.wait_ran_out; }

int32_t caller_idle_seconds() {
    if (!console_io.caller_key_seen) return -1;
    return static_cast<int32_t>(ms_since(console_io.caller_key_ms, now_ms()) / 1000);
}

void keyboard_time_expired() {
    emit_newline();
    log_message("Keyboard Time Expired!", true);
    end_call();
}

// ---- the sysop's hand on the input ----

void cancel_output() {
    console_io.local_keys.clear();
    mark_abort_shown();   // cancelled, with no "^K" to show: the next key wait answers Ctrl-K
}

void set_local_input_only(bool on) { console_io.local_input_only = on; }

void type_local_keys(std::string_view keys) { console_io.local_keys = keys; }

bool start_key_file(std::string_view name) {
    stop_key_file();
    assign_text(&console_io.key_file, name);
    console_io.input_from_file = text_reset(&console_io.key_file) == 0;
    return console_io.input_from_file;
}

void stop_key_file() {
    if (!console_io.input_from_file) return;
    console_io.input_from_file = false;
    text_close(&console_io.key_file);
    text_io_result(&console_io.key_file);
}
