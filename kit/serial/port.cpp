// The port layer: routing to the FOSSIL or UART driver, the carrier watch, the
// output-wait watch and the hang-up sequence.
#include "kit/serial/port.h"

#include "kit/platform/interrupts.h"
#include "kit/platform/program_context.h"
#include "kit/serial/fossil_driver.h"
#include "kit/serial/port_state.h"
#include "kit/serial/serial_hooks.h"
#include "kit/serial/uart.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/control_chars.h"
#include "kit/util/door_clock.h"

PortControl port_control;

namespace {

constexpr uint32_t DAY_MS = 86400000;
constexpr int16_t OFF_HOOK_TRIES = 6;

bool fossil_line() { return door_run.use_fossil; }

void local_text(std::string_view text) { serial_hooks.local_write(text); }

}  // namespace

// ---- opening and closing ----

void port_open() {
    // The BBS's settings are the start values; the drivers may change both for this run.
    port_state.port_number = pcb_config.port_number;
    port_state.cts_ignored = pcb_config.cts_ignored;
    if (door.local_mode) port_state.port_number = 0;
    if (fossil_line()) fossil_open();
    else uart_open();
}

void port_close() {
    if (fossil_line()) fossil_close();
    else uart_close();
}

// ---- data ----

void port_send(std::string_view text) {
    set_xonxoff(true);
    if (fossil_line()) fossil_send(text);
    else uart_send(text);
}

bool port_byte_waiting() {
    if (port_state.port_number == 0) return false;
    return fossil_line() ? fossil_byte_waiting() : uart_byte_waiting();
}

uint8_t port_read_byte() {
    if (port_state.port_number == 0) return NO_CHAR;   // nothing will ever come
    return fossil_line() ? fossil_read_byte() : uart_read_byte();
}

void port_drain() {
    if (fossil_line()) fossil_drain();
    else uart_drain();
}

void set_xonxoff(bool on) {
    port_state.xoff_char = on ? XOFF_ON : XOFF_OFF;
    if (fossil_line()) fossil_set_flow(on);
}

void set_seven_bit_line(bool on) { port_state.seven_bit = on; }

// ---- carrier and modem lines ----

bool carrier_present() {
    const char* nocd = program_env("NOCD");
    if (nocd != nullptr && nocd[0] != '\0') return true;
    return line_carrier();
}

bool line_carrier() {
    if (host_hangup_requested() || port_state.line_dead) return false;
    if (port_state.port_number == 0) return true;
    return fossil_line() ? fossil_carrier() : uart_dcd();
}

void end_call() { door.call_ended = true; }

void check_carrier() {
    if (port_control.checking) return;
    port_control.checking = true;
    if (!door.local_mode && !carrier_present()) {
        if (!door.call_ended && !serial_hooks.logoff_done()) {
            pause_ms(1000);
            if (!carrier_present() && (door.run_mode == '-' || door.run_mode == 'N')) {
                serial_hooks.emit_newline();
                serial_hooks.log_message("Carrier Lost ...", true);
            }
        }
        end_call();   // also when the carrier came back during the second
    }
    port_control.checking = false;
}

void lower_dtr() {
    if (fossil_line()) fossil_lower_dtr();
    else uart_lower_dtr();
}

void raise_dtr() {
    if (fossil_line()) fossil_raise_dtr();
    else uart_raise_dtr();
}

// ---- hang-up at exit ----

void drop_carrier() {
    local_text("Drop Carrier .");
    uart_resume();   // lift an XOFF so the queued output can leave
    port_drain();
    if (!carrier_present()) return;   // the caller is already gone
    local_text(".");
    // A modem that runs the line slower than the port needs time to empty its buffer.
    bool same_speed = field_text(pcbsys, pcbsys_fields::connect_speed) == field_text(pcbsys, pcbsys_fields::port_speed);
    pause_ms(door.local_mode || same_speed ? 100 : 5000);
    local_text(".");
    lower_dtr();
    pause_ms(500);
    local_text(".  ");
}

void modem_off_hook() {
    if (port_state.port_number == 0 || door.local_mode) return;
    local_text("Going Off-Hook ... ");
    port_control.tries = 0;
    raise_dtr();
    for (;;) {
        ++port_control.tries;
        if (port_byte_waiting()) read_modem_reply();   // whatever the modem said is not wanted
        lower_dtr();
        pause_ms(200);
        raise_dtr();
        pause_ms(200);
        if (carrier_present()) return;   // still connected: no command goes to the modem
        ShortString<255> command = heap_view(pcb_config.modem_off_hook_command);
        command += static_cast<char>(CR);
        port_send(command.view());
        pause_ms(500);
        do read_modem_reply();
        while (door.input_line.at(1) == 'A');   // the modem's echo of the command
        if (door.input_line == "OK" || door.input_line.at(1) == '?' || port_control.tries >= OFF_HOOK_TRIES) break;
    }
    local_text("\r\n");
}

void read_modem_reply() {
    port_drain();
    port_control.reply_start = now_seconds();
    ShortString<255>& partial = door.input_word;
    ShortString<255>& reply = door.input_line;
    partial.clear();
    reply.clear();
    while (reply.empty()) {
        uint32_t now = now_seconds();
        if (now > port_control.reply_start + 1 || now < port_control.reply_start) {
            reply = partial;
            reply += '?';
        } else if (port_byte_waiting()) {
            uint8_t c = port_read_byte();
            if (c >= 32 && c <= 126) {
                partial += static_cast<char>(c);
            } else if (c == LF && partial.length() > 1) {
                reply = partial;
                partial.clear();
            }
        } else {
            give_time_slice();
        }
    }
    local_text(reply.view());
    local_text(" ");
}

// ---- for the drivers' output waits ----

void output_wait_start() { port_state.wait_progress_ms = now_ms(); }

bool output_wait_over(bool line_moved) {
    if (port_state.line_dead || !carrier_present()) return true;
    uint32_t now = now_ms();
    if (line_moved) {
        port_state.wait_progress_ms = now;
        return false;
    }
    uint32_t since = port_state.wait_progress_ms;
    uint32_t elapsed = now >= since ? now - since : now + DAY_MS - since;   // across midnight
    if (elapsed < LINE_STALL_MS) return false;
    // Carrier is up but the caller takes nothing: treat the line as one that lost its
    // carrier, so no wait of the door can hang on it again.
    port_state.line_dead = true;
    check_carrier();
    end_call();
    return true;
}
