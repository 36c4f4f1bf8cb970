// The waits of the serial line that must end, run over the UART and the FOSSIL
// driver alike: a caller who stops reading for a minute (the call ends, with
// NOCD set too), a shorter stall that is waited out, a drain that ends when the
// carrier goes, and a read that waits while the carrier holds and not after.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <tuple>

#include "kit/platform/fossil.h"
#include "kit/serial/fossil_driver.h"
#include "kit/serial/uart.h"
#include "tests/support/line_fixture.h"

namespace {

using namespace line_test;

// One driver under the port layer, and how a test sees its output.
struct Driver {
    const char* name;
    bool fossil;              // door_run.use_fossil: the kit configuration file chose the FOSSIL
    bool (*is_open)();        // the driver has the line after port_open
    int (*pending)();         // bytes queued that the line has not taken yet
    bool (*backed_up)();      // queued output has reached where a send waits for room
    void (*room_wait)();      // the driver's own wait for room apart from the send; nullptr: none
};

const Driver UART = {
    "Uart",
    false,
    [] { return uart_is_open(); },
    [] { return static_cast<int>(port_state.tx_count); },
    [] { return port_state.tx_count > TX_LOW_WATER; },
    uart_wait_room,
};

const Driver FOSSIL = {
    "Fossil",
    true,
    [] { return fossil_driver.active && fossil.ports[0].active; },
    [] { return static_cast<int>(fossil_output_pending()); },
    // Read from the driver model, not through INT 14h: this runs inside the driver's own waits.
    [] { return fossil.ports[0].out_count >= FOSSIL_BUFFER_SIZE - 1; },
    nullptr,
};

void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

// The caller's line behind COM1, opened with the driver the test names.
class DriverLine : public Line {
protected:
    void open(const Driver& d) {
        door_run.use_fossil = d.fossil;
        port_open();
        ASSERT_TRUE(d.is_open()) << d.name;
    }
};

class DriverWait : public DriverLine, public ::testing::WithParamInterface<Driver> {};

// ---- a caller who stops reading ----

class DriverStall : public DriverLine, public ::testing::WithParamInterface<std::tuple<Driver, const char*>> {};

TEST_P(DriverStall, OutputTakenByNobodyForAMinuteEndsTheCall) {
    const auto& [d, nocd] = GetParam();
    if (nocd) setenv("NOCD", nocd, 1);
    open(d);
    memory_line_stall(1, true);
    static uint32_t last_seen;
    last_seen = 0;
    clock_watch.hook = [](uint32_t elapsed) { last_seen = elapsed; };
    std::string chunk(255, 'x');
    for (int i = 0; i < 60 && !door.call_ended; ++i) port_send(chunk);
    EXPECT_TRUE(door.call_ended);
    EXPECT_TRUE(port_state.line_dead);
    EXPECT_GE(last_seen, LINE_STALL_MS);
    if (nocd) {
        EXPECT_TRUE(carrier_present());   // NOCD: the carrier is never lost, but the call still ends
    } else {
        EXPECT_FALSE(carrier_present());
        EXPECT_NE(screen_text().find("Carrier Lost ..."), std::string::npos) << screen_text();
    }
    // Nothing waits on this line again: a time slice or two, not another minute.
    const uint32_t ended_at = last_seen;
    port_send(chunk);
    port_drain();
    if (d.room_wait) d.room_wait();
    EXPECT_LT(last_seen - ended_at, LINE_STALL_MS / 2);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverStall,
                         ::testing::Combine(::testing::Values(UART, FOSSIL), ::testing::Values(nullptr, "1")),
                         [](const ::testing::TestParamInfo<std::tuple<Driver, const char*>>& info) {
                             return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Nocd" : "");
                         });

TEST_P(DriverWait, AStallShorterThanAMinuteIsWaitedOut) {
    const Driver& d = GetParam();
    open(d);
    memory_line_stall(1, true);
    static bool (*backed_up)();
    static uint32_t stalled_from;
    backed_up = d.backed_up;
    stalled_from = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (stalled_from == 0 && backed_up()) stalled_from = elapsed;
        if (stalled_from != 0 && elapsed - stalled_from >= 50000) memory_line_stall(1, false);
    };
    std::string chunk(255, 'y');
    std::string all;
    for (int i = 0; i < 40; ++i) {
        port_send(chunk);
        all += chunk;
    }
    port_drain();
    EXPECT_FALSE(door.call_ended);
    EXPECT_FALSE(port_state.line_dead);
    EXPECT_NE(stalled_from, 0u);
    let_line_settle();
    EXPECT_EQ(sent_on(1), all);
}

// ---- the carrier ends the waits ----

TEST_P(DriverWait, DrainEndsWhenTheCarrierGoes) {
    const Driver& d = GetParam();
    open(d);
    memory_line_set_cts(1, false);   // both drivers hold their output while CTS is low
    port_send("never leaves");
    clock_watch.hook = [](uint32_t elapsed) {
        if (elapsed >= 3000) memory_line_set_carrier(1, false);
    };
    port_drain();
    EXPECT_GT(d.pending(), 0);
    EXPECT_FALSE(port_state.line_dead);
    EXPECT_FALSE(carrier_present());
}

TEST_P(DriverWait, ReadWaitsForAByteWhileTheCarrierHolds) {
    open(GetParam());
    static bool sent;
    sent = false;
    clock_watch.hook = [](uint32_t elapsed) {
        if (elapsed >= 2000 && !sent) {
            sent = true;
            memory_line_inject(1, "k", 1);
        }
    };
    EXPECT_EQ(port_read_byte(), 'k');
}

TEST_P(DriverWait, ReadAnswersNoCharOnceTheCarrierIsGone) {
    open(GetParam());
    memory_line_set_carrier(1, false);
    EXPECT_FALSE(carrier_present());
    EXPECT_EQ(port_read_byte(), NO_CHAR);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverWait, ::testing::Values(UART, FOSSIL),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(info.param.name); });

}  // namespace
