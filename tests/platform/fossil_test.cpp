// The INT 14h FOSSIL model over an in-memory line on COM1 (DX = 0): the
// functions a door uses, their fallbacks, flow control and buffer reports.
#include "kit/platform/fossil.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/platform/port_io.h"
#include "kit/platform/transport.h"
#include "kit/platform/uart16550.h"

namespace {

Int14Regs call(uint8_t function, uint8_t al = 0, uint16_t dx = 0, Int14Regs r = {}) {
    r.ax = static_cast<uint16_t>((function << 8) | al);
    r.dx = dx;
    int14(&r);
    return r;
}

// Takes the bytes that have reached the far end, so the next call returns only later ones. It gets
// at most 4096 at a time, which a test that fills the output buffer must stay within.
std::string sent() {
    uint8_t buf[4096];
    const int32_t n = memory_line_read_sent(1, buf, sizeof buf);
    return std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
}

void inject(const std::string& s) { memory_line_inject(1, s.data(), static_cast<int32_t>(s.size())); }

struct Info {
    uint16_t in_size, in_free, out_size, out_free;
};

// 1Bh copies its information block to ES:DI, up to the CX bytes of room given, and returns the
// number copied in AX.
Info info() {
    uint8_t buf[FOSSIL_INFO_SIZE] = {};
    Int14Regs r{};
    r.cx = FOSSIL_INFO_SIZE;
    r.es_di = buf;
    r = call(0x1B, 0, 0, r);
    EXPECT_EQ(r.ax, FOSSIL_INFO_SIZE);
    // Words in the block are stored low byte first: bytes 34h, 12h read as 1234h.
    auto word = [&](int off) { return static_cast<uint16_t>(buf[off] | (buf[off + 1] << 8)); };
    EXPECT_EQ(word(FOSSIL_INFO_STRUCT_SIZE), FOSSIL_INFO_SIZE);
    EXPECT_EQ(buf[FOSSIL_INFO_MAJOR], FOSSIL_REVISION);
    return Info{word(FOSSIL_INFO_IN_SIZE), word(FOSSIL_INFO_IN_FREE), word(FOSSIL_INFO_OUT_SIZE),
                word(FOSSIL_INFO_OUT_FREE)};
}

class FossilTest : public ::testing::Test {
protected:
    void SetUp() override { memory_line_attach(1); }
    static void init() {
        Int14Regs r{};
        r.bx = 0;
        r = call(0x1C, 0, 0, r);
        // A failed ASSERT leaves only init(), not the test that called it; the test is marked
        // failed but runs on.
        ASSERT_EQ(r.ax, FOSSIL_SIGNATURE);
    }
};

TEST_F(FossilTest, InitialisesWith1ChAndReportsRevision) {
    EXPECT_TRUE(fossil_present());
    Int14Regs r{};
    r = call(0x1C, 0, 0, r);
    EXPECT_EQ(r.ax, FOSSIL_SIGNATURE);
    EXPECT_EQ(r.bx >> 8, FOSSIL_REVISION);
    EXPECT_EQ(r.bx & 0xFF, 0x20) << "highest function offered";
    // The driver owns the line from 1Ch until 1Dh gives it back.
    EXPECT_TRUE(fossil_owns_line(1));
    call(0x1D);
    EXPECT_FALSE(fossil_owns_line(1));
}

TEST_F(FossilTest, DriverWithout1ChOrWith04hOnly) {
    // The first flag covers 1Ch and 1Dh, the second 20h. With the first off, 04h starts the driver
    // and only 05h ends it.
    fossil_set_functions(false, true);
    Int14Regs r = call(0x1C, 0x00);
    EXPECT_EQ(r.ax, 0x1C00) << "an unknown function leaves the registers";
    EXPECT_FALSE(fossil_owns_line(1));
    r = call(0x04);
    EXPECT_EQ(r.ax, FOSSIL_SIGNATURE);
    EXPECT_EQ(r.bx & 0xFF, 0x20);
    call(0x1D);
    EXPECT_TRUE(fossil_owns_line(1)) << "1Dh is not offered either";
    call(0x05);
    EXPECT_FALSE(fossil_owns_line(1));
}

TEST_F(FossilTest, AbsentDriverAnswersNothing) {
    fossil_set_present(false);
    EXPECT_FALSE(fossil_present());
    // AX returns just as call() built it, and the missing signature is how a caller finds that no
    // driver is there.
    EXPECT_EQ(call(0x1C).ax, 0x1C00);
    EXPECT_EQ(call(0x04).ax, 0x0400);
    EXPECT_FALSE(fossil_owns_line(1));
}

TEST_F(FossilTest, PortsAboveCom8LeaveRegisters) {
    // DX 8 would be COM9, the first port past the range.
    EXPECT_EQ(call(0x04, 0, 8).ax, 0x0400);
    EXPECT_EQ(call(0x04, 0, 0x00FF).ax, 0x0400);
}

TEST_F(FossilTest, TransmitAndReceiveRoundTrip) {
    init();
    for (char c : std::string("hello")) EXPECT_EQ(call(0x0B, static_cast<uint8_t>(c)).ax, 1);
    EXPECT_EQ(sent(), "hello");

    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    inject(all);
    std::string got;
    for (;;) {
        const Int14Regs r = call(0x20);
        // AH is 0 when AL holds a byte and FFh when none was waiting. AL alone could not tell,
        // because FFh is also one of the bytes sent here.
        if (r.ax >> 8) break;
        got.push_back(static_cast<char>(r.ax & 0xFF));
    }
    EXPECT_EQ(got, all) << "without flow control every byte value comes through";
    EXPECT_EQ(call(0x20).ax, 0xFFFF);
}

TEST_F(FossilTest, Without20hBytesComeThroughInfoAndReceive) {
    fossil_set_functions(true, false);
    init();
    // AX goes in and comes back as 2041h. A caller that takes a non-zero AH for no data will not
    // mistake the leftover 41h for a received 'A'.
    EXPECT_EQ(call(0x20, 0x41).ax, 0x2041) << "20h unknown: AH stays non-zero";
    Info i = info();
    EXPECT_EQ(i.in_size, i.in_free) << "empty input reads all free";
    inject("xy");
    i = info();
    // Without 20h, size less free shows how many bytes wait, so a caller knows when 02h can return
    // without waiting.
    EXPECT_EQ(i.in_free, i.in_size - 2);
    EXPECT_EQ(call(0x02).ax, 'x');
    EXPECT_EQ(call(0x02).ax, 'y');
}

TEST_F(FossilTest, ReceiveWithWaitEndsWhenTheLineHasGone) {
    init();
    memory_line_set_carrier(1, false);
    // With no byte and no carrier the wait could not end, so 02h returns with the top bit of AH
    // set and no character.
    EXPECT_EQ(call(0x02).ax, 0x8000);
}

TEST_F(FossilTest, FreeOutputSpaceReports) {
    struct Case {
        FossilFreeReport report;
        uint16_t free_when_empty;
    };
    const Case cases[] = {
        {FossilFreeReport::keeps_one_back, FOSSIL_BUFFER_SIZE - 1},
        {FossilFreeReport::whole_buffer, FOSSIL_BUFFER_SIZE},
    };
    for (const Case& c : cases) {
        memory_line_attach(1);
        fossil_set_free_report(c.report);
        init();
        call(0x09);
        Info i = info();
        EXPECT_EQ(i.out_size, FOSSIL_BUFFER_SIZE);
        EXPECT_EQ(i.out_free, c.free_when_empty);
        // A stalled line takes nothing from the buffer, so the loop below counts its capacity and
        // ends when 0Bh refuses a byte.
        memory_line_stall(1, true);
        int taken = 0;
        while (call(0x0B, 'a').ax == 1) ++taken;
        EXPECT_EQ(taken, c.free_when_empty) << "the buffer takes what it reports free";
        EXPECT_EQ(info().out_free, 0);
        // The shift binds tighter than the &, so this tests the room bit in AH.
        EXPECT_EQ(call(0x03).ax >> 8 & FOSSIL_LINE_ROOM, 0);
        memory_line_stall(1, false);
        call(0x03);
        EXPECT_EQ(sent().size(), static_cast<size_t>(taken));
        EXPECT_EQ(info().out_free, c.free_when_empty);
    }
}

TEST_F(FossilTest, StatusCarriesCarrierAndBufferState) {
    init();
    Int14Regs r = call(0x03);
    // AL holds the modem bits and AH the line bits. FOSSIL_MODEM_SET stays on without a carrier,
    // so only the DCD bit tells whether the caller is there.
    EXPECT_EQ(r.ax & 0xFF, FOSSIL_MODEM_DCD | FOSSIL_MODEM_SET);
    EXPECT_EQ(r.ax >> 8, FOSSIL_LINE_ROOM | FOSSIL_LINE_EMPTY);
    inject("k");
    r = call(0x03);
    EXPECT_EQ(r.ax >> 8 & FOSSIL_LINE_DATA, FOSSIL_LINE_DATA);
    memory_line_set_carrier(1, false);
    r = call(0x03);
    EXPECT_EQ(r.ax & 0xFF, FOSSIL_MODEM_SET);
}

TEST_F(FossilTest, DtrLowAndRaise) {
    init();
    call(0x06, 0);
    EXPECT_FALSE(memory_line_dtr(1));
    EXPECT_EQ(call(0x03).ax & FOSSIL_MODEM_DCD, 0) << "DTR low hangs the caller up";
    call(0x06, 1);
    EXPECT_TRUE(memory_line_dtr(1));
}

TEST_F(FossilTest, PurgesEmptyTheBuffers) {
    init();
    // The stall keeps the four bytes in the output buffer; otherwise they would be sent before 09h
    // could discard them.
    memory_line_stall(1, true);
    for (char c : std::string("lost")) call(0x0B, static_cast<uint8_t>(c));
    call(0x09);
    memory_line_stall(1, false);
    call(0x03);
    EXPECT_EQ(sent(), "");
    inject("old");
    call(0x0A);
    EXPECT_EQ(call(0x20).ax, 0xFFFF);
    inject("new");
    // The purge dropped only what was waiting then; later input arrives as usual.
    EXPECT_EQ(call(0x20).ax, 'n');
}

TEST_F(FossilTest, XonXoffFlowPausesOutputAndSwallowsTheCharacters) {
    init();
    call(0x0F, 0xEB);  // XON/XOFF both ways and CTS/RTS
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // \x13 escape.
    inject("a\x13" "b");
    EXPECT_EQ(call(0x20).ax, 'a');
    EXPECT_EQ(call(0x20).ax, 'b') << "XOFF is not data";
    call(0x0B, 'X');
    EXPECT_EQ(sent(), "") << "held by XOFF";
    // 11h is XON: it releases the held 'X' and is swallowed as XOFF was, so the 20h below finds
    // nothing.
    inject("\x11");
    call(0x03);
    EXPECT_EQ(sent(), "X");
    EXPECT_EQ(call(0x20).ax, 0xFFFF);

    call(0x0F, 0xF2);  // CTS/RTS only: XOFF is a byte like any other
    inject("\x13");
    EXPECT_EQ(call(0x20).ax, 0x13);
    call(0x0B, 'Y');
    EXPECT_EQ(sent(), "Y");
}

TEST_F(FossilTest, CtsFlowHoldsOutputWhileCtsIsLow) {
    init();
    call(0x0F, 0xF2);
    memory_line_set_cts(1, false);
    // The driver accepts the byte but keeps it back until CTS rises.
    call(0x0B, 'c');
    EXPECT_EQ(sent(), "");
    memory_line_set_cts(1, true);
    call(0x03);
    EXPECT_EQ(sent(), "c");
    call(0x0F, 0xF0);  // no flow control: CTS is not looked at
    memory_line_set_cts(1, false);
    call(0x0B, 'd');
    EXPECT_EQ(sent(), "d");
}

TEST_F(FossilTest, BreakCheckingAndHeldTransmitter) {
    init();
    // Bit 0 of AL turns break checking on and bit 1 holds the transmitter. The call with 02h ends
    // the checking and starts the hold, yet still reports the break seen before; the call with 00h
    // then returns 0, as that break has been reported.
    call(0x10, 0x01);
    inject("\x0B");
    call(0x03);
    EXPECT_EQ(call(0x10, 0x02).ax, 1) << "Ctrl-K seen while checking";
    EXPECT_EQ(call(0x20).ax, 0x0B) << "and still delivered";
    call(0x0B, 'h');
    EXPECT_EQ(sent(), "") << "transmitter held";
    EXPECT_EQ(call(0x10, 0x00).ax, 0);
    call(0x03);
    EXPECT_EQ(sent(), "h");
}

TEST_F(FossilTest, UartKeepsOffTheInputOfAFossilPort) {
    // A door's FOSSIL open raises DTR and RTS at the UART before initialising.
    port_out(0x3F8 + UART_MCR, MCR_DTR | MCR_RTS);
    init();
    inject("q");
    port_in(0x3F8 + UART_LSR);
    // Had the UART taken the byte, LSR_DR would be set here and 20h would find nothing.
    EXPECT_EQ(port_in(0x3F8 + UART_LSR) & LSR_DR, 0);
    EXPECT_EQ(call(0x20).ax, 'q');
}

TEST(FossilSettingsFromEnvironment, KesfossilChoosesTheDriver) {
    // Makes through the environment the choices other tests make with fossil_set_functions and
    // fossil_set_free_report.
    setenv("KESFOSSIL", "no-1c,free-whole,no-20h", 1);
    memory_line_attach(1);
    EXPECT_TRUE(fossil_present());
    EXPECT_EQ(call(0x1C).ax, 0x1C00);
    EXPECT_EQ(call(0x04).ax, FOSSIL_SIGNATURE);
    // With 20h left out, the highest function offered falls to 1Bh.
    EXPECT_EQ(call(0x04).bx & 0xFF, 0x1B);
    EXPECT_EQ(call(0x20).ax, 0x2000);
    EXPECT_EQ(info().out_free, FOSSIL_BUFFER_SIZE);
}

TEST(FossilSettingsFromEnvironment, AbsentDriver) {
    setenv("KESFOSSIL", "absent", 1);
    EXPECT_FALSE(fossil_present());
}

}  // namespace
