// The FOSSIL driver path: INT 14h calls, open and close, the byte poll, the
// waits, the flow-control mask and the driver's record of operations for the port layer.
#include "kit/serial/fossil_driver.h"

#include "kit/errors/fatal.h"
#include "kit/serial/port.h"
#include "kit/serial/port_state.h"
#include "kit/serial/uart.h"
#include "kit/state/door_state.h"
#include "kit/util/door_clock.h"
#include "kit/util/numbers.h"

FossilDriverState fossil_driver = [] {
    FossilDriverState f{};
    f.last_flow_mask = -1;
    f.pending_correction = 1;
    return f;
}();

namespace {

// FOSSIL functions (AH).
constexpr uint8_t FN_RECEIVE_WAIT = 0x02;   // receive a byte, waiting
constexpr uint8_t FN_STATUS = 0x03;         // line and modem status
constexpr uint8_t FN_INIT = 0x04;           // initialise (every driver)
constexpr uint8_t FN_DEINIT = 0x05;         // de-initialise after 04h
constexpr uint8_t FN_DTR = 0x06;            // lower (AL 0) or raise (AL 1) DTR
constexpr uint8_t FN_PURGE_OUTPUT = 0x09;   // empty the output buffer
constexpr uint8_t FN_PURGE_INPUT = 0x0A;    // empty the input buffer
constexpr uint8_t FN_TRANSMIT = 0x0B;       // transmit without waiting: AX 1 when taken
constexpr uint8_t FN_FLOW = 0x0F;           // flow-control mask in AL
constexpr uint8_t FN_BREAK_CHECK = 0x10;    // Ctrl-C/Ctrl-K checking and transmitter
constexpr uint8_t FN_INFO = 0x1B;           // driver information into ES:DI, CX bytes
constexpr uint8_t FN_INIT_EXT = 0x1C;       // initialise (not every driver)
constexpr uint8_t FN_DEINIT_EXT = 0x1D;     // de-initialise after 1Ch
constexpr uint8_t FN_READ_WAITING = 0x20;   // a waiting byte in AL when AH comes back 0 (not every driver)

constexpr int16_t FLOW_CTS_RTS = 0x00F2;    // low nibble 2: CTS/RTS only
constexpr int16_t FLOW_XONXOFF_ADD = 0x00F9;   // added for XON/XOFF both ways: 01EBh, AL = EBh

uint8_t reg_ah() { return static_cast<uint8_t>(fossil_driver.regs.ax >> 8); }
uint8_t reg_al() { return static_cast<uint8_t>(fossil_driver.regs.ax & 0xFF); }
void set_al(uint8_t al) { fossil_driver.regs.ax = static_cast<uint16_t>((fossil_driver.regs.ax & 0xFF00) | al); }

bool driver_ready() { return fossil_driver.active && port_state.port_number >= 1; }

// Function 1Bh: the driver information into info.
void read_info() {
    fossil_driver.regs.cx = FOSSIL_INFO_SIZE;
    fossil_driver.regs.es_di = fossil_driver.info;
    fossil_call(FN_INFO);
}

}  // namespace

// ---- the driver ----

void fossil_call(uint8_t function) {
    if (!driver_ready()) return;
    fossil_driver.regs.dx = static_cast<uint16_t>(port_state.port_number - 1);
    fossil_driver.regs.ax = static_cast<uint16_t>((function << 8) | reg_al());
    int14(&fossil_driver.regs);
}

uint16_t fossil_info_word(int offset) {
    return static_cast<uint16_t>(fossil_driver.info[offset] | (fossil_driver.info[offset + 1] << 8));
}

// ---- opening and closing ----

void fossil_open() {
    if (port_state.port_number == 0 || fossil_driver.active) return;
    fossil_driver.active = true;
    select_port_address();   // COM5/COM6 without COMBASE and COMIRQ leave port 0: no call goes through
    fossil_driver.deinit_function = FN_DEINIT_EXT;
    fossil_driver.regs.bx = 0;
    fossil_call(FN_INIT_EXT);
    if (fossil_driver.regs.ax != FOSSIL_SIGNATURE) {
        fossil_driver.deinit_function = FN_DEINIT;
        fossil_driver.regs.bx = 0;
        fossil_call(FN_INIT);
    }
    if (fossil_driver.regs.ax != FOSSIL_SIGNATURE) {
        // Nothing was initialised, so the fatal exit's port release has nothing to undo.
        fossil_driver.active = false;
        ShortString<128> message = "FOSSIL driver not present! COM channel: ";
        message += int_text(port_state.port_number);
        fatal_error(message.view());
    }
    fossil_set_flow(true);
    fossil_driver.regs.ax = 0;
    fossil_call(FN_BREAK_CHECK);   // no Ctrl-C/Ctrl-K checking by the driver; transmitter on
    fossil_call(FN_PURGE_OUTPUT);
    fossil_call(FN_PURGE_INPUT);
}

void fossil_close() {
    if (!fossil_driver.active) return;
    fossil_call(fossil_driver.deinit_function);
    fossil_driver.active = false;
}

// ---- data ----

void fossil_send(std::string_view text) {
    if (!driver_ready()) return;
    for (char ch : text) {
        bool waiting = false;
        for (;;) {
            fossil_driver.regs.ax = static_cast<uint8_t>(ch);
            fossil_call(FN_TRANSMIT);
            if (fossil_driver.regs.ax == 1) break;
            // The driver's buffer is full: wait for it, but not for ever.
            if (!waiting) {
                output_wait_start();
                waiting = true;
            } else if (output_wait_over(false)) {
                return;
            }
            give_time_slice();
        }
    }
}

void fossil_poll() {
    if (!driver_ready()) return;
    fossil_call(FN_READ_WAITING);
    if (reg_ah() != 0) {
        // No byte from 20h (or no such function): ask whether anything is waiting at all.
        read_info();
        if (fossil_info_word(FOSSIL_INFO_IN_SIZE) == fossil_info_word(FOSSIL_INFO_IN_FREE)) return;
        fossil_call(FN_RECEIVE_WAIT);
    }
    rx_ring_put(reg_al());   // a full ring loses the byte
}

bool fossil_byte_waiting() {
    fossil_poll();
    return port_state.rx_count != 0;
}

uint8_t fossil_read_byte() {
    while (!fossil_byte_waiting() && line_carrier()) give_time_slice();
    if (port_state.rx_count == 0) return NO_CHAR;
    return rx_ring_take();   // the seven-bit strip is not applied on this path
}

int16_t fossil_output_pending() {
    read_info();
    int16_t pending = static_cast<int16_t>(fossil_info_word(FOSSIL_INFO_OUT_SIZE) -
                                           fossil_info_word(FOSSIL_INFO_OUT_FREE) -
                                           fossil_driver.pending_correction);
    if (pending == -1) {
        // This driver reports its whole buffer free when empty: no slot is held back.
        fossil_driver.pending_correction = 0;
        pending = 0;
    }
    return pending;
}

void fossil_drain() {
    if (!driver_ready()) return;
    int16_t last = fossil_output_pending();
    if (last > 0) output_wait_start();
    while (last > 0) {
        give_time_slice();
        int16_t pending = fossil_output_pending();
        bool moved = pending < last;
        last = pending;
        if (last > 0 && output_wait_over(moved)) break;
    }
}

void fossil_purge_output() { fossil_call(FN_PURGE_OUTPUT); }

// ---- flow, carrier and DTR ----

void fossil_set_flow(bool xonxoff) {
    int16_t value = FLOW_CTS_RTS;
    if (xonxoff) value = static_cast<int16_t>(value + FLOW_XONXOFF_ADD);
    if (value == fossil_driver.last_flow_mask) return;
    // Only a mask the driver was given counts: one set before the open must still reach it.
    if (!driver_ready()) return;
    fossil_driver.last_flow_mask = value;
    fossil_driver.regs.ax = static_cast<uint16_t>(value);
    fossil_call(FN_FLOW);
}

bool fossil_carrier() {
    if (!driver_ready()) return false;
    fossil_poll();
    fossil_call(FN_STATUS);
    return (reg_al() & FOSSIL_MODEM_DCD) != 0;
}

void fossil_lower_dtr() {
    set_al(0);
    fossil_call(FN_DTR);
}

void fossil_raise_dtr() {
    set_al(1);
    fossil_call(FN_DTR);
}

// ---- the driver's record for the port layer ----

namespace {

void fossil_resume() {}   // the FOSSIL keeps its own XOFF state; only the caller's XON lifts it

}  // namespace

const PortDriver fossil_port_driver = {
    "FOSSIL",         fossil_open,      fossil_close,        fossil_send,   fossil_byte_waiting,
    fossil_read_byte, fossil_drain,     fossil_purge_output, fossil_resume, fossil_set_flow,
    fossil_carrier,   fossil_lower_dtr, fossil_raise_dtr,
};
