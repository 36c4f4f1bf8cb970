// The FOSSIL path against the INT 14h driver model on an in-memory line: the
// initialisation and its fallback, the byte poll with and without function
// 20h, the flow-control mask, the output count, carrier and DTR. The waits
// both drivers share are in driver_stall_test.cpp.
#include "kit/serial/fossil_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "kit/platform/interrupts.h"
#include "kit/platform/uart16550.h"
#include "tests/support/line_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace line_test;

constexpr uint8_t FLOW_XONXOFF = 0x0B;   // EBh's low nibble: XON/XOFF both ways and CTS/RTS
constexpr uint8_t FLOW_CTS_ONLY = 0x02;  // F2h's low nibble

class Fossil : public Line {
protected:
    void SetUp() override {
        Line::SetUp();
        door_run.use_fossil = true;
    }
    void open() {
        port_open();
        ASSERT_TRUE(fossil_driver.active);
        ASSERT_TRUE(fossil.ports[0].active);
    }
};

// ---- opening and closing ----

struct InitCase {
    bool has_1c;          // the driver offers functions 1Ch and 1Dh
    uint8_t deinit;       // the function that undoes the initialisation
};

class FossilInit : public Fossil, public ::testing::WithParamInterface<InitCase> {};

TEST_P(FossilInit, InitialisesWithWhatTheDriverOffersAndUndoesItWithThePartner) {
    InitCase c = GetParam();
    fossil_set_functions(c.has_1c, true);
    open();
    EXPECT_EQ(fossil_driver.deinit_function, c.deinit);
    EXPECT_EQ(fossil.ports[0].flow, FLOW_XONXOFF);
    EXPECT_FALSE(fossil.ports[0].break_check);
    EXPECT_FALSE(fossil.ports[0].tx_held);
    port_send("through the driver");
    port_drain();
    let_line_settle();
    EXPECT_EQ(sent_on(1), "through the driver");
    port_close();
    EXPECT_FALSE(fossil_driver.active);
    EXPECT_FALSE(fossil.ports[0].active);   // a 1Dh sent to a driver without it would leave it active
}

INSTANTIATE_TEST_SUITE_P(Drivers, FossilInit, ::testing::Values(InitCase{true, 0x1D}, InitCase{false, 0x05}));

TEST_F(Fossil, OpenEmptiesBothOfTheDriversBuffers) {
    // A driver another program left with bytes in it.
    Int14Regs r{};
    r.ax = 0x0400;
    int14(&r);
    inject(1, "stale input");
    let_line_settle();
    r.ax = 0x0500;
    int14(&r);
    open();
    EXPECT_EQ(read_waiting(), "");
}

TEST_F(Fossil, OnlyTheDtrRaiseTouchesTheUart) {
    UartModel* u = uart_model_at(0x3F8);
    u->mcr = 0;
    open();
    EXPECT_EQ(u->mcr, MCR_DTR | MCR_RTS);
    EXPECT_EQ(u->ier, 0);
    EXPECT_FALSE(u->fifo_enabled);
    EXPECT_EQ(get_interrupt_vector(0x0C), nullptr);
    inject(1, "x");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "x");
    port_close();
}

TEST_F(Fossil, NoDriverIsAFatalErrorNamingTheChannel) {
    ScratchDir dir;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    fossil_set_present(false);
    EXPECT_EXIT(port_open(), testing::ExitedWithCode(99), "");
    const std::string text = dir.read("$door.err");
    EXPECT_NE(text.find("Error: FOSSIL driver not present! COM channel: 1"), std::string::npos) << text;
}

TEST_F(Fossil, ALocalCallNeverCallsTheDriver) {
    door.local_mode = true;
    port_open();
    EXPECT_FALSE(fossil_driver.active);
    EXPECT_FALSE(fossil.ports[0].active);
    port_send("nowhere");
    EXPECT_FALSE(port_byte_waiting());
    EXPECT_EQ(port_read_byte(), NO_CHAR);
    port_close();
}

// ---- receiving ----

class FossilPoll : public Fossil, public ::testing::WithParamInterface<bool> {};

TEST_P(FossilPoll, BytesArriveWithOrWithoutFunction20h) {
    fossil_set_functions(true, GetParam());
    open();
    inject(1, "abc");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "abc");
    EXPECT_FALSE(port_byte_waiting());
    inject(1, "d");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "d");
}

INSTANTIATE_TEST_SUITE_P(Function20h, FossilPoll, ::testing::Bool());

TEST_F(Fossil, EveryByteValueReachesTheRingUnfiltered) {
    open();
    set_xonxoff(false);   // as while the door waits for a key: the driver keeps out of 13h
    std::string all;
    for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
    inject(1, all);
    let_line_settle();
    EXPECT_EQ(read_waiting(), all);
    EXPECT_EQ(door.line_counter, 0);   // Ctrl-K is the driver's business on this path, and it is off
}

TEST_F(Fossil, AFloodFillsTheRingAndTheRestIsLost) {
    open();
    std::string flood;
    for (int i = 0; i < 5000; ++i) flood += static_cast<char>('a' + i % 26);
    inject(1, flood);
    for (int i = 0; i < 6000; ++i) fossil_poll();
    EXPECT_EQ(port_state.rx_count, RING_SIZE);
    EXPECT_EQ(read_waiting(), flood.substr(0, RING_SIZE));
    inject(1, "after");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "after");
}

TEST_F(Fossil, SevenBitIsNotAppliedOnThisPath) {
    set_seven_bit_line(true);
    open();
    inject(1, "\xC1");
    let_line_settle();
    EXPECT_EQ(read_waiting(), "\xC1");
}

TEST_F(Fossil, CarrierAsTheDriverReportsIt) {
    open();
    EXPECT_TRUE(fossil_carrier());
    EXPECT_TRUE(carrier_present());
    memory_line_set_carrier(1, false);
    EXPECT_FALSE(fossil_carrier());
    EXPECT_FALSE(carrier_present());
    EXPECT_EQ(port_read_byte(), NO_CHAR);
}

// ---- flow control, output count, DTR ----

TEST_F(Fossil, TheSameFlowMaskTwiceCallsTheDriverOnce) {
    open();
    fossil.ports[0].flow = 0;   // so a second call would show
    fossil_set_flow(true);
    EXPECT_EQ(fossil.ports[0].flow, 0);
    set_xonxoff(false);
    EXPECT_EQ(fossil.ports[0].flow, FLOW_CTS_ONLY);
    EXPECT_EQ(port_state.xoff_char, XOFF_OFF);
    fossil.ports[0].flow = 0;
    fossil_set_flow(false);
    EXPECT_EQ(fossil.ports[0].flow, 0);
    port_send("x");   // sending puts XON/XOFF back in force
    EXPECT_EQ(fossil.ports[0].flow, FLOW_XONXOFF);
    EXPECT_EQ(port_state.xoff_char, XOFF_ON);
}

TEST_F(Fossil, AFlowMaskSetBeforeTheOpenStillReachesTheDriver) {
    port_send("before the line is open");   // sets XON/XOFF while no driver is active
    open();
    EXPECT_EQ(fossil.ports[0].flow, FLOW_XONXOFF);
}

struct PendingCase {
    FossilFreeReport report;   // how the driver counts free output space
    int16_t correction;        // the correction after the first drain
};

class FossilPending : public Fossil, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(FossilPending, AnEmptyBufferCountsAsNothingPending) {
    PendingCase c = GetParam();
    fossil_set_free_report(c.report);
    open();
    port_send("drained");
    port_drain();
    EXPECT_EQ(fossil_output_pending(), 0);
    EXPECT_EQ(fossil_driver.pending_correction, c.correction);
    let_line_settle();
    EXPECT_EQ(sent_on(1), "drained");
}

INSTANTIATE_TEST_SUITE_P(Reports, FossilPending,
                         ::testing::Values(PendingCase{FossilFreeReport::keeps_one_back, 1},
                                           PendingCase{FossilFreeReport::whole_buffer, 0}));

TEST_F(Fossil, PendingCountsWhatTheLineHasNotTaken) {
    open();
    memory_line_set_cts(1, false);   // CTS/RTS flow holds the driver's output
    port_send("twelve bytes");
    EXPECT_EQ(fossil_output_pending(), 12);
}

TEST_F(Fossil, DtrGoesDownAndUp) {
    open();
    memory_line_hangup_on_dtr(1, false);
    lower_dtr();
    EXPECT_FALSE(memory_line_dtr(1));
    EXPECT_EQ(memory_line_dtr_drops(1), 1);
    raise_dtr();
    EXPECT_TRUE(memory_line_dtr(1));
}

}  // namespace
