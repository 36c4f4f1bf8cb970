// The PC's serial ports as 16550 UARTs (or 8250s, a model setting): COM1 at
// 3F8h on IRQ 4, COM2 at 2F8h on IRQ 3, COM3 at 3E8h on IRQ 4, COM4 at 2E8h on
// IRQ 3. Each UART is wired to the transport of its COM number (KESCOMn).
//
// Bytes written to THR go through the transmit FIFO (one holding register
// without FIFOs) and the shift register to the transport; THR empties when the
// transport has taken the byte, so a stalled caller keeps THR full and pushes
// back. Received bytes come from the transport into the receive FIFO only as
// room opens there, so nothing overruns: a slow driver leaves them waiting on
// the line. The divisor latch and line format are kept but never pace the line
// (KESBAUD does). Loopback (MCR bit 4) is kept but not wired.
//
// Data moves at every register access (host lines at most about once a
// millisecond, see transport_pump_if_due) and in the idle call. Input and the
// modem lines are read again only when the line has moved since the last
// sync (transport_line_moves), so a run of transmit accesses stays cheap. One function
// recomputes a UART's interrupt and drives its IRQ line, gated by OUT2 as the
// PC's wiring does; a register access or sync that changed one of its sources
// calls it, and the 8259 hears only changes of the line's level.
//
// Between two idle calls a UART takes at most UART_RX_PER_PASS bytes from its
// line. A caller that sends without pause would otherwise keep the receive
// FIFO full for as long as the flood lasts, and the driver's interrupt routine,
// which reads until the UART reports nothing pending, would never return: the
// door's clock, the sysop's keys and its output would wait for the flood to end.
// Past the share the rest waits on the line (and in the host's socket) for the
// next idle call, as bytes do that a slow driver leaves there.
#pragma once

#include <cstdint>

#include "kit/platform/uart_registers.h"

constexpr int UART_COUNT = 4;        // the four PC serial port addresses
constexpr int UART_FIFO_SIZE = 16;   // bytes in each 16550 FIFO
constexpr int32_t UART_RX_PER_PASS = 4096;   // received bytes a UART takes from its line between two idle calls

struct UartModel {
    uint16_t base;            // first port
    uint8_t irq;              // the 8259 line it drives
    uint8_t irq_bit;          // that line's bit in the 8259's registers (1 << irq)
    int com;                  // the transport (KESCOMn) it is wired to
    struct Transport* line;   // that transport's line, bound with com (install and wiring only)
    const uint64_t* line_moves;   // that line's line-moves value, bound with it
    bool is_8250;             // an 8250/16450: no FIFOs, FCR writes ignored, IIR bits 6-7 clear
    // These eight sit side by side, in this order, so that the register routines of the
    // transmit path tell in one comparison whether the UART is settled (UART_SETTLED).
    bool touched;             // a register was accessed: its line is open and the idle call syncs it
    bool rx_engaged;          // a driver is receiving (IER set, or RBR/LSR read): input may move in
    uint8_t lsr_errors;       // OE/PE/FE/BI (and FIFO error) not yet read from LSR
    uint8_t rx_count;         // received bytes waiting (at most 1 without FIFOs)
    uint8_t tx_count;         // bytes in THR/the transmit FIFO (at most 1 without FIFOs)
    bool tsr_full;            // tsr holds a byte
    bool irq_dirty;           // a source of the interrupt may have changed since uart_update_irq last ran
    bool line_had_input;      // bytes were waiting on the line as of line_moves_seen
    uint8_t ier;              // interrupt enable register
    uint8_t lcr;              // line control register (DLAB in bit 7)
    uint8_t mcr;              // modem control register
    uint8_t msr;              // modem status: lines in bits 4-7, changes since the last read in bits 0-3
    uint8_t scr;              // scratch register
    uint16_t divisor;         // divisor latch (kept only)
    bool fifo_enabled;        // FCR bit 0 is in force
    uint8_t iir_fifo_bits;    // IIR bits 6-7 by fifo_enabled (IIR_FIFOS_ON or 0); written with it (set_fifo_enabled)
    uint8_t rx_trigger;       // receive FIFO trigger level in bytes
    uint8_t rx_fifo[UART_FIFO_SIZE];   // received bytes, oldest at rx_head
    uint8_t rx_head;          // oldest received byte
    uint8_t rbr_last;         // what RBR reads when nothing waits (the last byte received)
    uint8_t tx_fifo[UART_FIFO_SIZE];   // bytes written to THR not yet in the shift register
    uint8_t tx_head;          // oldest byte to send
    uint8_t tsr;              // the shift register's byte, waiting for the transport
    bool thr_ipending;        // THR went empty and the THRE interrupt was not yet taken (IIR read or THR write)
    bool timeout_pending;     // received bytes below the trigger level and nothing more coming: FIFO time-out
    bool irq_level;           // what it drives on its IRQ line now
    uint8_t pending_id;       // the IIR cause uart_update_irq found (IIR_NO_INT: none); current while irq_dirty is clear
    uint64_t line_moves_seen; // the line's transport_line_moves as of the last full sync (~0: none yet)
    uint32_t rx_pass;         // the idle pass (idle_pass) rx_share counts in
    int32_t rx_share;         // bytes the UART may still take from its line in that pass
};

struct UartModelState {
    UartModel uarts[UART_COUNT];   // at 3F8h, 2F8h, 3E8h, 2E8h
    bool installed;                // on the port bus, synced by the idle call
};

// The one instance; zeroed when the program loads (uart_models_install sets them up).
extern UartModelState uart_models;

// Puts the four UARTs on the port bus in the state the BBS leaves them (8 data
// bits, no parity, one stop bit, DTR and RTS up, interrupts off, FIFOs off); once.
void uart_models_install();
// The UART at base address base, nullptr for an address without one.
UartModel* uart_model_at(uint16_t base);
// Recomputes the UART's interrupt and drives its IRQ line (OUT2 gates it).
void uart_update_irq(UartModel* u);
// Moves bytes between the UART and its transport and takes in the modem lines;
// the register accesses and the idle call run it.
void uart_sync(UartModel* u);
// Model setting: makes the UART at base an 8250 (true: no FIFOs) or a 16550; false for no UART there.
bool uart_model_set_8250(uint16_t base, bool is_8250);
// Model setting: wires the UART at base to the transport of COM port com (1..8); false when either is wrong.
bool uart_model_wire(uint16_t base, int com);
// Test aid, a noisy line: byte arrives with the LSR error bits (OE, PE, FE, BI) set;
// false for no UART there.
bool uart_model_inject_line_error(uint16_t base, uint8_t lsr_bits, uint8_t byte);
