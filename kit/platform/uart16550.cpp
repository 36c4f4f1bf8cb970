// The 8250/16550 UART model over the transports.
#include "kit/platform/uart16550.h"

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kit/platform/fossil.h"
#include "kit/platform/idle.h"
#include "kit/platform/pic8259.h"
#include "kit/platform/port_io.h"
#include "kit/platform/trace.h"
#include "kit/platform/transport.h"

UartModelState uart_models;

namespace {

struct UartWiring {
    uint16_t base;   // port address
    uint8_t irq;     // IRQ line on a PC
    int com;         // the COM number of that address
};

const UartWiring PC_WIRING[UART_COUNT] = {
    {0x3F8, 4, 1},
    {0x2F8, 3, 2},
    {0x3E8, 4, 3},
    {0x2E8, 3, 4},
};

const uint8_t TRIGGER_LEVELS[4] = {1, 4, 8, 14};

uint8_t fifo_capacity(const UartModel* u) { return u->fifo_enabled ? UART_FIFO_SIZE : 1; }

bool thr_empty(const UartModel* u) { return u->tx_count == 0; }

uint8_t line_status(const UartModel* u) {
    uint8_t v = u->lsr_errors;
    if (u->rx_count > 0) v |= LSR_DR;
    if (thr_empty(u)) v |= LSR_THRE;
    if (thr_empty(u) && !u->tsr_full) v |= LSR_TEMT;
    return v;
}

// The pending interrupt of the highest priority: line status, then received
// data (or the FIFO time-out), then THR empty, then modem status.
uint8_t pending_interrupt(const UartModel* u) {
    if ((u->ier & IER_RLS) && (u->lsr_errors & LSR_ERRORS)) return IIR_LINE;
    if (u->ier & IER_RDA) {
        if (u->fifo_enabled) {
            if (u->rx_count >= u->rx_trigger) return IIR_RDA;
            if (u->rx_count > 0 && u->timeout_pending) return IIR_TIMEOUT;
        } else if (u->rx_count > 0) {
            return IIR_RDA;
        }
    }
    if ((u->ier & IER_THRE) && u->thr_ipending) return IIR_THRE;
    if ((u->ier & IER_MS) && (u->msr & MSR_DELTAS)) return IIR_MODEM;
    return IIR_NO_INT;
}

// Makes id the pending interrupt and drives the IRQ line by it, OUT2 gating it.
// Inline: the transmit path sets it twice a byte (THRE taken, THRE again).
[[gnu::always_inline]] inline void set_pending(UartModel* u, uint8_t id) {
    u->pending_id = id;
    const bool level = id != IIR_NO_INT && (u->mcr & MCR_OUT2);
    u->irq_level = level;
    // The 8259 sees only a change of the line's level.
    if (((pic.lines & u->irq_bit) != 0) != level) pic_line_changed(u->irq_bit);
}

// Switches the FIFOs on or off, with the bits IIR reports it by.
void set_fifo_enabled(UartModel* u, bool enabled) {
    u->fifo_enabled = enabled;
    u->iir_fifo_bits = enabled ? IIR_FIFOS_ON : 0;
}

void clear_rx(UartModel* u) {
    u->irq_dirty = true;
    u->rx_head = 0;
    u->rx_count = 0;
    u->timeout_pending = false;
}

void clear_tx(UartModel* u) {
    const bool had = u->tx_count > 0;
    u->irq_dirty = true;
    u->tx_head = 0;
    u->tx_count = 0;
    if (had) u->thr_ipending = true;
}

// Hands the shift register and the transmit FIFO to the transport in one
// batch; what it does not take stays, the oldest byte in the shift register
// (which refills from THR at once, as on the chip). Out of line: uart_sync,
// run at every register access, stays small for the accesses with nothing to send.
[[gnu::noinline]] void move_output(UartModel* u) {
    uint8_t batch[UART_FIFO_SIZE + 1];
    const uint8_t* bytes = batch;
    int32_t n = 0;
    if (!u->tsr_full && u->tx_head + u->tx_count <= UART_FIFO_SIZE) {
        // The FIFO's bytes lie in order already (the usual case: one byte, just written).
        bytes = u->tx_fifo + u->tx_head;
        n = u->tx_count;
    } else {
        if (u->tsr_full) batch[n++] = u->tsr;
        for (uint8_t i = 0; i < u->tx_count; ++i) batch[n++] = u->tx_fifo[(u->tx_head + i) % UART_FIFO_SIZE];
    }
    if (n == 0) return;
    const bool had_thr = u->tx_count > 0;
    const int32_t taken = transport_give(u->com, bytes, n);
    if (taken < n) {
        // Forward copies within the FIFO when bytes points into it: each source lies behind its target.
        const int32_t left = n - taken;
        u->tsr_full = true;
        u->tsr = bytes[taken];
        u->tx_count = static_cast<uint8_t>(left - 1);
        for (uint8_t i = 0; i < u->tx_count; ++i) u->tx_fifo[i] = bytes[taken + 1 + i];
    } else {
        u->tsr_full = false;
        u->tx_count = 0;
    }
    u->tx_head = 0;
    if (had_thr && u->tx_count == 0 && !u->thr_ipending) {
        u->thr_ipending = true;
        u->irq_dirty = true;
    }
}

// Takes received bytes while the FIFO has room. When nothing more is waiting
// on the line, bytes below the trigger level raise the FIFO time-out at once:
// on this line four character times of silence have already passed.
// Past the pass's share the line is left as it is, and the bytes in the FIFO
// are not yet timed out: the line does not fall silent, it is only held.
void move_input(UartModel* u) {
    const uint8_t cap = fifo_capacity(u);
    int32_t waiting = transport_waiting(u->com);
    if (u->rx_pass != idle_pass()) {
        u->rx_pass = idle_pass();
        u->rx_share = UART_RX_PER_PASS;
    }
    if (u->rx_count < cap && waiting > 0 && u->rx_share > 0) {
        uint8_t got[UART_FIFO_SIZE];
        int32_t want = cap - u->rx_count;
        if (want > u->rx_share) want = u->rx_share;
        const int32_t n = transport_take(u->com, got, want);
        for (int32_t i = 0; i < n; ++i) u->rx_fifo[(u->rx_head + u->rx_count++) % UART_FIFO_SIZE] = got[i];
        if (n > 0) {
            u->rx_share -= n;
            u->irq_dirty = true;
            u->timeout_pending = false;
            waiting = transport_waiting(u->com);
        }
    }
    if (u->rx_count > 0 && waiting == 0 && !u->timeout_pending) {
        u->timeout_pending = true;
        u->irq_dirty = true;
    }
}

void take_modem_lines(UartModel* u) {
    uint8_t lines = 0;
    bool cts = false;
    bool carrier = false;
    if (transport_modem_lines(u->com, &cts, &carrier)) {
        lines |= MSR_DSR;
        if (cts) lines |= MSR_CTS;
        if (carrier) lines |= MSR_DCD;
    }
    const uint8_t old = u->msr;
    uint8_t deltas = old & MSR_DELTAS;
    const uint8_t changed = static_cast<uint8_t>((old ^ lines) & 0xF0);
    if (changed & MSR_CTS) deltas |= MSR_DCTS;
    if (changed & MSR_DSR) deltas |= MSR_DDSR;
    if (changed & MSR_DCD) deltas |= MSR_DDCD;
    if ((changed & MSR_RI) && (old & MSR_RI)) deltas |= MSR_TERI;
    u->msr = static_cast<uint8_t>(lines | deltas);
    if (u->msr != old) u->irq_dirty = true;
}

// The first access opens the line; out of line, as every access comes through here.
[[gnu::noinline]] void first_touch(UartModel* u) {
    u->touched = true;
    u->irq_dirty = true;
    transport_attached(u->com);  // opens the line KESCOMn names
    u->line_moves_seen = ~uint64_t{0};
    take_modem_lines(u);
    u->msr &= static_cast<uint8_t>(~MSR_DELTAS);  // the lines as found are no change
}

void touch(UartModel* u) {
    if (!u->touched) first_touch(u);
}

// RBR: the oldest received byte, and the room it leaves takes the next one waiting.
[[gnu::noinline]] uint8_t read_rbr(UartModel* u) {
    if (u->rx_count > 0) {
        u->rbr_last = u->rx_fifo[u->rx_head];
        u->rx_head = static_cast<uint8_t>((u->rx_head + 1) % UART_FIFO_SIZE);
        --u->rx_count;
        u->irq_dirty = true;
        if (u->rx_count == 0) u->timeout_pending = false;
        move_input(u);
    }
    return u->rbr_last;
}

// The input and modem-line half of uart_sync, when the line moved or input may be due.
void take_line(UartModel* u, bool moved) {
    // A FOSSIL driver that has the port open takes the line's input itself.
    const bool input_moved = u->rx_engaged && !fossil_owns_line(u->com);
    if (input_moved) move_input(u);
    if (moved || input_moved) {
        // Noted before the lines are read: a move while they are shows at the next sync.
        u->line_moves_seen = transport_line_moves(u->com);
        u->line_had_input = transport_waiting(u->com) > 0;
        take_modem_lines(u);
    }
}

// The FIFOs' counts and heads stay inside their arrays (one byte without FIFOs), and a
// THRE interrupt waits only while THR is empty: broken, the next access would read or
// write past a FIFO or hand the driver a THRE with bytes still in THR.
inline void assert_shape([[maybe_unused]] const UartModel* u) {
    assert(u->rx_head < UART_FIFO_SIZE && u->rx_count <= fifo_capacity(u));
    assert(u->tx_head < UART_FIFO_SIZE && u->tx_count <= fifo_capacity(u));
    assert(!(u->thr_ipending && u->tx_count > 0));
}

// uart_sync, inline in the register accesses: nearly every access finds nothing to
// send, the line as it was and no interrupt source changed, and pays for the checks only.
[[gnu::always_inline]] inline void sync(UartModel* u) {
    if (!u->touched) return;
    assert_shape(u);
    transport_pump_line_if_due(*u->line);
    if (u->tsr_full || u->tx_count > 0) move_output(u);
    // With the line as it was and nothing waiting on it, an input move would
    // take nothing, and only the FIFO time-out can still be due.
    if (host_hangup_requested() && !transport_state.hangup_noted) [[unlikely]] transport_note_hangup();
    const bool moved = *u->line_moves != u->line_moves_seen;
    if (moved || u->line_had_input || (u->rx_count > 0 && !u->timeout_pending)) [[unlikely]] take_line(u, moved);
    if (u->irq_dirty) uart_update_irq(u);
    assert_shape(u);
}

// True when a sync now would only count the access against the pump (see
// transport_pump_line_if_due): nothing to send, the line as it was, nothing
// waiting, no interrupt source changed. Then the count is taken and the
// register's own routine below answers without the sync's work.
//
// The UART's part is one comparison of the eight flags that sit side by side from
// touched on: touched and receiving, no line errors, nothing received or to send,
// no interrupt source changed, nothing waiting on the line. (A UART in any other
// state may be settled too; it takes the whole way, which answers the same.) The
// line's part is its count of unclocked accesses: every move of the line zeroes it
// (transport_line_moves), so while it is above 0 the line is as the last sync saw it,
// and a hang-up request is noted when the count runs out.
constexpr uint8_t UART_SETTLED[8] = {1, 1, 0, 0, 0, 0, 0, 0};
static_assert(offsetof(UartModel, line_had_input) - offsetof(UartModel, touched) == 7,
              "the settled flags must sit side by side");

// The UART's part of settled.
[[gnu::always_inline]] inline bool flags_settled(const UartModel* u) {
    uint64_t flags;
    uint64_t want;
    std::memcpy(&flags, reinterpret_cast<const unsigned char*>(u) + offsetof(UartModel, touched), sizeof flags);
    std::memcpy(&want, UART_SETTLED, sizeof want);
    return flags == want;
}

// Takes one of the line's unclocked accesses; false, the count left at 0, when none was
// left. One decrement and a look at its sign: nothing else takes the count below 0, so a
// count that falls below it had none left and goes back.
[[gnu::always_inline]] inline bool take_unclocked(Transport& t) {
    if (--t.accesses_unclocked < 0) [[unlikely]] {
        t.accesses_unclocked = 0;
        return false;
    }
    return true;
}

[[gnu::always_inline]] inline bool settled(UartModel* u) {
    return flags_settled(u) && take_unclocked(*u->line);
}

uint8_t uart_read(void* device, uint16_t reg) {
    UartModel* u = static_cast<UartModel*>(device);
    touch(u);
    if (reg == UART_RBR || reg == UART_LSR) u->rx_engaged = true;
    sync(u);
    uint8_t value = 0;
    switch (reg) {
        case UART_RBR:
            if (u->lcr & LCR_DLAB) {
                value = static_cast<uint8_t>(u->divisor & 0xFF);
                break;
            }
            value = read_rbr(u);
            break;
        case UART_IER:
            value = (u->lcr & LCR_DLAB) ? static_cast<uint8_t>(u->divisor >> 8) : u->ier;
            break;
        case UART_IIR: {
            // The sync above left irq_dirty clear, so pending_id is current.
            const uint8_t id = u->pending_id;
            // Reading IIR while it reports THR empty is what acknowledges that interrupt.
            if (id == IIR_THRE) {
                u->thr_ipending = false;
                // Nothing above THRE was pending, so only the modem status can be now.
                set_pending(u, (u->ier & IER_MS) && (u->msr & MSR_DELTAS) ? IIR_MODEM : IIR_NO_INT);
            }
            value = static_cast<uint8_t>(id | u->iir_fifo_bits);
            break;
        }
        case UART_LCR:
            value = u->lcr;
            break;
        case UART_MCR:
            value = u->mcr;
            break;
        case UART_LSR:
            value = line_status(u);
            if (u->lsr_errors != 0) u->irq_dirty = true;
            u->lsr_errors = 0;
            break;
        case UART_MSR:
            value = u->msr;
            if (u->msr & MSR_DELTAS) u->irq_dirty = true;
            u->msr &= static_cast<uint8_t>(~MSR_DELTAS);
            break;
        default:
            value = u->scr;
            break;
    }
    if (u->irq_dirty) uart_update_irq(u);
    return value;
}

// The registers the driver's transmit path reads and writes for every byte, each bound
// to a port of its own (port_io_bind_port): while the UART is settled they answer as
// uart_read and uart_write do, without the sync or the choice by offset; otherwise
// they are uart_read and uart_write.
uint8_t read_iir(void* device, uint16_t reg) {
    UartModel* u = static_cast<UartModel*>(device);
    if (!settled(u)) [[unlikely]] return uart_read(device, reg);
    const uint8_t id = u->pending_id;
    if (id == IIR_THRE) {
        u->thr_ipending = false;
        // Two calls, so that each knows the level it sets: the usual one only lowers the line.
        if ((u->ier & IER_MS) && (u->msr & MSR_DELTAS)) [[unlikely]]
            set_pending(u, IIR_MODEM);
        else
            set_pending(u, IIR_NO_INT);
    }
    assert(u->iir_fifo_bits == (u->fifo_enabled ? IIR_FIFOS_ON : 0));
    return static_cast<uint8_t>(id | u->iir_fifo_bits);
}

uint8_t read_lsr(void* device, uint16_t reg) {
    UartModel* u = static_cast<UartModel*>(device);
    // Settled, the receiver is engaged already, no errors wait to be cleared, nothing was
    // received and THR and the shift register are empty: the status is that of an idle line.
    if (!settled(u)) [[unlikely]] return uart_read(device, reg);
    assert(line_status(u) == (LSR_THRE | LSR_TEMT));
    return LSR_THRE | LSR_TEMT;
}

uint8_t read_msr(void* device, uint16_t reg) {
    UartModel* u = static_cast<UartModel*>(device);
    if ((u->msr & MSR_DELTAS) || !settled(u)) [[unlikely]] return uart_read(device, reg);
    return u->msr;
}

void write_fcr(UartModel* u, uint8_t value) {
    if (u->is_8250) return;  // no FIFO control register on an 8250/16450
    const bool enable = (value & FCR_ENABLE) != 0;
    if (enable != u->fifo_enabled) {
        // Switching the FIFOs on or off empties both.
        clear_rx(u);
        clear_tx(u);
        set_fifo_enabled(u, enable);
    }
    if (!enable) return;
    if (value & FCR_CLEAR_RX) clear_rx(u);
    if (value & FCR_CLEAR_TX) clear_tx(u);
    u->rx_trigger = TRIGGER_LEVELS[(value & FCR_TRIGGER_MASK) >> 6];
}

void uart_write(void* device, uint16_t reg, uint8_t value) {
    UartModel* u = static_cast<UartModel*>(device);
    touch(u);
    u->irq_dirty = true;  // every register written but the scratch one can feed the interrupt
    switch (reg) {
        case UART_THR:
            if (u->lcr & LCR_DLAB) {
                u->divisor = static_cast<uint16_t>((u->divisor & 0xFF00) | value);
                break;
            }
            if (u->tx_count < fifo_capacity(u)) {
                u->tx_fifo[(u->tx_head + u->tx_count++) % UART_FIFO_SIZE] = value;
            } else if (!u->fifo_enabled) {
                u->tx_fifo[u->tx_head] = value;  // a full holding register is overwritten
            }  // a full FIFO drops the byte, as the chip does
            u->thr_ipending = false;
            break;
        case UART_IER:
            if (u->lcr & LCR_DLAB) {
                u->divisor = static_cast<uint16_t>((u->divisor & 0x00FF) | (value << 8));
                break;
            }
            // Enabling the THRE interrupt while THR is empty raises it at once.
            if ((value & IER_THRE) && !(u->ier & IER_THRE) && thr_empty(u)) u->thr_ipending = true;
            u->ier = value & 0x0F;
            if (u->ier != 0) u->rx_engaged = true;
            break;
        case UART_FCR:
            write_fcr(u, value);
            break;
        case UART_LCR:
            u->lcr = value;
            break;
        case UART_MCR: {
            const bool dtr_was = (u->mcr & MCR_DTR) != 0;
            u->mcr = value & 0x1F;
            const bool dtr = (u->mcr & MCR_DTR) != 0;
            if (dtr != dtr_was) transport_set_dtr(u->com, dtr);
            break;
        }
        case UART_SCR:
            u->scr = value;
            break;
        default:
            break;  // LSR and MSR writes are for factory tests
    }
    sync(u);
}

// A byte written to THR of a settled UART has passed through holding and shift register to
// the line: THR is empty again, and of the interrupt's sources only THRE can have changed
// (pending_id was current: irq_dirty was clear). The access still counts against the pump.
// The access's sync when the unclocked ones have run out, out of line: the transmit path
// then has nothing but tail calls besides its own work, and no registers to save.
[[gnu::noinline]] void sync_when_due(UartModel* u) { sync(u); }

[[gnu::always_inline]] inline void thr_passed(UartModel* u, Transport& t) {
    u->thr_ipending = true;
    if ((u->ier & IER_THRE) && (u->pending_id == IIR_NO_INT || u->pending_id == IIR_MODEM))
        set_pending(u, IIR_THRE);
    if (!take_unclocked(t)) [[unlikely]] sync_when_due(u);
}

// write_thr for a byte the line's buffer does not take as it is: one the line takes in
// another form (UTF-8) passes as there; else uart_write holds it in THR.
[[gnu::noinline]] void write_thr_given(UartModel* u, uint16_t reg, uint8_t value) {
    Transport& t = *u->line;
    if (!(u->lcr & LCR_DLAB) && flags_settled(u) && transport_give_line(t, u->com, &value, 1) == 1)
        return thr_passed(u, t);
    uart_write(u, reg, value);
}

// THR (offset 0) as its own port: a byte written to a settled UART, with DLAB off, goes
// to the line at once when the line takes it; everything else is uart_write's.
void write_thr(void* device, uint16_t reg, uint8_t value) {
    UartModel* u = static_cast<UartModel*>(device);
    Transport& t = *u->line;
    if ((u->lcr & LCR_DLAB) || !flags_settled(u) || !transport_put_byte_at_once(t, value)) [[unlikely]]
        return write_thr_given(u, reg, value);
    thr_passed(u, t);
}

// ---- the register trace (KESTRACE=uart:FILE) ----
// With the trace on, every port of the UARTs goes through these instead of the register
// routines above, which they call as the port would have: one line per access, the
// driver's sequence exactly as it ran. Off, nothing of it is in the way.

const char* register_name(uint16_t reg, bool read, bool dlab) {
    static const char* const READ_NAMES[UART_PORTS] = {"RBR", "IER", "IIR", "LCR", "MCR", "LSR", "MSR", "SCR"};
    static const char* const WRITE_NAMES[UART_PORTS] = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
    if (dlab && reg == UART_RBR) return "DLL";
    if (dlab && reg == UART_IER) return "DLM";
    return reg < UART_PORTS ? (read ? READ_NAMES[reg] : WRITE_NAMES[reg]) : "?";
}

void trace_access(const UartModel* u, uint16_t reg, bool read, bool dlab, uint8_t value) {
    char line[64];
    const int n = snprintf(line, sizeof line, "COM%d %s %03Xh %s %02Xh", u->com, read ? "in " : "out",
                           static_cast<unsigned>(u->base + reg), register_name(reg, read, dlab), value);
    if (n > 0) trace_write(TraceChannel::uart, std::string_view(line, static_cast<size_t>(n)));
}

uint8_t traced_read(void* device, uint16_t reg) {
    const UartModel* u = static_cast<const UartModel*>(device);
    const bool dlab = (u->lcr & LCR_DLAB) != 0;
    const uint8_t value = reg == UART_IIR ? read_iir(device, reg)
                          : reg == UART_LSR ? read_lsr(device, reg)
                          : reg == UART_MSR ? read_msr(device, reg)
                                            : uart_read(device, reg);
    trace_access(u, reg, true, dlab, value);
    return value;
}

void traced_write(void* device, uint16_t reg, uint8_t value) {
    const UartModel* u = static_cast<const UartModel*>(device);
    trace_access(u, reg, false, (u->lcr & LCR_DLAB) != 0, value);
    if (reg == UART_THR) write_thr(device, reg, value);
    else uart_write(device, reg, value);
}

void uarts_idle() {
    for (UartModel& u : uart_models.uarts)
        if (u.touched) uart_sync(&u);
    pic_deliver();
    transport_flush_all();
}

}  // namespace

void uart_models_install() {
    // The UARTs come with the rest of the machine, the 8259 first: they drive its lines, and a
    // request must not reach it before it is set up (port_io_build_machine comes back here).
    if (!port_io.machine_built) return port_io_build_machine();
    if (uart_models.installed) return;
    uart_models.installed = true;
    for (int i = 0; i < UART_COUNT; ++i) {
        UartModel& u = uart_models.uarts[i];
        u = UartModel{};
        u.base = PC_WIRING[i].base;
        u.irq = PC_WIRING[i].irq;
        u.irq_bit = static_cast<uint8_t>(1u << u.irq);
        u.com = PC_WIRING[i].com;
        u.line = &transport_line(u.com);
        u.lcr = 0x03;                 // 8 data bits, no parity, one stop bit
        u.mcr = MCR_DTR | MCR_RTS;    // the BBS hands the call over with the line up
        u.divisor = 1;                // 115200 bps, a locked port
        u.rx_trigger = 1;
        u.pending_id = IIR_NO_INT;
        u.rx_share = UART_RX_PER_PASS;   // the share of the time before the first idle call
        u.line_moves = &transport_line_moves_counter(u.com);
        port_io_register(u.base, UART_PORTS, &u, uart_read, uart_write);
        port_io_bind_port(u.base, &u, nullptr, write_thr);
        port_io_bind_port(static_cast<uint16_t>(u.base + UART_IIR), &u, read_iir, nullptr);
        port_io_bind_port(static_cast<uint16_t>(u.base + UART_LSR), &u, read_lsr, nullptr);
        port_io_bind_port(static_cast<uint16_t>(u.base + UART_MSR), &u, read_msr, nullptr);
        if (trace_on(TraceChannel::uart))
            for (uint16_t reg = 0; reg < UART_PORTS; ++reg)
                port_io_bind_port(static_cast<uint16_t>(u.base + reg), &u, traced_read, traced_write);
    }
    idle_add_safe_point(uarts_idle);
}

UartModel* uart_model_at(uint16_t base) {
    uart_models_install();
    for (UartModel& u : uart_models.uarts)
        if (u.base == base) return &u;
    return nullptr;
}

void uart_update_irq(UartModel* u) {
    u->irq_dirty = false;
    set_pending(u, pending_interrupt(u));
}

void uart_sync(UartModel* u) { sync(u); }

bool uart_model_set_8250(uint16_t base, bool is_8250) {
    UartModel* u = uart_model_at(base);
    if (u == nullptr) return false;
    u->is_8250 = is_8250;
    if (is_8250 && u->fifo_enabled) {
        set_fifo_enabled(u, false);
        clear_rx(u);
        clear_tx(u);
    }
    u->irq_dirty = true;
    return true;
}

bool uart_model_wire(uint16_t base, int com) {
    UartModel* u = uart_model_at(base);
    if (u == nullptr || com < 1 || com > TRANSPORT_LINES) return false;
    u->com = com;
    u->line = &transport_line(com);
    u->line_moves = &transport_line_moves_counter(com);
    u->touched = false;
    return true;
}

bool uart_model_inject_line_error(uint16_t base, uint8_t lsr_bits, uint8_t byte) {
    UartModel* u = uart_model_at(base);
    if (u == nullptr) return false;
    touch(u);
    if (u->rx_count < fifo_capacity(u)) {
        u->rx_fifo[(u->rx_head + u->rx_count++) % UART_FIFO_SIZE] = byte;
    }
    u->lsr_errors |= lsr_bits & LSR_ERRORS;
    if (u->fifo_enabled) u->lsr_errors |= LSR_FIFO_ERROR;
    uart_update_irq(u);
    return true;
}
