// The PC's I/O ports and the CPU's interrupt flag (IN, OUT, CLI, STI). Device
// models register the port ranges they decode; a port with no device reads FFh
// and ignores writes, as an empty bus does.
//
// Safe points: the door is single-threaded, so an interrupt routine runs only
// where the main program could have been interrupted: at the end of every port
// access, in enable_interrupts and in the idle call. There the 8259 delivers a
// pending request by calling the routine in the IRQ's vector.
#pragma once

#include <cassert>
#include <cstdint>

constexpr int PORT_IO_MAX_DEVICES = 16;   // registered port ranges at most
constexpr int PORT_IO_DIRECT_PORTS = 0x400;   // ports below this (the PC's ISA range) are found by table

// A device's register read and write: device is what it registered with, reg
// the port's offset from the first port of its range.
using PortReadFn = uint8_t (*)(void* device, uint16_t reg);
using PortWriteFn = void (*)(void* device, uint16_t reg, uint8_t value);

struct PortDevice {
    uint16_t first;      // first port the device decodes
    uint16_t count;      // ports decoded from first on
    void* device;        // the device's own state, handed to read and write
    PortReadFn read;     // IN from one of them
    PortWriteFn write;   // OUT to one of them
};

// One port of the direct table, resolved once when its device registers: what an
// access to it calls, with the device and the register offset already worked out.
struct PortSlot {
    void* device;        // the device's own state; nullptr: no device decodes the port
    PortReadFn read;     // IN from it (nullptr: reads FFh)
    PortWriteFn write;   // OUT to it (nullptr: ignored)
    uint16_t reg;        // the port's offset from the first port of its device's range
};

struct PortIoState {
    PortDevice devices[PORT_IO_MAX_DEVICES];   // registered ranges, searched in order (above the direct table)
    int device_count;                          // entries in devices
    PortSlot direct[PORT_IO_DIRECT_PORTS];     // port -> the first range decoding it, resolved
    bool interrupts_disabled;                  // CPU interrupt flag clear (CLI); clear at start: interrupts on
    bool request_waiting;                      // an unmasked request waits at the 8259, or may (an IRQ line's
                                               // edge not yet taken in); written by the 8259 model
                                               // (pic_note_requests, pic_line_changed)
    bool machine_built;                        // the PC's devices (8259, UARTs) are registered
};

// The one instance; zeroed when the program loads.
extern PortIoState port_io;

// Registers the PC's devices (master 8259, the four UARTs) once; port accesses
// do it on their first use.
void port_io_build_machine();
// port_in and port_out for a port with no routine in the direct table (the first access,
// which registers the PC's devices, or a port no device decodes) and for ports above it.
uint8_t port_in_far(uint16_t port);
void port_out_far(uint16_t port, uint8_t value);
// The 8259's delivery of what is pending, for the safe points below.
void port_io_deliver();
// A safe point: the waiting request is delivered when interrupts are on. The interrupt
// flag is looked at first: inside an interrupt routine, where most accesses are, it is
// the one comparison made. (Two byte loads, not one of both flags: each was just stored
// by itself, and a wider load of them would wait for the stores to reach the cache.)
inline void port_io_safe_point() {
    if (!port_io.interrupts_disabled && port_io.request_waiting) [[unlikely]] port_io_deliver();
}

// Reads an I/O port (IN); FFh for a port no device decodes. A safe point. Inline, as a
// driver's every register access comes here: the port's slot is called straight away
// (until the machine is built every slot is empty, so the first access builds it).
inline uint8_t port_in(uint16_t port) {
    if (port >= PORT_IO_DIRECT_PORTS || port_io.direct[port].read == nullptr) [[unlikely]] return port_in_far(port);
    const PortSlot& slot = port_io.direct[port];
    const uint8_t value = slot.read(slot.device, slot.reg);
    port_io_safe_point();
    return value;
}
// Writes an I/O port (OUT); ignored for a port no device decodes. A safe point.
inline void port_out(uint16_t port, uint8_t value) {
    if (port >= PORT_IO_DIRECT_PORTS || port_io.direct[port].write == nullptr) [[unlikely]]
        return port_out_far(port, value);
    const PortSlot& slot = port_io.direct[port];
    slot.write(slot.device, slot.reg, value);
    port_io_safe_point();
}
// The slots of ports first..first+count-1, for a driver that reaches one device's registers
// again and again: nullptr unless they all lie in the direct table and a device decodes
// each. Builds the machine first. A slot stays where it is for the run (binding a port
// changes it in place), so the driver may keep the pointer.
const PortSlot* port_io_slots(uint16_t first, uint16_t count);
// port_in through a slot port_io_slots gave. A safe point.
inline uint8_t port_in_slot(const PortSlot& slot) {
    const uint8_t value = slot.read(slot.device, slot.reg);
    port_io_safe_point();
    return value;
}
// port_out through a slot port_io_slots gave. A safe point.
inline void port_out_slot(const PortSlot& slot, uint8_t value) {
    slot.write(slot.device, slot.reg, value);
    port_io_safe_point();
}
// port_in_slot and port_out_slot while the interrupt flag is clear, as in an interrupt
// routine: there the safe point can deliver nothing, so it is not looked at.
inline uint8_t port_in_slot_masked(const PortSlot& slot) {
    assert(port_io.interrupts_disabled);
    return slot.read(slot.device, slot.reg);
}
inline void port_out_slot_masked(const PortSlot& slot, uint8_t value) {
    assert(port_io.interrupts_disabled);
    slot.write(slot.device, slot.reg, value);
}
// Clears the interrupt flag (CLI): no interrupt routine runs until enable_interrupts.
inline void disable_interrupts() { port_io.interrupts_disabled = true; }
// Sets the interrupt flag (STI) and delivers what is pending. A safe point. (Nothing
// can be pending before the machine is built: the 8259 is not there yet.)
inline void enable_interrupts() {
    port_io.interrupts_disabled = false;
    port_io_safe_point();
}
// True while the interrupt flag is set.
inline bool interrupts_enabled() { return !port_io.interrupts_disabled; }

// Makes ports first..first+count-1 reach the device (read and write are given
// device with each access); false when the table is full.
bool port_io_register(uint16_t first, uint16_t count, void* device, PortReadFn read, PortWriteFn write);
// Gives one port its own read and write (nullptr keeps what its range has): a device
// whose registers are read often binds each to a routine of its own, so an access goes
// straight to it without the device choosing by offset. The port's range must have
// been registered by the same device first; false otherwise.
bool port_io_bind_port(uint16_t port, void* device, PortReadFn read, PortWriteFn write);
// Sets the interrupt flag without a safe point: for the 8259 returning from an
// interrupt routine (IRET), which delivers the next request itself.
void port_io_set_interrupt_flag(bool enabled);
