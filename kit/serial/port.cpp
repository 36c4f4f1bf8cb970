// The port layer: the no-line driver's record, the one choice among the drivers'
// records (each driver's own file holds its record), the carrier watch, the
// output-wait watch and the hang-up sequence.
#include "kit/serial/port.h"

#include "kit/platform/program_context.h"
#include "kit/serial/port_state.h"
#include "kit/serial/serial_events.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/control_chars.h"
#include "kit/util/door_clock.h"

namespace {

constexpr int16_t OFF_HOOK_TRIES = 6;

void local_text(std::string_view text) { serial_events.line_notice(text); }

// ---- the no-line driver ----

void no_line_nothing() {}
void no_line_send(std::string_view) {}
void no_line_flow(bool) {}
bool no_line_byte_waiting() { return false; }
uint8_t no_line_read_byte() { return NO_CHAR; }   // nothing will ever come
bool no_line_carrier() { return true; }          // nothing can drop it

// The drain of a closing door: short, then whatever could not leave is dropped.
void closing_drain() {
    port_control.driver->drain();
    port_control.driver->discard_output();
}

}  // namespace

const PortDriver no_line_driver = {
    "no line",         no_line_nothing, no_line_nothing, no_line_send,    no_line_byte_waiting,
    no_line_read_byte, no_line_nothing, no_line_nothing, no_line_nothing, no_line_flow,
    no_line_carrier,   no_line_nothing, no_line_nothing,
};

PortControl port_control = [] {
    PortControl c{};
    c.driver = &no_line_driver;
    return c;
}();

// ---- opening and closing ----

void port_open() {
    // The BBS's settings are the start values; the drivers may change both for this run.
    port_state.port_number = pcb_config.port_number;
    port_state.cts_ignored = pcb_config.cts_ignored;
    const char* nocd = program_env("NOCD");
    port_control.carrier_not_watched = nocd != nullptr && nocd[0] != '\0';
    if (door.local_mode) port_state.port_number = 0;
    const PortDriver* driver = door_run.use_fossil ? &fossil_port_driver : &uart_port_driver;
    // The line is not there until its open has worked: a FOSSIL that does not answer ends
    // the door while no carrier can be reported lost.
    driver->open();
    port_control.driver = port_state.port_number != 0 ? driver : &no_line_driver;
}

void port_begin_close() {
    if (port_control.closing) return;
    port_control.closing = true;
    port_control.close_start_ms = now_ms();
}

void port_close() {
    port_begin_close();
    closing_drain();
    port_control.driver->close();
}

// ---- data ----

void port_send(std::string_view text) {
    set_xonxoff(true);
    port_control.driver->send(text);
}

bool port_byte_waiting() { return port_control.driver->byte_waiting(); }

uint8_t port_read_byte() { return port_control.driver->read_byte(); }

void port_drain() { port_control.driver->drain(); }

void set_xonxoff(bool on) {
    port_state.xoff_char = on ? XOFF_ON : XOFF_OFF;
    port_control.driver->set_flow(on);
}

void set_seven_bit_line(bool on) { port_state.seven_bit = on; }

// ---- carrier and modem lines ----

bool carrier_present() {
    // NOCD stops the watch on the carrier line, not the host's hang-up.
    if (host_hangup_requested()) return false;
    // A local caller sits at the sysop's terminal: when it is gone, so is the caller. A remote
    // call goes on without it.
    if (door.local_mode && host_terminal_lost()) return false;
    if (port_control.carrier_not_watched) return true;
    return line_carrier();
}

bool line_carrier() {
    if (host_hangup_requested() || port_state.line_dead) return false;
    return port_control.driver->carrier();
}

void end_call() { door.call_ended = true; }

void check_carrier() {
    if (port_control.checking) return;
    port_control.checking = true;
    // A local call has no carrier to lose (the no-line driver's is always up), but the
    // host's hang-up ends it all the same.
    if (!carrier_present()) {
        if (!door.local_mode && !door.call_ended && !serial_events.carrier_loss_expected() && !port_control.closing) {
            pause_ms(1000);
            if (!carrier_present() && (door.run_mode == '-' || door.run_mode == 'N')) serial_events.carrier_lost();
        }
        end_call();   // also when the carrier came back during the second
    }
    port_control.checking = false;
}

void lower_dtr() { port_control.driver->lower_dtr(); }

void raise_dtr() { port_control.driver->raise_dtr(); }

// ---- hang-up at exit ----

void drop_carrier() {
    port_begin_close();
    local_text("Drop Carrier .");
    port_control.driver->resume();   // lift an XOFF so the queued output can leave
    closing_drain();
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
        ShortString<255> reply;
        do reply = read_modem_reply();
        while (reply.at(1) == 'A');   // the modem's echo of the command
        if (reply == "OK" || reply.at(1) == '?' || port_control.tries >= OFF_HOOK_TRIES) break;
    }
    local_text("\r\n");
}

ShortString<255> read_modem_reply() {
    port_drain();
    port_control.reply_start = now_seconds();
    ShortString<255> partial;
    ShortString<255> reply;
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
    return reply;
}

// ---- for the drivers' output waits ----

void output_wait_start() { port_state.wait_progress_ms = now_ms(); }

bool output_wait_over(bool line_moved) {
    if (port_state.line_dead || !carrier_present()) return true;
    uint32_t now = now_ms();
    if (line_moved) port_state.wait_progress_ms = now;
    if (port_control.closing) {
        // The caller's last lines get a few seconds; a line that holds them back (an XOFF
        // never lifted) does not keep the node, and the call's log is already complete.
        return ms_since(port_state.wait_progress_ms, now) >= CLOSE_STALL_MS ||
               ms_since(port_control.close_start_ms, now) >= CLOSE_DRAIN_MS;
    }
    if (line_moved) return false;
    if (ms_since(port_state.wait_progress_ms, now) < LINE_STALL_MS) return false;
    // Carrier is up but the caller takes nothing: treat the line as one that lost its
    // carrier, so no wait of the door can hang on it again.
    port_state.line_dead = true;
    check_carrier();
    end_call();
    return true;
}
