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

bool rx_ring_put(uint8_t c) { return ring_put(port_state.rx_buf, port_state.rx_write, port_state.rx_count, c); }

uint8_t rx_ring_take() { return ring_take(port_state.rx_buf, port_state.rx_read, port_state.rx_count); }
