// The serial line's shared state record and its two rings.
#include "kit/serial/port_state.h"

#include <cassert>

PortState port_state = [] {
    PortState p{};
    p.base_address = PORT_CLOSED;
    p.irq = PORT_CLOSED;
    p.xoff_char = XOFF_ON;
    // COM1 to COM4 where every PC has them; COM5 and COM6 have no standard place
    // (they need COMBASE and COMIRQ); COM7 and COM8 share addresses on IRQ 5.
    const uint16_t bases[9] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8, 0, 0, 0x2E8, 0x3E8};
    const uint8_t irqs[9] = {0, 4, 3, 4, 3, 0, 0, 5, 5};
    for (int i = 0; i < 9; ++i) {
        p.default_base[i] = bases[i];
        p.default_irq[i] = irqs[i];
    }
    for (int i = 0; i < 8; ++i) {
        p.irq_mask_bit[i] = static_cast<uint8_t>(1 << i);
        p.irq_vector_no[i] = static_cast<uint8_t>(VECTOR_IRQ0 + i);
    }
    p.rx_write = p.rx_read = 1;
    p.tx_write = p.tx_read = 1;
    return p;
}();

namespace {

int16_t next_index(int16_t i) { return i >= RING_SIZE ? 1 : static_cast<int16_t>(i + 1); }

}  // namespace

void reset_rx_ring() {
    port_state.rx_write = port_state.rx_read = 1;
    port_state.rx_count = 0;
}

void reset_tx_ring() {
    port_state.tx_write = port_state.tx_read = 1;
    port_state.tx_count = 0;
}

void reset_rings() {
    reset_rx_ring();
    reset_tx_ring();
}

namespace {

// What every ring operation keeps: the index it uses within 1..RING_SIZE and the count
// within 0..RING_SIZE, and a take finds a byte there. An index or a count changed past
// these would put bytes outside the buffer or hand out stale ones, so a broken ring stops
// the program here. (One unsigned comparison each: this is every byte's path.)
[[maybe_unused]] bool index_sound(int16_t i) { return static_cast<uint16_t>(i - 1) < static_cast<uint16_t>(RING_SIZE); }
[[maybe_unused]] bool count_sound(int16_t count) { return static_cast<uint16_t>(count) <= static_cast<uint16_t>(RING_SIZE); }
// A count of 1..RING_SIZE: a sound count with a byte to take.
[[maybe_unused]] bool byte_there(int16_t count) { return index_sound(count); }

// One ring's put and take; the two rings of the record share them.
bool ring_put(uint8_t* buf, int16_t& write, int16_t& count, uint8_t c) {
    assert(index_sound(write) && count_sound(count));
    if (count >= RING_SIZE) return false;
    buf[write - 1] = c;
    write = next_index(write);
    ++count;
    return true;
}

uint8_t ring_take(const uint8_t* buf, int16_t& read, int16_t& count) {
    assert(index_sound(read) && byte_there(count));
    uint8_t c = buf[read - 1];
    read = next_index(read);
    --count;
    return c;
}

}  // namespace

bool rx_ring_put(uint8_t c) { return ring_put(port_state.rx_buf, port_state.rx_write, port_state.rx_count, c); }

uint8_t rx_ring_take() { return ring_take(port_state.rx_buf, port_state.rx_read, port_state.rx_count); }

bool tx_ring_put(uint8_t c) { return ring_put(port_state.tx_buf, port_state.tx_write, port_state.tx_count, c); }

uint8_t tx_ring_take() { return ring_take(port_state.tx_buf, port_state.tx_read, port_state.tx_count); }
