// The port layer over both drivers on an in-memory line: the driver chosen once
// at open, the short and silent drain of a closing door, the host's hang-up
// that ends the call with NOCD set and in a local call, and a machine without
// a FOSSIL, whose unopened line has no carrier to lose.
#include "kit/serial/port.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "kit/files/memory.h"
#include "kit/platform/fossil.h"
#include "kit/platform/interrupts.h"
#include "kit/run/caller_log.h"
#include "kit/serial/fossil_driver.h"
#include "kit/serial/uart.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/line_fixture.h"

namespace {

using namespace line_test;

struct DriverCase {
    bool fossil;          // the FOSSIL driver carries the line, else the UART
    const char* name;     // for test names
};

// Door milliseconds a wait may overrun its end by: the door's clock runs a thousand times as
// fast, so a millisecond the host takes elsewhere is a door second.
constexpr uint32_t SLACK_MS = 5000;

const DriverCase DRIVERS[] = {{false, "Uart"}, {true, "Fossil"}};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

std::string driver_name(const ::testing::TestParamInfo<DriverCase>& info) { return info.param.name; }

// A remote caller on COM1 through the driver of the case.
class OnDriver : public Line, public ::testing::WithParamInterface<DriverCase> {
protected:
    void SetUp() override {
        Line::SetUp();
        door_run.use_fossil = GetParam().fossil;
    }
    void open() {
        port_open();
        ASSERT_EQ(port_control.driver, GetParam().fossil ? &fossil_port_driver : &uart_port_driver);
    }
    // Bytes still queued for the caller, in the ring or in the FOSSIL's buffer.
    int queued() { return GetParam().fossil ? fossil.ports[0].out_count : port_state.tx_count; }
    bool screen_has(const std::string& text) { return screen_text().find(text) != std::string::npos; }
};

class CloseDrain : public OnDriver {};

// ---- the driver chosen once ----

TEST_P(OnDriver, EveryOperationGoesToTheDriverChosenAtOpen) {
    open();
    port_send("to the caller");
    port_drain();
    let_line_settle();
    EXPECT_EQ(sent_on(1), "to the caller");
    inject(1, "k");
    let_line_settle();
    ASSERT_TRUE(port_byte_waiting());
    EXPECT_EQ(port_read_byte(), 'k');
    EXPECT_TRUE(carrier_present());
    memory_line_set_carrier(1, false);
    EXPECT_FALSE(carrier_present());
    memory_line_hangup_on_dtr(1, false);
    lower_dtr();
    EXPECT_FALSE(memory_line_dtr(1));
    raise_dtr();
    EXPECT_TRUE(memory_line_dtr(1));
}

TEST_P(OnDriver, ALocalCallGetsTheNoLineDriver) {
    door.local_mode = true;
    port_open();
    EXPECT_EQ(port_control.driver, &no_line_driver);
    EXPECT_FALSE(uart_is_open());
    EXPECT_FALSE(fossil_driver.active);
    port_send("nowhere");
    let_line_settle();
    EXPECT_EQ(sent_on(1), "");
    memory_line_set_carrier(1, false);
    EXPECT_TRUE(carrier_present());
    EXPECT_FALSE(port_byte_waiting());
    EXPECT_EQ(port_read_byte(), NO_CHAR);
    port_close();
}

// ---- the drain of a closing door ----

enum class Hold { xoff, stalled_line };

struct HoldCase {
    DriverCase driver;
    Hold hold;   // why the output cannot leave
    const char* name;
};

// The caller's last output cannot leave: port_close gives it a few seconds, then drops it
// without a word in the log and without ending the call.
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class ClosingHeld : public Line, public ::testing::WithParamInterface<HoldCase> {
protected:
    void SetUp() override {
        Line::SetUp();
        door_run.use_fossil = GetParam().driver.fossil;
    }
    int queued() { return GetParam().driver.fossil ? fossil.ports[0].out_count : port_state.tx_count; }
};

TEST_P(ClosingHeld, OutputThatCannotLeaveIsDroppedAfterAFewSilentSeconds) {
    HoldCase c = GetParam();
    port_open();
    port_send("Returning to system.  Please wait...");
    port_drain();
    let_line_settle();
    ASSERT_EQ(sent_on(1), "Returning to system.  Please wait...");
    if (c.hold == Hold::xoff) {
        inject(1, "\x13");
        let_line_settle();
    } else {
        memory_line_stall(1, true);
    }
    std::string last(200, 'z');
    port_send(last);
    let_line_settle();
    ASSERT_GT(queued(), 0);
    static uint32_t started, seen;
    started = seen = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (started == 0) started = elapsed + 1;
        seen = elapsed + 1 - started;
    };
    port_close();
    EXPECT_GE(seen, CLOSE_STALL_MS);
    EXPECT_LT(seen, CLOSE_STALL_MS + SLACK_MS);
    EXPECT_EQ(queued(), 0);
    EXPECT_FALSE(door.call_ended);
    EXPECT_FALSE(port_state.line_dead);
    EXPECT_EQ(screen_text().find("Carrier Lost"), std::string::npos) << screen_text();
}

INSTANTIATE_TEST_SUITE_P(Holds, ClosingHeld,
                         ::testing::Values(HoldCase{DRIVERS[0], Hold::xoff, "UartXoff"},
                                           HoldCase{DRIVERS[0], Hold::stalled_line, "UartStalled"},
                                           HoldCase{DRIVERS[1], Hold::xoff, "FossilXoff"},
                                           HoldCase{DRIVERS[1], Hold::stalled_line, "FossilStalled"}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST_P(CloseDrain, OutputHeldForAMomentStillLeavesBeforeTheLineCloses) {
    open();
    memory_line_set_cts(1, false);
    port_send("Goodbye");
    static uint32_t started;
    started = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (started == 0) started = elapsed + 1;
        memory_line_set_cts(1, elapsed + 1 - started >= 2000);
    };
    port_close();
    let_line_settle();
    EXPECT_EQ(sent_on(1), "Goodbye");
}

// A line that takes a byte a second (10 bits per second) never stalls, but would keep the
// node for minutes. (On the UART, where the ring waits for the line; the FOSSIL model hands
// its whole buffer to the line at once.)
TEST_F(Line, OutputThatTricklesOutGetsThirtySecondsAtMostOnClosing) {
    setenv("KESBAUD", "10", 1);
    memory_line_attach(1);
    port_open();
    ASSERT_TRUE(uart_is_open());
    std::string last(300, 's');
    port_send(last);
    static uint32_t started, seen;
    started = seen = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (started == 0) started = elapsed + 1;
        seen = elapsed + 1 - started;
    };
    port_close();
    EXPECT_GE(seen, CLOSE_DRAIN_MS);
    EXPECT_LT(seen, CLOSE_DRAIN_MS + SLACK_MS);
    EXPECT_EQ(port_state.tx_count, 0);
    EXPECT_FALSE(door.call_ended);
    let_line_settle();
    std::string arrived = sent_on(1);
    EXPECT_GE(arrived.size(), 10u);
    EXPECT_LT(arrived.size(), 100u);
}

TEST_P(CloseDrain, TheHangUpOfAHeldLineTakesAFewSecondsAndStillDropsDtr) {
    open();
    memory_line_hangup_on_dtr(1, false);
    memory_line_stall(1, true);
    port_send(std::string(200, 'h'));
    static uint32_t started, seen;
    started = seen = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (started == 0) started = elapsed + 1;
        seen = elapsed + 1 - started;
    };
    drop_carrier();
    EXPECT_LT(seen, CLOSE_STALL_MS + 5000 + 500 + SLACK_MS);   // the drain, the modem's five seconds, DTR
    EXPECT_EQ(memory_line_dtr_drops(1), 1);
    EXPECT_EQ(row_text(1), "Drop Carrier ....");
    EXPECT_EQ(queued(), 0);
    EXPECT_FALSE(screen_has("Carrier Lost"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, OnDriver, ::testing::ValuesIn(DRIVERS), driver_name);
INSTANTIATE_TEST_SUITE_P(Drivers, CloseDrain, ::testing::ValuesIn(DRIVERS), driver_name);

// ---- the host's hang-up ----

struct SignalCase {
    int signal;          // what the host sends
    bool local;          // a local call, else a remote one with NOCD set
    DriverCase driver;   // the remote call's driver
    const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class HostHangup : public Line, public ::testing::WithParamInterface<SignalCase> {};

// The key wait the door sits in at its menu ends at once, although NOCD says not to watch
// the carrier and a local call has none.
TEST_P(HostHangup, EndsTheKeyWaitAndTheCallAtOnce) {
    SignalCase c = GetParam();
    door_run.use_fossil = c.driver.fossil;
    if (c.local) door.local_mode = true;
    else setenv("NOCD", "1", 1);
    interrupts_init();
    port_open();
    static int signal_no;
    static uint32_t started, raised_at, seen;
    signal_no = c.signal;
    started = raised_at = seen = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (started == 0) started = elapsed + 1;
        seen = elapsed + 1 - started;
        if (raised_at == 0 && seen >= 2000) {
            raised_at = seen;
            raise(signal_no);
        }
    };
    memory_line_set_carrier(1, false);   // NOCD: a dropped carrier alone changes nothing
    uint8_t key = await_key_for(30000);
    ASSERT_NE(raised_at, 0u) << "the wait ended before the signal";
    EXPECT_EQ(key, NO_CHAR);
    EXPECT_TRUE(door.call_ended);
    EXPECT_LT(seen - raised_at, 1000 + SLACK_MS);   // a remote call's second of confirmation at most
    EXPECT_FALSE(carrier_present());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostHangup,
    ::testing::Values(SignalCase{SIGTERM, false, DRIVERS[0], "TermNocdUart"},
                      SignalCase{SIGHUP, false, DRIVERS[0], "HupNocdUart"},
                      SignalCase{SIGTERM, false, DRIVERS[1], "TermNocdFossil"},
                      SignalCase{SIGTERM, true, DRIVERS[0], "TermLocal"},
                      SignalCase{SIGHUP, true, DRIVERS[0], "HupLocal"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// ---- a machine without a FOSSIL ----

TEST(PortNoFossil, TheFatalEndLogsNoCarrierLossForALineNeverOpened) {
    ScratchDir dir;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    for (const char* name : {"NOCD", "KESFOSSIL"}) unsetenv(name);
    setenv("KESCLOCK", "2024-03-01 10:00:00*1000", 1);
    clock_init();
    local_screen_init();
    door.local_mode = false;
    door.run_mode = '-';
    door_run.use_fossil = true;
    pcb_config.port_number = 1;
    memory_line_attach(1);   // the caller is there, with carrier
    savestr(&caller_log.file_name, "CALLER");
    fossil_set_present(false);
    EXPECT_EXIT(port_open(), testing::ExitedWithCode(99), "");
    std::string log = file_bytes(dir.at("CALLER"));
    EXPECT_NE(log.find("Error: FOSSIL driver not present! COM channel: 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Carrier Lost"), std::string::npos) << log;
}

}  // namespace
