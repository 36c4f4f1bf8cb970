// The master 8259 model.
#include "kit/platform/pic8259.h"

#include <bit>

#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/port_io.h"

PicState pic;

namespace {

// Nested routines at most: only routines that enable interrupts nest, and
// each level must be of a higher priority, so eight is the most a PC can see.
constexpr uint16_t MAX_NESTING = 8;

// The highest-priority request that may be delivered now, or -1.
int next_request() {
    const unsigned pending = static_cast<uint8_t>(pic.irr & ~pic.imr);
    if (pending == 0) return -1;
    const int n = std::countr_zero(pending);   // IRQ 0 is the highest priority
    // Fully nested: anything in service at this priority or above holds it back.
    if (pic.isr & ((2u << n) - 1)) return -1;
    return n;
}

// Register offsets from port 20h.
constexpr uint16_t PIC_COMMAND_REG = 0;
constexpr uint16_t PIC_DATA_REG = PIC_DATA_PORT - PIC_COMMAND_PORT;

uint8_t pic_read(void*, uint16_t reg) {
    if (reg == PIC_DATA_REG) return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

void end_of_interrupt(uint8_t value) {
    if ((value & 0xE0) == PIC_EOI) {
        // Non-specific: ends the highest-priority routine in service (the lowest bit).
        pic.isr = static_cast<uint8_t>(pic.isr & (pic.isr - 1u));
    } else if ((value & 0xE0) == PIC_SPECIFIC_EOI) {
        pic.isr = static_cast<uint8_t>(pic.isr & ~(1u << (value & 0x07)));
    }
    // Rotation commands are not used on a PC; they are taken as nothing.
}

void pic_write(void*, uint16_t reg, uint8_t value) {
    if (reg == PIC_COMMAND_REG) {
        if (value & PIC_ICW1) {
            // Initialisation: mask, requests and in-service are cleared, the
            // next words on port 21h are ICW2 (and ICW3, ICW4 as ICW1 asks).
            pic.imr = 0;
            pic.irr = 0;
            pic.isr = 0;
            pic_note_requests();
            pic.read_isr = false;
            pic.init_step = 2;
            pic.icw4_expected = (value & PIC_ICW1_NEEDS_ICW4) != 0;
            pic.single = (value & PIC_ICW1_SINGLE) != 0;
        } else if (value & PIC_OCW3) {
            if ((value & 0x03) == PIC_OCW3_READ_IRR) pic.read_isr = false;
            if ((value & 0x03) == PIC_OCW3_READ_ISR) pic.read_isr = true;
        } else {
            end_of_interrupt(value);
        }
        return;
    }
    switch (pic.init_step) {
        case 2:
            pic.vector_base = static_cast<uint8_t>(value & 0xF8);
            pic.init_step = !pic.single ? 3 : (pic.icw4_expected ? 4 : 0);
            return;
        case 3:
            pic.init_step = pic.icw4_expected ? 4 : 0;
            return;
        case 4:
            pic.init_step = 0;
            return;
        default:
            pic.imr = value;
            pic_note_requests();
            return;
    }
}

}  // namespace

void pic_install() {
    if (pic.installed) return;
    pic.installed = true;
    pic.imr = PIC_BOOT_MASK;
    pic_note_requests();
    pic.vector_base = VECTOR_IRQ0;
    port_io_register(PIC_COMMAND_PORT, 2, &pic, pic_read, pic_write);
    idle_add_safe_point(pic_deliver);
}

void pic_raise_irq(uint8_t irq) { pic_set_irq(irq, true); }

void pic_lower_irq(uint8_t irq) { pic_set_irq(irq, false); }

void pic_deliver_requests() {
    // A loop, not recursion: the routine's own port accesses (its EOI among
    // them) happen with interrupts disabled, so the next request waits here
    // until the routine has returned.
    while (interrupts_enabled() && pic.nesting < MAX_NESTING) {
        const int n = next_request();
        if (n < 0) return;
        const uint8_t bit = static_cast<uint8_t>(1u << n);
        pic.irr = static_cast<uint8_t>(pic.irr & ~bit);
        pic_note_requests();
        const InterruptVector routine = get_interrupt_vector(static_cast<uint8_t>(pic.vector_base + n));
        // With no routine installed the request is acknowledged and dropped,
        // as the BIOS's catch-all handler does.
        if (routine == nullptr) continue;
        pic.isr |= bit;
        ++pic.nesting;
        idle_note_device_work();
        port_io_set_interrupt_flag(false);
        routine();
        port_io_set_interrupt_flag(true);
        --pic.nesting;
    }
}
