// The port bus, the interrupt flag and the master 8259: requests are delivered
// only at safe points, only when unmasked and enabled, in priority order, and
// an IRQ in service waits for its end of interrupt.
#include "kit/platform/pic8259.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/port_io.h"

namespace {

struct Seen {
    std::vector<int> irqs;          // IRQs whose routine ran, in order
    std::vector<bool> flag_inside;  // the interrupt flag as each routine saw it
    bool send_eoi = true;           // routines end their interrupt
    bool enable_inside = false;     // routines enable interrupts (STI) before their work
};

Seen seen;

template <int Irq>
void routine() {
    seen.irqs.push_back(Irq);
    seen.flag_inside.push_back(interrupts_enabled());
    if (seen.enable_inside) enable_interrupts();
    if (Irq == 4 && seen.enable_inside) {
        // A higher priority request arriving inside the IRQ 4 routine.
        pic_raise_irq(3);
        port_in(0x21);
    }
    if (seen.send_eoi) port_out(PIC_COMMAND_PORT, PIC_EOI);
}

class PicTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen = Seen{};
        port_io_build_machine();
        set_interrupt_vector(VECTOR_IRQ0 + 3, routine<3>);
        set_interrupt_vector(VECTOR_IRQ0 + 4, routine<4>);
        set_interrupt_vector(VECTOR_IRQ0 + 5, routine<5>);
    }
    static void unmask(uint8_t bits) { port_out(PIC_DATA_PORT, static_cast<uint8_t>(port_in(PIC_DATA_PORT) & ~bits)); }
    static uint8_t in_service() {
        port_out(PIC_COMMAND_PORT, PIC_OCW3 | PIC_OCW3_READ_ISR);
        const uint8_t v = port_in(PIC_COMMAND_PORT);
        port_out(PIC_COMMAND_PORT, PIC_OCW3 | PIC_OCW3_READ_IRR);
        return v;
    }
};

TEST(PortBus, PortsWithoutADeviceReadFFAndIgnoreWrites) {
    port_out(0x300, 0x12);
    EXPECT_EQ(port_in(0x300), 0xFF);
    EXPECT_EQ(port_in(0x2F7), 0xFF);  // just below COM2's registers
}

TEST_F(PicTest, BootStateMasksTheSerialIrqs) {
    EXPECT_EQ(port_in(PIC_DATA_PORT), PIC_BOOT_MASK);
    port_out(PIC_DATA_PORT, 0x5A);
    EXPECT_EQ(port_in(PIC_DATA_PORT), 0x5A);
}

TEST_F(PicTest, DeliversOnlyAtSafePoints) {
    unmask(0x10);
    pic_raise_irq(4);
    EXPECT_TRUE(seen.irqs.empty()) << "raising a line is not a safe point";
    port_in(0x300);  // any port access is
    ASSERT_EQ(seen.irqs, std::vector<int>{4});
    EXPECT_FALSE(seen.flag_inside[0]) << "the routine runs with interrupts disabled";
    EXPECT_TRUE(interrupts_enabled()) << "and they are enabled again after it (IRET)";

    pic_lower_irq(4);
    pic_raise_irq(4);
    platform_idle(0);  // the idle call is a safe point too
    EXPECT_EQ(seen.irqs, (std::vector<int>{4, 4}));
}

TEST_F(PicTest, MaskedRequestWaitsForUnmask) {
    pic_raise_irq(4);
    port_in(0x300);
    EXPECT_TRUE(seen.irqs.empty());
    unmask(0x10);  // the request was latched while masked
    EXPECT_EQ(seen.irqs, std::vector<int>{4});
}

TEST_F(PicTest, DisabledInterruptsWaitForEnable) {
    unmask(0x10);
    disable_interrupts();
    pic_raise_irq(4);
    port_in(0x300);
    platform_idle(0);
    EXPECT_TRUE(seen.irqs.empty());
    enable_interrupts();
    EXPECT_EQ(seen.irqs, std::vector<int>{4});
}

TEST_F(PicTest, InServiceUntilEndOfInterrupt) {
    seen.send_eoi = false;
    unmask(0x10);
    pic_raise_irq(4);
    port_in(0x300);
    ASSERT_EQ(seen.irqs.size(), 1u);
    EXPECT_EQ(in_service(), 0x10);

    pic_lower_irq(4);
    pic_raise_irq(4);  // a new edge while still in service
    port_in(0x300);
    platform_idle(0);
    EXPECT_EQ(seen.irqs.size(), 1u) << "same IRQ held back until EOI";

    seen.send_eoi = true;
    port_out(PIC_COMMAND_PORT, PIC_EOI);  // the EOI write is itself a safe point
    EXPECT_EQ(seen.irqs.size(), 2u);
    EXPECT_EQ(in_service(), 0x00);
}

TEST_F(PicTest, SpecificEoiEndsTheNamedIrq) {
    seen.send_eoi = false;
    unmask(0x10);
    pic_raise_irq(4);
    port_in(0x300);
    port_out(PIC_COMMAND_PORT, PIC_SPECIFIC_EOI | 3);
    EXPECT_EQ(in_service(), 0x10);
    port_out(PIC_COMMAND_PORT, PIC_SPECIFIC_EOI | 4);
    EXPECT_EQ(in_service(), 0x00);
}

TEST_F(PicTest, HigherPriorityFirstAndNestingOnlyUpward) {
    unmask(0x38);
    disable_interrupts();
    pic_raise_irq(5);
    pic_raise_irq(4);
    pic_raise_irq(3);
    enable_interrupts();
    EXPECT_EQ(seen.irqs, (std::vector<int>{3, 4, 5}));

    // IRQ 4's routine enables interrupts and IRQ 3 arrives: it nests. IRQ 5
    // raised meanwhile waits until IRQ 4 has ended.
    seen = Seen{};
    seen.enable_inside = true;
    pic_lower_irq(3);
    pic_lower_irq(4);
    pic_lower_irq(5);
    disable_interrupts();
    pic_raise_irq(4);
    pic_raise_irq(5);
    enable_interrupts();
    EXPECT_EQ(seen.irqs, (std::vector<int>{4, 3, 5}));
}

TEST_F(PicTest, LineFallingBeforeDeliveryTakesTheRequestBack) {
    pic_raise_irq(4);
    pic_lower_irq(4);
    unmask(0x10);
    EXPECT_TRUE(seen.irqs.empty());
}

// Edges a line makes while interrupts are off leave the request its last edge says, whether
// or not the request register was read in between: a rise requests, a fall takes the request
// back, and a line that was high and delivered requests again only after it fell and rose.
TEST_F(PicTest, EdgesWithInterruptsOffLeaveWhatTheLastEdgeSays) {
    struct Case {
        bool high_and_delivered;   // the line is high and its request was delivered before the steps
        const char* steps;         // with interrupts off: r raises the line, f lowers it, l reads the requests
        uint8_t irr;               // the request register read after the steps
        size_t deliveries;         // routines run once interrupts are on again
    };
    const Case cases[] = {
        {false, "rf", 0x00, 0},  {false, "rfr", 0x10, 1}, {false, "rr", 0x10, 1},
        {false, "rlf", 0x00, 0}, {false, "rlfr", 0x10, 1}, {false, "rflr", 0x10, 1},
        {true, "fr", 0x10, 1},   {true, "r", 0x00, 0},     {true, "f", 0x00, 0},
        {true, "frf", 0x00, 0},  {true, "flr", 0x10, 1},   {true, "frlf", 0x00, 0},
    };
    unmask(0x10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.high_and_delivered ? "delivered, then " : "low, then ") + c.steps);
        seen.irqs.clear();
        if (c.high_and_delivered) {
            pic_raise_irq(4);
            port_in(0x300);
            ASSERT_EQ(seen.irqs.size(), 1u);
            seen.irqs.clear();
        }
        disable_interrupts();
        for (const char* step = c.steps; *step != '\0'; ++step) {
            if (*step == 'l') (void)port_in(PIC_COMMAND_PORT);
            else pic_set_irq(4, *step == 'r');
        }
        EXPECT_EQ(port_in(PIC_COMMAND_PORT) & 0x10, c.irr);
        enable_interrupts();
        EXPECT_EQ(seen.irqs.size(), c.deliveries);
        pic_lower_irq(4);
        port_in(0x300);
    }
}

TEST_F(PicTest, RequestWithoutARoutineIsDropped) {
    set_interrupt_vector(VECTOR_IRQ0 + 4, nullptr);
    unmask(0x10);
    pic_raise_irq(4);
    port_in(0x300);
    EXPECT_EQ(in_service(), 0x00);
    set_interrupt_vector(VECTOR_IRQ0 + 4, routine<4>);
    port_in(0x300);
    EXPECT_TRUE(seen.irqs.empty()) << "the request was taken and is not delivered later";
}

TEST_F(PicTest, InitialisationWordsDoNotReachTheMask) {
    port_out(PIC_COMMAND_PORT, PIC_ICW1 | PIC_ICW1_NEEDS_ICW4);  // cascade mode: ICW2, ICW3, ICW4 follow
    port_out(PIC_DATA_PORT, 0x08);
    port_out(PIC_DATA_PORT, 0x04);
    port_out(PIC_DATA_PORT, 0x01);
    EXPECT_EQ(port_in(PIC_DATA_PORT), 0x00);
    port_out(PIC_DATA_PORT, 0xEF);
    EXPECT_EQ(port_in(PIC_DATA_PORT), 0xEF);
    pic_raise_irq(4);
    port_in(0x300);
    EXPECT_EQ(seen.irqs, std::vector<int>{4});
}

}  // namespace
