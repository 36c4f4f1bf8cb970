// The serial line's shared state: which port, where its UART sits, the receive
// and transmit rings, the line-error counts and the flow-control switches. The
// UART driver, the FOSSIL driver and the port layer above them all work on this
// one record.
//
// Both rings hold 3000 bytes and count from 1: after writing or reading at an
// index it moves on by one, and after 3000 it comes back to 1. The count is kept
// apart from the indices, so a full ring and an empty one are told apart by the
// count alone. The main program changes a ring only with interrupts disabled;
// the UART's interrupt routine changes it at any safe point.
//
// Two values the port layer opens the line by are kept where the rest of the
// door keeps them, so there is one source of truth for each: whether a caller
// is on the line at all (door.local_mode) and whether the FOSSIL driver
// carries the line (door_run.use_fossil); port_open reads them once and keeps
// the driver it chose (port.h).
#pragma once

#include <cassert>
#include <cstdint>

#include "kit/platform/interrupts.h"

constexpr int16_t RING_SIZE = 3000;         // bytes in each ring
constexpr int16_t TX_HIGH_WATER = 2700;     // a send with more than this queued first waits for room
constexpr int16_t TX_LOW_WATER = 2400;      // ... until no more than this is queued
constexpr uint16_t PORT_CLOSED = 0xFFFF;    // base_address and irq of a UART that is not open
constexpr uint8_t XOFF_ON = 0x13;           // Ctrl-S pauses output while XON/XOFF is on
constexpr uint8_t XOFF_OFF = 0xFE;          // ... and this byte (which a caller hardly sends) while it is off
constexpr uint32_t LINE_STALL_MS = 60000;   // an output wait that sees no byte leave for this long gives the line up

struct PortSlot;

struct PortState {
    int16_t port_number;          // 0 = no serial port (local only), 1 to 8 = COM1 to COM8
    uint16_t base_address;        // I/O base of the UART; PORT_CLOSED when not opened
    uint16_t irq;                 // IRQ line 0 to 7; PORT_CLOSED when not opened
    const PortSlot* uart_ports;   // the UART's registers on the port bus (port_io_slots), so the driver
                                  // reaches them without the address; nullptr: by address (written by
                                  // uart_open, cleared by select_port_address and uart_close)
    InterruptVector saved_vector; // the routine found in the IRQ's vector before the driver hooked it
    bool hooked;                  // the driver's interrupt routine is in the vector (the one found may be empty)
    uint8_t xoff_char;            // the received byte that pauses transmission (XOFF_ON or XOFF_OFF)
    bool cts_ignored;             // CTS no longer gates transmission (BBS setting; a CTS lock-up sets it for good)
    bool seven_bit;               // strip bit 7 of every byte read on the UART path (a seven-bit caller)
    uint16_t overrun_errors;      // received bytes dropped with an overrun
    uint16_t parity_errors;       // ... with a parity error
    uint16_t framing_errors;      // ... with a framing error
    uint16_t break_count;         // ... with a break indication
    uint16_t default_base[9];     // UART base by port number 1..8 (index 0 unused)
    uint8_t default_irq[9];       // IRQ by port number 1..8 (index 0 unused)
    uint8_t irq_mask_bit[8];      // the 8259 mask bit of each IRQ
    uint8_t irq_vector_no[8];     // the interrupt vector of each IRQ
    uint16_t vector_no;           // the vector in use (from irq_vector_no)
    uint16_t mask_bit;            // the 8259 mask bit in use (from irq_mask_bit)
    uint8_t saved_lcr;            // LCR found at open, restored at close
    uint8_t saved_ier;            // IER found at open
    uint8_t saved_mcr;            // MCR found at open (DTR and RTS already raised)
    uint8_t saved_pic_mask;       // the 8259 mask found at open; only our own bit goes back
    bool tx_allowed;              // result of the last transmit check
    bool paused;                  // an XOFF came: output is held until the next received byte
    int16_t rx_write;             // receive ring: next index to write, 1..3000
    int16_t rx_read;              // receive ring: next index to read
    int16_t rx_count;             // bytes held in the receive ring
    uint8_t rx_buf[RING_SIZE];    // receive ring; rx_buf[i - 1] is index i
    int16_t tx_write;             // transmit ring: next index to write
    int16_t tx_read;              // transmit ring: next index to read
    int16_t tx_count;             // bytes held in the transmit ring
    uint8_t tx_buf[RING_SIZE];    // transmit ring
    bool tx_busy;                 // re-entry guard of the transmit handler
    bool stall_shown;             // CTS was seen low in the current wait: "[FLOW]" is up on the local screen
    int32_t stall_start;          // now_ms when the current CTS stall began, or at the last lock-up report
    uint32_t wait_progress_ms;    // now_ms when the current output wait last saw the line take a byte
    bool line_dead;               // an output wait saw no byte leave for 60 s: the line counts as without carrier
};

// The one instance, for the whole run.
extern PortState port_state;

// ---- rings ----
// Empties both rings (indices 1, counts 0). The caller disables interrupts when they are on.
void reset_rings();
// Empties the receive ring only.
void reset_rx_ring();
// Empties the transmit ring only (queued output is dropped).
void reset_tx_ring();
// Appends c to the receive ring; false (and c is dropped) when the ring is full.
bool rx_ring_put(uint8_t c);
// Takes the oldest byte of the receive ring; the caller makes sure one is there.
uint8_t rx_ring_take();

// ---- the rings' byte operations, inline: the transmit ring's are every byte's path ----

// What every ring operation keeps: the index it uses within 1..RING_SIZE and the count
// within 0..RING_SIZE, and a take finds a byte there. An index or a count changed past
// these would put bytes outside the buffer or hand out stale ones, so a broken ring stops
// the program here. (One unsigned comparison each.)
[[maybe_unused]] inline bool ring_index_sound(int16_t i) {
    return static_cast<uint16_t>(i - 1) < static_cast<uint16_t>(RING_SIZE);
}
[[maybe_unused]] inline bool ring_count_sound(int16_t count) {
    return static_cast<uint16_t>(count) <= static_cast<uint16_t>(RING_SIZE);
}
// A count of 1..RING_SIZE: a sound count with a byte to take.
[[maybe_unused]] inline bool ring_byte_there(int16_t count) { return ring_index_sound(count); }
// The index after i: 1 follows RING_SIZE.
inline int16_t ring_next_index(int16_t i) { return i >= RING_SIZE ? 1 : static_cast<int16_t>(i + 1); }
// One ring's put: c at write, which moves on; false (c dropped) when the ring is full.
inline bool ring_put(uint8_t* buf, int16_t& write, int16_t& count, uint8_t c) {
    assert(ring_index_sound(write) && ring_count_sound(count));
    if (count >= RING_SIZE) return false;
    buf[write - 1] = c;
    write = ring_next_index(write);
    ++count;
    return true;
}
// One ring's take: the byte at read, which moves on; the caller makes sure one is there.
inline uint8_t ring_take(const uint8_t* buf, int16_t& read, int16_t& count) {
    assert(ring_index_sound(read) && ring_byte_there(count));
    const uint8_t c = buf[read - 1];
    read = ring_next_index(read);
    --count;
    return c;
}
// Appends c to the transmit ring; false (and c is dropped) when the ring is full.
inline bool tx_ring_put(uint8_t c) { return ring_put(port_state.tx_buf, port_state.tx_write, port_state.tx_count, c); }
// Takes the oldest byte of the transmit ring; the caller makes sure one is there.
inline uint8_t tx_ring_take() { return ring_take(port_state.tx_buf, port_state.tx_read, port_state.tx_count); }
