// The direct UART driver: port selection, open and close, the interrupt
// routine with its receive and transmit handlers, the output waits, and the
// driver's record of operations for the port layer.
#include "kit/serial/uart.h"

#include "kit/platform/interrupts.h"
#include "kit/platform/port_io.h"
#include "kit/platform/program_context.h"
#include "kit/platform/uart_registers.h"
#include "kit/serial/port.h"
#include "kit/serial/port_state.h"
#include "kit/serial/serial_events.h"
#include "kit/state/door_state.h"
#include "kit/util/control_chars.h"
#include "kit/util/door_clock.h"
#include "kit/util/numbers.h"
#include "kit/util/texts.h"

namespace {

// The driver's own settings of the UART's registers.
constexpr uint8_t IER_RX_TX = IER_RDA | IER_THRE;   // interrupts on received data and THR empty only
constexpr uint8_t FCR_FIFO_4 = 0x55;       // FIFO on, transmit FIFO reset, receive trigger at 4 bytes

// The master 8259.
constexpr uint16_t PIC_COMMAND = 0x20;     // end of interrupt goes here
constexpr uint16_t PIC_MASK = 0x21;        // interrupt mask register
constexpr uint8_t PIC_EOI = 0x20;          // non-specific end of interrupt

// The UART's registers by address, for a UART whose registers have no slots bound.
[[gnu::noinline]] uint8_t reg_in_by_address(uint16_t reg) {
    return port_in(static_cast<uint16_t>(port_state.base_address + reg));
}
[[gnu::noinline]] void reg_out_by_address(uint16_t reg, uint8_t value) {
    port_out(static_cast<uint16_t>(port_state.base_address + reg), value);
}
// The UART's registers, through the slots uart_open bound when it has them. Inline: the
// transmit path reads three and writes one for every byte.
[[gnu::always_inline]] inline uint8_t reg_in(uint16_t reg) {
    if (const PortSlot* ports = port_state.uart_ports) [[likely]] return port_in_slot(ports[reg]);
    return reg_in_by_address(reg);
}
[[gnu::always_inline]] inline void reg_out(uint16_t reg, uint8_t value) {
    if (const PortSlot* ports = port_state.uart_ports) [[likely]] return port_out_slot(ports[reg], value);
    reg_out_by_address(reg, value);
}

// A number from the decimal digits of an environment variable, in order, every
// other character skipped; 0 when it is unset or has no digits. COMBASE=760
// is 2F8h, and COMBASE=0x2F8 reads as 28: hexadecimal is not understood.
uint16_t env_digits(const char* name) {
    const char* value = program_env(name);
    return value == nullptr ? 0 : digits_value_word(ShortString<128>(value));
}

bool fifo_handled() { return !env_switch_on("NO16550"); }

void receive_handler() {
    uint8_t lsr = reg_in(UART_LSR);
    if (lsr & LSR_ERRORS) {
        if (lsr & LSR_OE) ++port_state.overrun_errors;
        if (lsr & LSR_PE) ++port_state.parity_errors;
        if (lsr & LSR_FE) ++port_state.framing_errors;
        if (lsr & LSR_BI) ++port_state.break_count;
        (void)reg_in(UART_RBR);   // the damaged byte is dropped
        return;
    }
    if (!(lsr & LSR_DR)) return;
    uint8_t c = reg_in(UART_RBR);
    if (port_state.paused) {
        uart_resume();   // any byte resumes the output, and is itself dropped
    } else if (c == port_state.xoff_char) {
        port_state.paused = true;
    } else if (c == CTRL_K) {
        abort_output();
    } else if (c == NO_CHAR) {
        // Dropped: to the program this value means the call is over.
    } else {
        rx_ring_put(c);   // a full ring drops the byte until the program reads
    }
}

// The UART's registers through the slots uart_open bound, for the interrupt routine's loop,
// which keeps them at hand for every byte; and by address for a UART without them.
struct SlotRegisters {
    const PortSlot* ports;
    static constexpr bool reentered = true;   // a safe point in an access may run the routine again
    uint8_t in(uint16_t reg) const { return port_in_slot(ports[reg]); }
    void out(uint16_t reg, uint8_t value) const { port_out_slot(ports[reg], value); }
    // Still how the registers are reached, once port_state.uart_ports is now.
    static bool follows(const PortSlot* now, const SlotRegisters& regs) { return now == regs.ports; }
};
// The same slots while the interrupt flag stays clear: the routine is entered so, and only a
// received byte's handling can set it (uart_resume), after which the loop goes on with SlotRegisters.
struct MaskedSlotRegisters {
    const PortSlot* ports;
    // No safe point runs in its accesses, so nothing can enter the transmit handler while it runs.
    static constexpr bool reentered = false;
    uint8_t in(uint16_t reg) const { return port_in_slot_masked(ports[reg]); }
    void out(uint16_t reg, uint8_t value) const { port_out_slot_masked(ports[reg], value); }
    static bool follows(const PortSlot* now, const MaskedSlotRegisters& regs) {
        return now == regs.ports && !interrupts_enabled();
    }
};
struct AddressRegisters {
    static constexpr bool reentered = true;
    uint8_t in(uint16_t reg) const { return reg_in_by_address(reg); }
    void out(uint16_t reg, uint8_t value) const { reg_out_by_address(reg, value); }
    static bool follows(const PortSlot* now, const AddressRegisters&) { return now == nullptr; }
};
struct BoundRegisters {
    static constexpr bool reentered = true;
    uint8_t in(uint16_t reg) const { return reg_in(reg); }
    void out(uint16_t reg, uint8_t value) const { reg_out(reg, value); }
};

// Inline: the interrupt routine runs it for every byte.
template <class Registers>
[[gnu::always_inline]] inline void transmit_handler(const Registers& regs) {
    if (port_state.tx_busy) return;
    // The guard is raised only where an access can enter the handler again.
    if constexpr (Registers::reentered) port_state.tx_busy = true;
    if (regs.in(UART_LSR) & LSR_THRE) {
        port_state.tx_allowed = port_state.tx_count != 0 && !port_state.paused &&
                                (port_state.cts_ignored || (regs.in(UART_MSR) & MSR_CTS));
        // One byte per call; the 16550's transmit FIFO is not filled further.
        if (port_state.tx_allowed) regs.out(UART_THR, tx_ring_take());
    }
    if constexpr (Registers::reentered) port_state.tx_busy = false;
}
void transmit_handler() { transmit_handler(BoundRegisters{}); }

// CTS is back: a stall that was reported is over.
void clear_cts_mark() {
    if (port_state.stall_shown) serial_events.flow_resumed();
    port_state.stall_shown = false;
}

void cts_lockup() {
    port_state.stall_start = static_cast<int32_t>(now_ms());
    serial_events.cts_stuck();
    lower_dtr();
    port_state.cts_ignored = true;
    end_call();
    serial_events.cts_locked_up();
}

// Once per pass of an output wait: reports a stall when CTS goes low and, after
// 20 seconds of it, gives up on CTS for good.
void check_cts() {
    if (port_state.cts_ignored) return;
    if (reg_in(UART_MSR) & MSR_CTS) {
        clear_cts_mark();
    } else if (!port_state.stall_shown) {
        serial_events.flow_stalled();
        port_state.stall_shown = true;
        port_state.stall_start = static_cast<int32_t>(now_ms());
    } else if (static_cast<int32_t>(now_ms()) - port_state.stall_start > CTS_LOCKUP_MS) {
        cts_lockup();
    }
}

// Waits while more than `limit` bytes are queued, serving the transmitter and
// watching CTS; ends early when the line is given up (port.h).
void wait_for_tx(int16_t limit) {
    port_state.stall_shown = false;
    // The clock is read only when there is something to wait for.
    if (port_state.tx_count > limit) output_wait_start();
    int16_t last = port_state.tx_count;
    while (port_state.tx_count > limit) {
        check_cts();
        uart_service();
        bool moved = port_state.tx_count < last;
        last = port_state.tx_count;
        if (output_wait_over(moved)) break;
        give_time_slice();
    }
    clear_cts_mark();
}

}  // namespace

// ---- opening and closing ----

void select_port_address() {
    port_state.uart_ports = nullptr;   // the address may change
    port_state.tx_allowed = false;
    port_state.paused = false;
    int16_t n = port_state.port_number;
    if (n >= 1 && n <= 8) {
        uint16_t base = env_digits("COMBASE");
        uint16_t irq = env_digits("COMIRQ");
        port_state.base_address = base != 0 ? base : port_state.default_base[n];
        port_state.irq = irq != 0 ? irq : port_state.default_irq[n];
        // Only IRQs 0 to 7 of the master 8259 can be served.
        if (port_state.base_address == 0 || port_state.irq == 0 || port_state.irq > 7) n = 0;
    } else {
        n = 0;
    }
    if (n == 0) {
        port_state.port_number = 0;
        port_state.base_address = PORT_CLOSED;
        port_state.irq = PORT_CLOSED;
    } else {
        port_state.vector_no = port_state.irq_vector_no[port_state.irq];
        port_state.mask_bit = port_state.irq_mask_bit[port_state.irq];
    }
    reset_rings();
    uart_raise_dtr();
}

void uart_open() {
    select_port_address();
    if (port_state.port_number == 0) return;
    uint8_t vector = static_cast<uint8_t>(port_state.vector_no);
    port_state.saved_vector = get_interrupt_vector(vector);
    set_interrupt_vector(vector, uart_isr);
    port_state.hooked = true;

    port_state.uart_ports = port_io_slots(port_state.base_address, UART_PORTS);

    disable_interrupts();
    port_state.saved_lcr = reg_in(UART_LCR);
    port_state.saved_mcr = reg_in(UART_MCR);
    port_state.saved_ier = reg_in(UART_IER);
    port_state.saved_pic_mask = port_in(PIC_MASK);
    if (fifo_handled()) reg_out(UART_FCR, FCR_FIFO_4);
    reg_out(UART_LCR, static_cast<uint8_t>(port_state.saved_lcr & ~LCR_DLAB));   // line format unchanged
    reg_out(UART_MCR, static_cast<uint8_t>(reg_in(UART_MCR) | MCR_OUT2));
    reg_out(UART_IER, IER_RX_TX);
    port_out(PIC_MASK, static_cast<uint8_t>(port_in(PIC_MASK) & ~port_state.mask_bit));
    enable_interrupts();

    // Whatever arrived before the line was ours is not the caller's input.
    disable_interrupts();
    reset_rx_ring();
    enable_interrupts();
}

void uart_close() {
    // The vector found at open may have been empty, so the hook is tracked by its own flag.
    if (port_state.base_address == PORT_CLOSED || !port_state.hooked) return;
    uart_drain();
    disable_interrupts();
    set_interrupt_vector(static_cast<uint8_t>(port_state.vector_no), port_state.saved_vector);
    reg_out(UART_LCR, port_state.saved_lcr);
    reg_out(UART_MCR, port_state.saved_mcr);
    reg_out(UART_IER, port_state.saved_ier);
    // Only the door's own IRQ goes back to how it was; others may have changed meanwhile.
    uint8_t mask = port_in(PIC_MASK);
    port_out(PIC_MASK, static_cast<uint8_t>((mask & ~port_state.mask_bit) | (port_state.saved_pic_mask & port_state.mask_bit)));
    if (fifo_handled()) reg_out(UART_FCR, 0x00);
    enable_interrupts();
    port_state.base_address = PORT_CLOSED;
    port_state.irq = PORT_CLOSED;
    port_state.uart_ports = nullptr;
    port_state.saved_vector = nullptr;
    port_state.hooked = false;
}

bool uart_is_open() { return port_state.hooked; }

// ---- sending and receiving ----

void uart_send(std::string_view text) {
    if (port_state.port_number == 0 || !port_state.hooked) return;
    if (port_state.tx_count > TX_HIGH_WATER) uart_wait_room();
    for (char ch : text) {
        disable_interrupts();
        bool stored = tx_ring_put(static_cast<uint8_t>(ch));
        enable_interrupts();
        // Only a wait that gave the line up leaves too little room: the rest goes nowhere.
        if (!stored) break;
    }
    uart_service();
}

bool uart_byte_waiting() {
    uart_service();
    return port_state.rx_count > 0;
}

uint8_t uart_read_byte() {
    while (!uart_byte_waiting()) {
        give_time_slice();
        if (!port_state.hooked || !line_carrier()) {
            uart_resume();
            return NO_CHAR;
        }
    }
    disable_interrupts();
    uint8_t c = rx_ring_take();
    enable_interrupts();
    if (port_state.seven_bit) c &= 0x7F;
    return c;
}

void uart_service() {
    if (port_state.tx_count == 0 || !port_state.hooked) return;
    disable_interrupts();
    receive_handler();
    transmit_handler();
    enable_interrupts();
}

void uart_drain() {
    enable_interrupts();
    wait_for_tx(0);
}

void uart_wait_room() { wait_for_tx(TX_LOW_WATER); }

void uart_resume() {
    port_state.paused = false;
    uart_service();
}

void abort_output() {
    reset_rings();
    serial_events.ctrl_k_pressed();
}

// ---- the modem control lines and status ----

void uart_lower_dtr() {
    if (port_state.port_number == 0 || port_state.base_address == PORT_CLOSED) return;
    reg_out(UART_MCR, static_cast<uint8_t>(reg_in(UART_MCR) & ~MCR_DTR));
}

void uart_raise_dtr() {
    if (port_state.port_number == 0 || port_state.base_address == PORT_CLOSED) return;
    reg_out(UART_MCR, static_cast<uint8_t>(reg_in(UART_MCR) | MCR_DTR | MCR_RTS));
}

bool uart_dcd() { return port_state.hooked && (reg_in(UART_MSR) & MSR_DCD) != 0; }

// ---- the interrupt routine ----

namespace {

// The routine's loop until the UART reports nothing pending; false when a received byte's
// handling unbound the registers or set the interrupt flag (the loop then goes on with how
// they are reached now).
template <class Registers>
bool isr_loop(const Registers& regs) {
    for (;;) {
        uint8_t iir = regs.in(UART_IIR);
        if (iir & IIR_NO_INT) return true;
        switch (iir & IIR_CAUSE_8250) {
            case IIR_THRE: transmit_handler(regs); break;
            case IIR_RDA:
                receive_handler();
                if (!Registers::follows(port_state.uart_ports, regs)) return false;
                break;
            default: (void)regs.in(UART_MSR); break;   // modem or line status: read to clear
        }
    }
}

}  // namespace

void uart_isr() {
    // The vector is entered with interrupts disabled; registers are the host's business.
    for (bool done = false; !done;) {
        if (const PortSlot* ports = port_state.uart_ports; ports != nullptr && !interrupts_enabled()) [[likely]]
            done = isr_loop(MaskedSlotRegisters{ports});
        else if (ports != nullptr)
            done = isr_loop(SlotRegisters{ports});
        else
            done = isr_loop(AddressRegisters{});
    }
    port_out(PIC_COMMAND, PIC_EOI);
}

// ---- the driver's record for the port layer ----

namespace {

void uart_discard_output() {
    disable_interrupts();
    reset_tx_ring();
    enable_interrupts();
}

void uart_flow(bool) {}   // the UART driver reads xoff_char itself

}  // namespace

const PortDriver uart_port_driver = {
    "UART",         uart_open,      uart_close,          uart_send,   uart_byte_waiting,
    uart_read_byte, uart_drain,     uart_discard_output, uart_resume, uart_flow,
    uart_dcd,       uart_lower_dtr, uart_raise_dtr,
};
