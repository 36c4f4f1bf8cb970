// The port layer on the UART path with the caller on an in-memory line: the
// carrier watch (NOCD, the host's hang-up, the second of confirmation), the
// routing of a local call, and the hang-up at exit with its texts on the
// sysop's screen and the modem's off-hook dialogue.
#include "kit/serial/port.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "kit/files/memory.h"
#include "kit/platform/interrupts.h"
#include "kit/run/caller_log.h"
#include "kit/serial/uart.h"
#include "tests/support/line_fixture.h"

namespace {

using namespace line_test;

class Port : public Line {
protected:
    void open() {
        port_open();
        ASSERT_TRUE(uart_is_open());
    }
    bool screen_has(const std::string& text) { return screen_text().find(text) != std::string::npos; }
};

// ---- the carrier watch ----

struct LossCase {
    char run_mode;   // the run mode from the command line
    bool logged;     // "Carrier Lost ..." is logged and shown
};

class PortLoss : public Port, public ::testing::WithParamInterface<LossCase> {};

TEST_P(PortLoss, ALostCarrierEndsTheCallAndIsLoggedInTheNormalRunModes) {
    LossCase c = GetParam();
    door.run_mode = c.run_mode;
    open();
    check_carrier();
    EXPECT_FALSE(door.call_ended);
    memory_line_set_carrier(1, false);
    check_carrier();
    EXPECT_TRUE(door.call_ended);
    EXPECT_EQ(screen_has("Carrier Lost ..."), c.logged) << screen_text();
}

INSTANTIATE_TEST_SUITE_P(RunModes, PortLoss,
                         ::testing::Values(LossCase{'-', true}, LossCase{'N', true}, LossCase{'K', false},
                                           LossCase{'l', false}, LossCase{'G', false}));

TEST_F(Port, ACarrierBackWithinTheSecondStillEndsTheCallUnlogged) {
    open();
    memory_line_set_carrier(1, false);
    static uint32_t checked_from;
    checked_from = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (checked_from == 0) checked_from = elapsed + 1;
        if (elapsed >= checked_from + 300) memory_line_set_carrier(1, true);
    };
    check_carrier();
    EXPECT_TRUE(carrier_present());
    EXPECT_TRUE(door.call_ended);
    EXPECT_FALSE(screen_has("Carrier Lost")) << screen_text();
}

TEST_F(Port, ACallAlreadyEndedIsNotLoggedAgain) {
    open();
    door.call_ended = true;
    memory_line_set_carrier(1, false);
    check_carrier();
    EXPECT_TRUE(door.call_ended);
    EXPECT_FALSE(screen_has("Carrier Lost")) << screen_text();
}

TEST_F(Port, ALossAfterTheLogoffIsNotLogged) {
    open();
    caller_log.logoff_done = true;
    memory_line_set_carrier(1, false);
    check_carrier();
    EXPECT_TRUE(door.call_ended);
    EXPECT_FALSE(screen_has("Carrier Lost")) << screen_text();
}

TEST_F(Port, ALocalCallHasNoPortAndNoCarrierToLose) {
    door.local_mode = true;
    port_open();
    EXPECT_EQ(port_state.port_number, 0);
    EXPECT_FALSE(uart_is_open());
    memory_line_set_carrier(1, false);
    check_carrier();
    EXPECT_FALSE(door.call_ended);
    port_send("local only");
    let_line_settle();
    EXPECT_EQ(sent_on(1), "");
    EXPECT_FALSE(port_byte_waiting());
    EXPECT_EQ(port_read_byte(), NO_CHAR);
}

struct NocdCase {
    const char* value;   // NOCD, nullptr for unset
    bool ignored;        // carrier detection is off
};

class PortNocd : public Port, public ::testing::WithParamInterface<NocdCase> {};

TEST_P(PortNocd, AnyNonEmptyNocdTurnsCarrierDetectionOff) {
    NocdCase c = GetParam();
    if (c.value) setenv("NOCD", c.value, 1);
    open();
    memory_line_set_carrier(1, false);
    EXPECT_EQ(carrier_present(), c.ignored);
    check_carrier();
    EXPECT_EQ(door.call_ended, !c.ignored);
}

INSTANTIATE_TEST_SUITE_P(Values, PortNocd,
                         ::testing::Values(NocdCase{nullptr, false}, NocdCase{"", false}, NocdCase{"1", true},
                                           NocdCase{"NO", true}, NocdCase{"off", true}));

struct HangupCase {
    int signal;          // what the host sends
    const char* nocd;    // NOCD, nullptr for unset
};

class PortHangup : public Port, public ::testing::WithParamInterface<HangupCase> {};

// NOCD stops the watch on the carrier line only: a hang-up the host asks for is a lost
// carrier all the same.
TEST_P(PortHangup, TheHostsHangUpIsALostCarrierWithOrWithoutNocd) {
    HangupCase c = GetParam();
    if (c.nocd) setenv("NOCD", c.nocd, 1);
    interrupts_init();
    open();
    ASSERT_EQ(raise(c.signal), 0);
    EXPECT_FALSE(carrier_present());
    check_carrier();
    EXPECT_TRUE(door.call_ended);
    EXPECT_TRUE(screen_has("Carrier Lost ...")) << screen_text();
}

INSTANTIATE_TEST_SUITE_P(Signals, PortHangup,
                         ::testing::Values(HangupCase{SIGHUP, nullptr}, HangupCase{SIGTERM, nullptr},
                                           HangupCase{SIGHUP, "1"}, HangupCase{SIGTERM, "1"}));

TEST_F(Port, TheHostsHangUpEndsALocalCallUnlogged) {
    door.local_mode = true;
    interrupts_init();
    port_open();
    check_carrier();
    EXPECT_FALSE(door.call_ended);
    ASSERT_EQ(raise(SIGTERM), 0);
    check_carrier();
    EXPECT_TRUE(door.call_ended);
    EXPECT_FALSE(screen_has("Carrier Lost")) << screen_text();
}

// ---- dropping the caller ----

struct DropCase {
    const char* connect_speed;   // the drop file's connection speed
    bool long_pause;             // the modem gets five seconds to empty its buffer
};

class PortDrop : public Port, public ::testing::WithParamInterface<DropCase> {};

TEST_P(PortDrop, QueuedOutputLeavesThenDtrDrops) {
    DropCase c = GetParam();
    set_field_text(pcbsys, pcbsys_fields::connect_speed, c.connect_speed);
    set_field_text(pcbsys, pcbsys_fields::port_speed, "38400");
    open();
    inject(1, "\x13");   // the caller paused the output
    let_line_settle();
    uart_send("Goodbye");
    static uint32_t started, dropped_at;
    started = dropped_at = 0;
    clock_watch.hook = [](uint32_t elapsed) {
        if (started == 0) started = elapsed + 1;
        if (dropped_at == 0 && memory_line_dtr_drops(1) > 0) dropped_at = elapsed + 1 - started;
    };
    drop_carrier();
    EXPECT_EQ(sent_on(1), "Goodbye");
    EXPECT_EQ(memory_line_dtr_drops(1), 1);
    EXPECT_EQ(row_text(1), "Drop Carrier ....");
    EXPECT_EQ(local_where_x(), 20);   // two spaces after the last dot
    if (c.long_pause) EXPECT_GE(dropped_at, 5000u);
    else EXPECT_LT(dropped_at, 5000u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PortDrop,
                         ::testing::Values(DropCase{"38400", false}, DropCase{"14400", true},
                                           DropCase{"Local", true}));

TEST_F(Port, ALostCarrierEndsTheCallAndTheHangUpStopsAfterItsFirstDot) {
    open();
    memory_line_set_carrier(1, false);
    check_carrier();
    ASSERT_TRUE(door.call_ended);
    local_goto(1, 5);
    drop_carrier();
    EXPECT_TRUE(screen_has("Carrier Lost ...")) << screen_text();
    EXPECT_EQ(row_text(5), "Drop Carrier .");
    EXPECT_EQ(memory_line_dtr_drops(1), 0);   // nobody left to hang up
}

TEST_F(Port, DtrStaysDownAfterTheDropAndTheModemLineCountsTheDrop) {
    open();
    drop_carrier();
    EXPECT_FALSE(memory_line_dtr(1));
    EXPECT_FALSE(carrier_present());   // the far end hung up with DTR
}

// ---- taking the modem off hook ----

// The modem on the far end: after the command's CR it answers with the reply
// of that attempt (the last one again for later attempts).
struct Modem {
    const char* replies[3];   // per attempt; nullptr: silent
    int commands;             // command lines received
    std::string heard;        // what came since the last CR
};

Modem modem;

void modem_listens(uint32_t) {
    uint8_t buf[256];
    for (int32_t n; (n = memory_line_read_sent(1, buf, sizeof buf)) > 0;) {
        for (int32_t i = 0; i < n; ++i) {
            if (buf[i] != '\r') {
                modem.heard += static_cast<char>(buf[i]);
                continue;
            }
            EXPECT_EQ(modem.heard, "ATH1M0");
            modem.heard.clear();
            int at = modem.commands < 3 ? modem.commands : 2;
            ++modem.commands;
            const char* reply = modem.replies[at];
            if (reply) memory_line_inject(1, reply, static_cast<int32_t>(std::string(reply).size()));
        }
    }
}

struct OffHookCase {
    const char* replies[3];   // the modem's answers
    int commands;             // commands sent
    const char* shown;        // the off-hook row of the local screen
};

class PortOffHook : public Port, public ::testing::WithParamInterface<OffHookCase> {
protected:
    void SetUp() override {
        Port::SetUp();
        savestr(&pcb_config.modem_off_hook_command, "ATH1M0");
        open();
        memory_line_hangup_on_dtr(1, false);
        memory_line_set_carrier(1, false);   // the caller is gone; the modem still talks
    }
};

TEST_P(PortOffHook, CommandIsRepeatedUntilOkOrSilenceAtMostSixTimes) {
    OffHookCase c = GetParam();
    modem = Modem{{c.replies[0], c.replies[1], c.replies[2]}, 0, ""};
    clock_watch.hook = modem_listens;
    uint16_t drops = memory_line_dtr_drops(1);
    modem_off_hook();
    EXPECT_EQ(modem.commands, c.commands);
    EXPECT_EQ(row_text(1), c.shown);
    EXPECT_EQ(local_where_y(), 2);   // the closing line end
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(memory_line_dtr_drops(1) - drops, c.commands == 0 ? 1 : c.commands);
    EXPECT_TRUE(memory_line_dtr(1));
}

INSTANTIATE_TEST_SUITE_P(
    Modems, PortOffHook,
    ::testing::Values(OffHookCase{{"\r\nOK\r\n"}, 1, "Going Off-Hook ... OK"},
                      OffHookCase{{"ATH1M0\r\r\nOK\r\n"}, 1, "Going Off-Hook ... ATH1M0 OK"},
                      OffHookCase{{nullptr}, 1, "Going Off-Hook ... ?"},
                      OffHookCase{{"\r\nATH1"}, 1, "Going Off-Hook ... ATH1? ?"},
                      OffHookCase{{"ERROR\r\n", "\r\nOK\r\n"}, 2, "Going Off-Hook ... ERROR OK"},
                      OffHookCase{{"ERROR\r\n", "ERROR\r\n", "BUSY\r\n"}, 6,
                                  "Going Off-Hook ... ERROR ERROR BUSY BUSY BUSY BUSY"}));

TEST_F(Port, WhatTheModemSaidBeforeIsReadAndDiscarded) {
    savestr(&pcb_config.modem_off_hook_command, "ATH1M0");
    open();
    memory_line_hangup_on_dtr(1, false);
    memory_line_set_carrier(1, false);
    inject(1, "\r\nNO CARRIER\r\n");
    let_line_settle();
    modem = Modem{{"\r\nOK\r\n"}, 0, ""};
    clock_watch.hook = modem_listens;
    modem_off_hook();
    EXPECT_EQ(modem.commands, 1);
    EXPECT_EQ(row_text(1), "Going Off-Hook ... NO CARRIER OK");
}

TEST_F(Port, ACallerStillConnectedAfterTheDtrPulseGetsNoCommand) {
    savestr(&pcb_config.modem_off_hook_command, "ATH1M0");
    open();
    memory_line_hangup_on_dtr(1, false);   // the carrier stays up through the pulse
    modem = Modem{{"\r\nOK\r\n"}, 0, ""};
    clock_watch.hook = modem_listens;
    modem_off_hook();
    EXPECT_EQ(modem.commands, 0);
    EXPECT_EQ(row_text(1), "Going Off-Hook ...");
    EXPECT_EQ(local_where_y(), 1);   // no closing line end
}

TEST_F(Port, NoOffHookWithoutAPortOrInALocalCall) {
    door.local_mode = true;
    port_open();
    modem_off_hook();
    EXPECT_EQ(row_text(1), "");
}

}  // namespace
