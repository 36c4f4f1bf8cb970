// The port bus and the interrupt flag.
#include "kit/platform/port_io.h"

#include "kit/platform/host_notice.h"
#include "kit/platform/pic8259.h"
#include "kit/platform/uart16550.h"

// Routes each port access to the device registered for that port and holds the CPU interrupt flag.
// The first access or flag change builds the machine. Every access ends by letting the 8259
// deliver waiting requests, so interrupt routines run inside the caller's own port call.
PortIoState port_io;

namespace {

inline PortDevice* find_device(uint16_t port) {
    if (port < PORT_IO_DIRECT_PORTS) return port_io.direct[port];
    for (int i = 0; i < port_io.device_count; ++i) {
        PortDevice* d = &port_io.devices[i];
        if (port >= d->first && port - d->first < d->count) return d;
    }
    return nullptr;
}

}  // namespace

void port_io_build_machine() {
    if (port_io.machine_built) return;
    // Set before the installs, so a port access made during them would not start the build again.
    port_io.machine_built = true;
    pic_install();
    uart_models_install();
}

bool port_io_register(uint16_t first, uint16_t count, void* device, PortReadFn read, PortWriteFn write) {
    if (port_io.device_count == PORT_IO_MAX_DEVICES) {
        host_notice("port_io_register: more than %d devices, ports %04Xh not decoded", PORT_IO_MAX_DEVICES,
                    first);
        return false;
    }
    // The direct table keeps pointers into this array, so entries must not move once registered.
    port_io.devices[port_io.device_count++] = PortDevice{first, count, device, read, write};
    // The range registered first keeps a port both decode, as the search in order does.
    for (uint32_t port = first; port < uint32_t{first} + count && port < PORT_IO_DIRECT_PORTS; ++port)
        if (port_io.direct[port] == nullptr) port_io.direct[port] = &port_io.devices[port_io.device_count - 1];
    return true;
}

uint8_t port_in(uint16_t port) {
    port_io_build_machine();
    const PortDevice* d = find_device(port);
    const uint8_t value = d != nullptr && d->read != nullptr ? d->read(d->device, static_cast<uint16_t>(port - d->first)) : 0xFF;
    // Delivered after the read: an interrupt routine may change device registers, but the caller
    // still gets the value from its own access.
    pic_deliver();
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    port_io_build_machine();
    const PortDevice* d = find_device(port);
    if (d != nullptr && d->write != nullptr) d->write(d->device, static_cast<uint16_t>(port - d->first), value);
    pic_deliver();
}

void disable_interrupts() {
    port_io_build_machine();
    port_io.interrupts_disabled = true;
}

void enable_interrupts() {
    port_io_build_machine();
    // The flag must change first, as pic_deliver does nothing while interrupts are off.
    port_io.interrupts_disabled = false;
    pic_deliver();
}

void port_io_set_interrupt_flag(bool enabled) { port_io.interrupts_disabled = !enabled; }
