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

// A port above the direct table: the first registered range that decodes it, or nullptr.
const PortDevice* find_device(uint16_t port) {
    for (int i = 0; i < port_io.device_count; ++i) {
        const PortDevice* d = &port_io.devices[i];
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
    port_io.devices[port_io.device_count++] = PortDevice{first, count, device, read, write};
    // The range registered first keeps a port both decode, as the search in order does.
    for (uint32_t port = first; port < uint32_t{first} + count && port < PORT_IO_DIRECT_PORTS; ++port)
        if (port_io.direct[port].device == nullptr)
            port_io.direct[port] = PortSlot{device, read, write, static_cast<uint16_t>(port - first)};
    return true;
}

bool port_io_bind_port(uint16_t port, void* device, PortReadFn read, PortWriteFn write) {
    if (port >= PORT_IO_DIRECT_PORTS || device == nullptr || port_io.direct[port].device != device) return false;
    PortSlot& slot = port_io.direct[port];
    if (read != nullptr) slot.read = read;
    if (write != nullptr) slot.write = write;
    return true;
}

const PortSlot* port_io_slots(uint16_t first, uint16_t count) {
    port_io_build_machine();
    if (uint32_t{first} + count > PORT_IO_DIRECT_PORTS) return nullptr;
    for (uint32_t port = first; port < uint32_t{first} + count; ++port)
        if (port_io.direct[port].read == nullptr || port_io.direct[port].write == nullptr) return nullptr;
    return &port_io.direct[first];
}

uint8_t port_in_far(uint16_t port) {
    port_io_build_machine();
    uint8_t value = 0xFF;
    if (port < PORT_IO_DIRECT_PORTS) {
        const PortSlot& slot = port_io.direct[port];
        if (slot.read != nullptr) value = slot.read(slot.device, slot.reg);
    } else if (const PortDevice* d = find_device(port); d != nullptr && d->read != nullptr) {
        value = d->read(d->device, static_cast<uint16_t>(port - d->first));
    }
    port_io_safe_point();
    return value;
}

void port_out_far(uint16_t port, uint8_t value) {
    port_io_build_machine();
    if (port < PORT_IO_DIRECT_PORTS) {
        const PortSlot& slot = port_io.direct[port];
        if (slot.write != nullptr) slot.write(slot.device, slot.reg, value);
    } else if (const PortDevice* d = find_device(port); d != nullptr && d->write != nullptr) {
        d->write(d->device, static_cast<uint16_t>(port - d->first), value);
    }
    port_io_safe_point();
}

void port_io_deliver() { pic_deliver_requests(); }

void port_io_set_interrupt_flag(bool enabled) { port_io.interrupts_disabled = !enabled; }
