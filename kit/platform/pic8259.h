// The PC's master 8259 interrupt controller at ports 20h and 21h: IRQ 0 to 7,
// vectors 08h to 0Fh, fully nested priorities (IRQ 0 highest), edge-triggered
// as on a PC.
//
// A device raises or lowers its IRQ line. A rising edge sets the request bit
// (also while the IRQ is masked); a line that falls before delivery takes the
// request back. A request is delivered at a safe point (port access,
// enable_interrupts, the idle call) when it is unmasked, nothing of the same or
// higher priority is in service and interrupts are enabled: the PIC marks it in
// service, clears the interrupt flag and calls the routine in vector 08h+irq;
// when the routine returns the flag is set again (IRET). The routine ends the
// interrupt by writing 20h to port 20h (non-specific EOI); until then the same
// IRQ is not delivered again.
#pragma once

#include <cstdint>

#include "kit/platform/port_io.h"

constexpr uint16_t PIC_COMMAND_PORT = 0x20;   // OCW2/OCW3 (and ICW1) out; IRR or ISR in
constexpr uint16_t PIC_DATA_PORT = 0x21;      // interrupt mask register (and ICW2..4) in and out

constexpr uint8_t PIC_EOI = 0x20;             // OCW2: non-specific end of interrupt
constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;    // OCW2: specific end of interrupt, IRQ in bits 0-2
constexpr uint8_t PIC_ICW1 = 0x10;            // bit 4 of a command: initialisation word 1
constexpr uint8_t PIC_ICW1_NEEDS_ICW4 = 0x01; // ICW1 bit 0: an ICW4 follows
constexpr uint8_t PIC_ICW1_SINGLE = 0x02;     // ICW1 bit 1: no slave, so no ICW3
constexpr uint8_t PIC_OCW3 = 0x08;            // bit 3 (with bit 4 clear): operation word 3
constexpr uint8_t PIC_OCW3_READ_IRR = 0x02;   // OCW3 bits 0-1 = 10: port 20h reads the request register
constexpr uint8_t PIC_OCW3_READ_ISR = 0x03;   // OCW3 bits 0-1 = 11: port 20h reads the in-service register

// What the BIOS leaves in the mask: timer, keyboard, cascade and the floppy
// unmasked; IRQ 3, 4, 5 and 7 (serial ports, printer) masked until a driver opens them.
constexpr uint8_t PIC_BOOT_MASK = 0xB8;

struct PicState {
    uint8_t imr;             // interrupt mask register: bit n set = IRQ n masked
    uint8_t irr;             // interrupt request register: rising edges not yet delivered
    uint8_t isr;             // in-service register: delivered, no EOI yet
    uint8_t lines;           // the IRQ lines as the devices drive them now
    bool read_isr;           // OCW3 chose the ISR for reads of port 20h (else the IRR)
    uint8_t init_step;       // initialisation words still expected after ICW1 (0 = none)
    bool icw4_expected;      // the ICW1 being taken asked for an ICW4
    bool single;             // the ICW1 being taken said no slave (no ICW3)
    uint8_t vector_base;     // vector of IRQ 0 (ICW2); 08h on a PC
    uint16_t nesting;        // interrupt routines running now (nested when a routine enables interrupts)
    bool installed;          // on the port bus, and the idle call delivers too
};

// The one instance; zeroed when the program loads (pic_install sets the boot state).
extern PicState pic;

// Puts the 8259 on ports 20h-21h in the state the BIOS leaves; once.
void pic_install();
// Drives IRQ line irq (0..7) high; a rising edge requests an interrupt.
void pic_raise_irq(uint8_t irq);
// Drives IRQ line irq low; an undelivered request of it is taken back.
void pic_lower_irq(uint8_t irq);
// Tells the port bus whether an unmasked request waits (port_io.request_waiting, which the
// safe points look at); run after every change of the requests or the mask.
inline void pic_note_requests() { port_io.request_waiting = (pic.irr & ~pic.imr) != 0; }
// Drives IRQ line irq to level (high = true).
inline void pic_set_irq(uint8_t irq, bool level) {
    if (irq > 7) return;
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (level && !(pic.lines & bit)) pic.irr |= bit;
    if (!level) pic.irr = static_cast<uint8_t>(pic.irr & ~bit);
    pic.lines = level ? static_cast<uint8_t>(pic.lines | bit) : static_cast<uint8_t>(pic.lines & ~bit);
    pic_note_requests();
}
// The IRQ line of bit (1 << irq, irq 0..7) now at level, for a device that drives it and has
// seen it change: the transmit path of a UART raises and lowers it twice a byte.
inline void pic_line_changed(uint8_t bit, bool level) {
    if (level) {
        pic.irr = static_cast<uint8_t>(pic.irr | bit);   // a rising edge requests
        pic.lines = static_cast<uint8_t>(pic.lines | bit);
    } else {
        pic.irr = static_cast<uint8_t>(pic.irr & ~bit);  // a fall takes the request back
        pic.lines = static_cast<uint8_t>(pic.lines & ~bit);
    }
    pic_note_requests();
}
// True when a request waits that the next safe point would deliver (unmasked, interrupts on).
inline bool pic_request_waiting() { return (pic.irr & ~pic.imr) != 0 && interrupts_enabled(); }
// Delivers pending requests, highest priority first, while they may be delivered.
void pic_deliver_requests();

// pic_deliver_requests for a safe point; inline, as every port access is one and
// nearly always finds nothing requested, or a routine running with interrupts off.
inline void pic_deliver() {
    port_io_safe_point();
}
