// The UART model at COM1 (3F8h, IRQ 4) over an in-memory line: interrupt
// priorities, the FIFOs, THRE/TEMT following what the line takes, modem status
// changes, OUT2 gating, the divisor latch, 8250 mode and DTR.
#include "kit/platform/uart16550.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kit/platform/cp437.h"
#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/pic8259.h"
#include "kit/platform/port_io.h"
#include "kit/platform/trace.h"
#include "kit/platform/transport.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uint16_t BASE = 0x3F8;

// Goes through the emulated port, so a read has the register's side effects: reading LSR clears an
// error, reading IIR takes a pending THRE interrupt and reading MSR takes the change bits. Two
// reads in a row can therefore differ, and the order of the expectations matters.
uint8_t reg(uint16_t r) { return port_in(static_cast<uint16_t>(BASE + r)); }
void set(uint16_t r, uint8_t v) { port_out(static_cast<uint16_t>(BASE + r), v); }

// The length comes from the count, not from a terminator, so zero bytes in binary output stay in
// the string.
std::string sent() {
    uint8_t buf[MEMORY_LINE_SIZE];
    const int32_t n = memory_line_read_sent(1, buf, sizeof buf);
    return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
}

void inject(const std::string& s) { memory_line_inject(1, s.data(), static_cast<int32_t>(s.size())); }

// A small interrupt-driven driver, the way a door's routine is built: loop on
// IIR until nothing is pending, one byte per cause, EOI at the end.
struct Driver {
    std::string to_send;     // bytes still to send
    size_t next = 0;         // next byte of to_send
    std::string received;    // bytes taken from RBR
    std::vector<uint8_t> causes;  // IIR causes seen
    int calls = 0;           // routine entries
};

// The interrupt routine is a plain function without arguments, so it reaches its state through
// this global. SetUp replaces it before each fixture test.
Driver drv;

void driver_isr() {
    ++drv.calls;
    for (;;) {
        const uint8_t iir = reg(UART_IIR);
        if (iir & IIR_NO_INT) break;
        // Drops the no-interrupt bit and the two FIFO bits, so the comparisons hold with the FIFOs
        // on or off: C4h becomes 04h, received data.
        const uint8_t id = iir & 0x0E;
        drv.causes.push_back(id);
        if (id == IIR_THRE) {
            // With nothing left to send THR stays unwritten. The IIR read above has already taken
            // this cause, so the loop can still end.
            if (drv.next < drv.to_send.size()) set(UART_THR, static_cast<uint8_t>(drv.to_send[drv.next++]));
        } else if (id == IIR_RDA || id == IIR_TIMEOUT) {
            drv.received.push_back(static_cast<char>(reg(UART_RBR)));
        } else if (id == IIR_LINE) {
            // The value is not needed; the read itself clears the line error. Without it IIR would
            // report the same cause again and the loop would not end. The MSR read below does the
            // same for modem status.
            reg(UART_LSR);
        } else {
            reg(UART_MSR);
        }
    }
    // Until it gets this EOI the 8259 holds IRQ 4 in service and passes no further interrupt on
    // that level.
    port_out(PIC_COMMAND_PORT, PIC_EOI);
}

class UartTest : public ::testing::Test {
protected:
    void SetUp() override {
        drv = Driver{};
        memory_line_attach(1);
        // Lets tests look at model state that no port shows, such as the FIFO counts and the IRQ
        // level.
        u = uart_model_at(BASE);
    }
    // Hooks the driver on IRQ 4 and opens the chip the way a door does.
    void open_driver(uint8_t ier, uint8_t fcr = 0) {
        // The vector goes in first and the mask bit is cleared last, so an interrupt already
        // pending when IRQ 4 opens finds the routine in place.
        set_interrupt_vector(VECTOR_IRQ0 + 4, driver_isr);
        if (fcr) set(UART_FCR, fcr);
        set(UART_MCR, static_cast<uint8_t>(reg(UART_MCR) | MCR_OUT2));
        set(UART_IER, ier);
        // Bit 4 (10h) masks IRQ 4. The other bits are written back as they were read.
        port_out(PIC_DATA_PORT, static_cast<uint8_t>(port_in(PIC_DATA_PORT) & ~0x10));
    }
    UartModel* u = nullptr;
};

TEST_F(UartTest, StartsAsTheBbsLeftIt) {
    EXPECT_EQ(reg(UART_LCR), 0x03);
    EXPECT_EQ(reg(UART_MCR), MCR_DTR | MCR_RTS);
    EXPECT_EQ(reg(UART_IER), 0x00);
    // THR is empty, as LSR shows next, but with IER at zero no cause is reported.
    EXPECT_EQ(reg(UART_IIR), IIR_NO_INT);
    EXPECT_EQ(reg(UART_LSR), LSR_THRE | LSR_TEMT);
    EXPECT_EQ(reg(UART_MSR), MSR_CTS | MSR_DSR | MSR_DCD) << "carrier up and no change reported";
}

TEST_F(UartTest, InterruptPrioritiesLineThenDataThenThreThenModem) {
    set(UART_IER, IER_RDA | IER_THRE | IER_RLS | IER_MS);  // THRE pending at once: THR is empty
    // All four causes are raised before the first IIR read, so the order in which they come out
    // shows their priority and not their arrival.
    memory_line_set_carrier(1, false);                      // modem status change
    uart_model_inject_line_error(BASE, LSR_FE, 'x');       // a damaged byte: line status and data
    inject("y");

    EXPECT_EQ(reg(UART_IIR), IIR_LINE);
    // The first LSR read shows the framing error together with the byte it belongs to. The second
    // has lost the error, which lets IIR move on to the data.
    EXPECT_EQ(reg(UART_LSR) & (LSR_FE | LSR_DR), LSR_FE | LSR_DR);
    EXPECT_EQ(reg(UART_LSR) & LSR_FE, 0) << "reading LSR cleared the error";
    EXPECT_EQ(reg(UART_IIR), IIR_RDA);
    EXPECT_EQ(reg(UART_RBR), 'x');
    EXPECT_EQ(reg(UART_IIR), IIR_RDA);
    EXPECT_EQ(reg(UART_RBR), 'y');
    EXPECT_EQ(reg(UART_IIR), IIR_THRE);
    EXPECT_EQ(reg(UART_IIR), IIR_MODEM) << "reading IIR took the THRE interrupt";
    // DCD is low and its change bit is set. This read takes the change, so nothing is pending
    // afterwards.
    EXPECT_EQ(reg(UART_MSR) & (MSR_DDCD | MSR_DCD), MSR_DDCD);
    EXPECT_EQ(reg(UART_IIR), IIR_NO_INT);
}

TEST_F(UartTest, DisabledCausesAreNotReported) {
    set(UART_IER, IER_RDA | IER_THRE);
    memory_line_set_carrier(1, false);
    // The damaged byte still counts as received data, which outranks the enabled THRE.
    uart_model_inject_line_error(BASE, LSR_PE, 'x');
    EXPECT_EQ(reg(UART_IIR), IIR_RDA) << "line status and modem status are not enabled";
}

TEST_F(UartTest, ReceiveFifoHoldsSixteenAndNothingIsLost) {
    set(UART_FCR, FCR_ENABLE | FCR_CLEAR_RX | FCR_CLEAR_TX | 0xC0);  // trigger 14
    EXPECT_EQ(reg(UART_IIR) & IIR_FIFOS_ON, IIR_FIFOS_ON);
    std::string all;
    for (int i = 0; i < 40; ++i) all.push_back(static_cast<char>('A' + i % 26));
    inject(all);
    reg(UART_LSR);  // a driver polling LSR starts reception
    // Of the 40 bytes 16 are in the FIFO. The other 24 wait on the line and follow as RBR is read,
    // so there is no overrun.
    EXPECT_EQ(u->rx_count, UART_FIFO_SIZE);
    std::string got;
    while (reg(UART_LSR) & LSR_DR) got.push_back(static_cast<char>(reg(UART_RBR)));
    EXPECT_EQ(got, all);
    EXPECT_EQ(reg(UART_LSR) & LSR_OE, 0);
}

TEST_F(UartTest, TriggerLevelAndTimeout) {
    set(UART_FCR, FCR_ENABLE | 0x40);  // trigger 4
    set(UART_IER, IER_RDA);
    // Three bytes are below the trigger of 4. None is read before the next four arrive, so the
    // FIFO then holds 7 and the cause becomes received data.
    inject("abc");
    EXPECT_EQ(reg(UART_IIR) & IIR_ID_MASK, IIR_TIMEOUT) << "below the trigger, with the line quiet";
    inject("defg");
    EXPECT_EQ(reg(UART_IIR) & IIR_ID_MASK, IIR_RDA);
}

TEST_F(UartTest, TransmitFifoOfSixteenBehindTheShiftRegister) {
    set(UART_FCR, FCR_ENABLE);
    memory_line_stall(1, true);
    // With the line stalled, 'a' moves on to the shift register, 'b' to 'q' fill the 16 FIFO
    // places and 'r' finds no room.
    for (int i = 0; i < 18; ++i) set(UART_THR, static_cast<uint8_t>('a' + i));
    EXPECT_EQ(u->tx_count, UART_FIFO_SIZE);
    EXPECT_TRUE(u->tsr_full);
    EXPECT_EQ(reg(UART_LSR) & (LSR_THRE | LSR_TEMT), 0);
    memory_line_stall(1, false);
    // The scratch register takes no part in sending. Reading it just gives the model a port access
    // after the stall ends, without touching status bits.
    reg(UART_SCR);
    EXPECT_EQ(sent(), "abcdefghijklmnopq") << "the 18th byte met a full FIFO and was dropped";
    EXPECT_EQ(reg(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
}

TEST_F(UartTest, ThreAndTemtFollowWhatTheLineTakes) {
    // The FIFOs are not enabled here, so there is one place in THR and one in the shift register:
    // the first byte clears TEMT, the second clears THRE as well.
    memory_line_stall(1, true);
    set(UART_THR, 'A');
    EXPECT_EQ(reg(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE) << "A sits in the shift register";
    set(UART_THR, 'B');
    EXPECT_EQ(reg(UART_LSR) & (LSR_THRE | LSR_TEMT), 0) << "B stays in THR while the caller stalls";
    platform_idle(0);
    EXPECT_EQ(reg(UART_LSR) & LSR_THRE, 0) << "still full: nothing was taken";
    EXPECT_EQ(sent(), "");
    memory_line_stall(1, false);
    EXPECT_EQ(reg(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
    EXPECT_EQ(sent(), "AB");
}

TEST_F(UartTest, CarrierDropRaisesModemStatusInterrupt) {
    open_driver(IER_MS);
    ASSERT_EQ(drv.calls, 0);
    memory_line_set_carrier(1, false);
    platform_idle(0);
    ASSERT_EQ(drv.calls, 1);
    EXPECT_EQ(drv.causes, std::vector<uint8_t>{IIR_MODEM});
    // The routine has already read MSR, so the change bit is gone and DCD stays low.
    EXPECT_EQ(reg(UART_MSR) & (MSR_DCD | MSR_DDCD), 0) << "the routine's MSR read took the change";

    // The carrier coming back is a change too and brings a second interrupt.
    memory_line_set_carrier(1, true);
    EXPECT_EQ(reg(UART_SCR), 0);
    EXPECT_EQ(drv.calls, 2);
}

TEST_F(UartTest, Out2GatesTheIrqLine) {
    set_interrupt_vector(VECTOR_IRQ0 + 4, driver_isr);
    // The vector and the 8259 mask are opened by hand, since open_driver would also raise OUT2.
    // That leaves OUT2 as the one thing holding the interrupt back.
    port_out(PIC_DATA_PORT, static_cast<uint8_t>(port_in(PIC_DATA_PORT) & ~0x10));
    set(UART_IER, IER_THRE);
    EXPECT_EQ(drv.calls, 0) << "OUT2 low: the interrupt never reaches the 8259";
    EXPECT_FALSE(u->irq_level);
    set(UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    // The THRE cause stayed pending while OUT2 was low, so raising OUT2 delivers it without
    // another write to THR or IER.
    EXPECT_EQ(drv.calls, 1);
    EXPECT_EQ(drv.causes, std::vector<uint8_t>{IIR_THRE});
}

TEST_F(UartTest, InterruptDrivenTransferBothWays) {
    for (int i = 0; i < 3000; ++i) drv.to_send.push_back(static_cast<char>(i % 251));
    std::string incoming;
    for (int i = 0; i < 256; ++i) incoming.push_back(static_cast<char>(i));
    inject(incoming);
    open_driver(IER_RDA | IER_THRE, FCR_ENABLE | 0x40);
    // Both directions must finish. The limit of 50 idle calls turns a stuck transfer into a failed
    // comparison instead of a hang.
    for (int i = 0; i < 50 && (drv.received.size() < incoming.size() || drv.next < drv.to_send.size()); ++i)
        platform_idle(0);
    EXPECT_EQ(drv.received, incoming) << "every byte value reaches the routine";
    std::string out = sent();
    EXPECT_EQ(out, drv.to_send);
    // The interrupt flag must be on again once the routine has returned.
    EXPECT_TRUE(interrupts_enabled());
}

// A line that never falls silent: the routine loops on IIR while data is pending, so
// the UART must stop taking bytes once its share for this idle pass is in, or the
// routine would run for as long as the flood lasts. The rest comes at the next idle
// calls, in order, nothing lost.
TEST_F(UartTest, AFloodReachesTheRoutineAShareAtEachIdleCall) {
    std::string flood;
    for (int i = 0; i < 3 * UART_RX_PER_PASS; ++i) flood.push_back(static_cast<char>('a' + i % 23));
    inject(flood);
    // Opening the driver is the first run of the routine: the line's first share.
    open_driver(IER_RDA, FCR_ENABLE | 0x40);
    EXPECT_GT(drv.received.size(), 0u);
    EXPECT_LE(drv.received.size(), static_cast<size_t>(UART_RX_PER_PASS));
    int passes = 0;
    for (; passes < 20 && drv.received.size() < flood.size(); ++passes) {
        size_t before = drv.received.size();
        platform_idle(0);
        // The share, and what the FIFO still held from the pass before.
        EXPECT_LE(drv.received.size() - before, static_cast<size_t>(UART_RX_PER_PASS + UART_FIFO_SIZE))
            << "idle call " << passes;
    }
    EXPECT_GE(passes, 2);
    EXPECT_EQ(drv.received, flood);
}

TEST_F(UartTest, DivisorLatchBehindDlab) {
    set(UART_IER, IER_RDA);
    set(UART_LCR, LCR_DLAB | 0x03);
    set(UART_DLL, 0x0C);
    set(UART_DLM, 0x00);
    // With DLAB set, offsets 0 and 1 reach the divisor instead of THR/RBR and IER. The divisor is
    // DLM * 256 + DLL, here 0 * 256 + 12.
    EXPECT_EQ(reg(UART_DLL), 0x0C);
    EXPECT_EQ(reg(UART_DLM), 0x00);
    EXPECT_EQ(u->divisor, 0x000C);
    EXPECT_EQ(sent(), "") << "a divisor write is not a byte to send";
    set(UART_LCR, 0x03);
    EXPECT_EQ(reg(UART_IER), IER_RDA) << "IER untouched by the divisor write";
    set(UART_THR, 'Z');
    EXPECT_EQ(sent(), "Z");
}

TEST_F(UartTest, An8250IgnoresFcrAndHoldsOneByte) {
    ASSERT_TRUE(uart_model_set_8250(BASE, true));
    set(UART_FCR, 0x55);
    EXPECT_EQ(reg(UART_IIR) & IIR_FIFOS_ON, 0);
    EXPECT_FALSE(u->fifo_enabled);
    inject("hello");
    std::string got;
    // Each pass finds at most one byte in the chip; the rest of "hello" stays on the line until
    // RBR is empty.
    while (reg(UART_LSR) & LSR_DR) {
        EXPECT_LE(u->rx_count, 1);
        got.push_back(static_cast<char>(reg(UART_RBR)));
    }
    EXPECT_EQ(got, "hello");
}

TEST_F(UartTest, FifoSwitchedOffAgainActsAsOneHoldingRegister) {
    set(UART_FCR, 0x55);
    set(UART_FCR, 0x00);
    EXPECT_EQ(reg(UART_IIR) & IIR_FIFOS_ON, 0);
    inject("ab");
    reg(UART_LSR);
    // 'b' is still on the line; without the FIFO the receiver takes one byte at a time.
    EXPECT_EQ(u->rx_count, 1);
}

TEST_F(UartTest, DtrLowHangsTheLineUp) {
    set(UART_MCR, MCR_RTS);
    EXPECT_FALSE(memory_line_dtr(1));
    EXPECT_EQ(memory_line_dtr_drops(1), 1);
    // Dropping DTR also takes the carrier away, and the caller sees that as an ordinary DCD
    // change.
    EXPECT_EQ(reg(UART_MSR) & (MSR_DCD | MSR_DDCD), MSR_DDCD);
    set(UART_MCR, MCR_RTS);  // no change, no second drop
    set(UART_MCR, MCR_DTR | MCR_RTS);
    EXPECT_TRUE(memory_line_dtr(1));
    EXPECT_EQ(memory_line_dtr_drops(1), 1);
}

TEST(UartWithoutLine, NoCarrierAndOutputIsLost) {
    // Nothing names COM2's line: it has no carrier, no DSR, and bytes leave into nowhere.
    const uint16_t base = 0x2F8;
    EXPECT_EQ(port_in(base + UART_MSR), 0x00);
    port_out(base + UART_THR, 'x');
    // The byte counts as sent although no line takes it, so a driver waiting for THRE does not
    // hang.
    EXPECT_EQ(port_in(base + UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
    EXPECT_EQ(port_in(base + UART_LSR) & LSR_DR, 0);
}

TEST(UartWiring, AddressesAndIrqsOfThePc) {
    struct Case {
        uint16_t base;
        uint8_t irq;
        int com;
    };
    const Case cases[] = {{0x3F8, 4, 1}, {0x2F8, 3, 2}, {0x3E8, 4, 3}, {0x2E8, 3, 4}};
    for (const Case& c : cases) {
        const UartModel* m = uart_model_at(c.base);
        ASSERT_NE(m, nullptr) << std::hex << c.base;
        EXPECT_EQ(m->irq, c.irq);
        EXPECT_EQ(m->com, c.com);
    }
    // An address that is not one of the four UART bases gives null.
    EXPECT_EQ(uart_model_at(0x3F0), nullptr);
}

TEST(UartWiring, RewiredUartUsesAnotherComLine) {
    memory_line_attach(7);
    // The port address stays at 2E8h; what changes is the line behind it, from COM4's to number 7.
    ASSERT_TRUE(uart_model_wire(0x2E8, 7));
    port_out(0x2E8 + UART_THR, 'q');
    uint8_t b = 0;
    EXPECT_EQ(memory_line_read_sent(7, &b, 1), 1);
    EXPECT_EQ(b, 'q');
}

}  // namespace

namespace {

// The UART over a real descriptor: bytes leave and arrive through the idle
// call's batches, and the peer closing shows as DCD dropping.
TEST(UartOverSocket, PolledDriverTalksToAPeer) {
    int sv[2];
    // Not close-on-exec: a line handed to the door comes through exec, so it never is.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    setenv("KESCOM2", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    const uint16_t base = 0x2F8;
    for (char c : std::string("ATZ\r")) {
        for (int i = 0; i < 100 && !(port_in(base + UART_LSR) & LSR_THRE); ++i) platform_idle(5);
        port_out(base + UART_THR, static_cast<uint8_t>(c));
    }
    platform_idle(0);
    char buf[16] = {};
    ASSERT_EQ(read(sv[1], buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ATZ\r");

    ASSERT_EQ(write(sv[1], "OK", 2), 2);
    std::string got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
        platform_idle(5);
        while (port_in(base + UART_LSR) & LSR_DR) got.push_back(static_cast<char>(port_in(base + UART_RBR)));
    }
    EXPECT_EQ(got, "OK");
    EXPECT_EQ(port_in(base + UART_MSR) & MSR_DCD, MSR_DCD);
    close(sv[1]);
    uint8_t msr = 0;
    for (int i = 0; i < 200 && (msr & MSR_DDCD) == 0; ++i) {
        platform_idle(5);
        msr = port_in(base + UART_MSR);
    }
    EXPECT_EQ(msr & (MSR_DCD | MSR_DDCD), MSR_DDCD);
}

// What a UTF-8 line sends for a code page 437 byte, worked out here from its Unicode
// character: bytes below 80h (text, controls, ANSI sequences) as they are.
std::string utf8_of_cp437(uint8_t b) {
    const char32_t cp = cp437_to_unicode(b);
    std::string out;
    if (b < 0x80) {
        out += static_cast<char>(b);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// A driver that writes THR as fast as LSR lets it, over a descriptor line: each byte joins
// the line's buffer at once while there is room, and where the buffer ends (a glyph that
// does not fit whole, a caller slower than the door) the bytes wait in THR and go on at
// the next access. Whatever the mix, the caller gets every byte in order, as it is on a
// code page 437 line and as its glyph on a UTF-8 line.
TEST(UartOverSocket, AFastDriversBytesArriveWholeAsTheyAreOrAsGlyphs) {
    struct Case {
        uint16_t base;
        int com;
        bool utf8;
    };
    for (const Case c : {Case{0x3E8, 3, false}, Case{0x2E8, 4, true}}) {
        SCOPED_TRACE(c.utf8 ? "UTF-8" : "code page 437");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        setenv(("KESCOM" + std::to_string(c.com)).c_str(), ("fd:" + std::to_string(sv[0])).c_str(), 1);
        // Every byte value many times over, text among them: well past the line's buffer.
        std::string text;
        for (int round = 0; round < 60; ++round)
            for (int b = 0; b < 256; ++b) text += static_cast<char>(b % 3 == 0 ? 'a' + b % 26 : b);
        std::string expected;
        for (char ch : text)
            expected += c.utf8 ? utf8_of_cp437(static_cast<uint8_t>(ch)) : std::string(1, ch);
        std::string got;
        std::thread reader([&] {
            char buf[4096];
            while (got.size() < expected.size()) {
                struct pollfd p = {sv[1], POLLIN, 0};
                if (poll(&p, 1, 2000) <= 0) return;   // what is missing by now never comes
                const ssize_t n = read(sv[1], buf, sizeof buf);
                if (n <= 0) return;
                got.append(buf, static_cast<size_t>(n));
                if (got.size() % 7 == 0) usleep(200);   // now and then slower than the door
            }
        });
        port_in(c.base + UART_LSR);   // opens the line
        transport_set_utf8(c.com, c.utf8);
        for (char ch : text) {
            for (int i = 0; i < 10000 && !(port_in(c.base + UART_LSR) & LSR_THRE); ++i) platform_idle(1);
            port_out(c.base + UART_THR, static_cast<uint8_t>(ch));
        }
        for (int i = 0; i < 10000 && !transport_output_empty(c.com); ++i) platform_idle(1);
        platform_idle(0);
        reader.join();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the bytes differ from the first " << [&] {
            size_t i = 0;
            while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
            return i;
        }() << " on";
        transport_close(c.com);
        close(sv[1]);
    }
}

}  // namespace

// ---- the register trace and the model's invariants ----

namespace {

// The lines of a text file, without their ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

}  // namespace

// KESTRACE=uart:FILE: one line per register access, the register named for its direction
// and DLAB, the value the driver wrote or read; and the line gets the same bytes as
// without the trace.
TEST(UartTrace, EveryAccessIsOneLineWithTheRegisterAndItsValue) {
    ScratchDir dir;
    trace_load(("uart:" + dir.at("uart.trace")).c_str());
    memory_line_attach(1);
    ASSERT_NE(uart_model_at(BASE), nullptr);
    set(UART_LCR, LCR_DLAB | 0x03);
    set(UART_THR, 0x0C);   // the divisor's low byte while DLAB is set
    set(UART_LCR, 0x03);
    set(UART_THR, 'A');
    const uint8_t lsr = reg(UART_LSR);
    const uint8_t iir = reg(UART_IIR);
    trace_load(nullptr);
    EXPECT_EQ(sent(), "A");
    char lsr_line[32], iir_line[32];
    snprintf(lsr_line, sizeof lsr_line, "COM1 in  3FDh LSR %02Xh", lsr);
    snprintf(iir_line, sizeof iir_line, "COM1 in  3FAh IIR %02Xh", iir);
    const std::vector<std::string> expected = {
        "COM1 out 3FBh LCR 83h", "COM1 out 3F8h DLL 0Ch", "COM1 out 3FBh LCR 03h",
        "COM1 out 3F8h THR 41h", lsr_line, iir_line,
    };
    EXPECT_EQ(lines_of(file_bytes(dir.at("uart.trace"))), expected);
}

// A FIFO count past its array or a THRE interrupt with bytes in THR stops the sanitizer
// and fuzz builds at the next register access instead of reading past the FIFO.
TEST(UartShapeDeathTest, ABrokenFifoStopsAtTheNextAccess) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are left out of this build (the sanitizer build runs this test)";
#endif
    struct Break {
        const char* name;
        void (*spoil)(UartModel*);
    };
    const Break breaks[] = {
        {"transmit count past the FIFO", [](UartModel* m) { m->tx_count = UART_FIFO_SIZE + 1; }},
        {"receive head past the FIFO", [](UartModel* m) { m->rx_head = UART_FIFO_SIZE; }},
        {"two bytes in THR without FIFOs", [](UartModel* m) { m->tx_count = 2; }},
        {"THRE pending with a byte in THR", [](UartModel* m) {
             m->tx_count = 1;
             m->thr_ipending = true;
         }},
    };
    for (const Break& b : breaks) {
        SCOPED_TRACE(b.name);
        EXPECT_DEATH(
            {
                memory_line_attach(1);
                memory_line_stall(1, true);   // the line takes nothing: counts stay as spoiled
                UartModel* m = uart_model_at(BASE);
                set(UART_SCR, 0);
                b.spoil(m);
                set(UART_SCR, 1);
            },
            "assert_shape");
    }
}
