// Registering for the serial line's events: a consumer's record takes only the slots it
// names, so consumers that register one after another never undo each other, and the
// door's start-up leaves each event with the handler of the module that consumes it.
#include "kit/serial/serial_events.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kit/run/caller_log.h"

namespace {

int notices;
void count_notice(std::string_view) { ++notices; }
void nothing() {}

TEST(SerialEvents, ARecordTakesOnlyTheSlotsItNames) {
    SerialEvents expected = serial_events;
    expected.carrier_lost = nothing;
    serial_events_register({.carrier_lost = nothing});
    EXPECT_EQ(std::memcmp(&serial_events, &expected, sizeof expected), 0);

    // A second consumer keeps the first one's handler.
    serial_events_register({.line_notice = count_notice});
    EXPECT_EQ(serial_events.carrier_lost, &nothing);
    serial_events.line_notice("Drop Carrier .");
    EXPECT_EQ(notices, 1);
}

TEST(SerialEvents, TheStartUpAsksTheCallerLogWhetherACarrierLossIsNews) {
    caller_log.logoff_done = false;
    EXPECT_FALSE(serial_events.carrier_loss_expected());
    caller_log.logoff_done = true;
    EXPECT_TRUE(serial_events.carrier_loss_expected());
}

}  // namespace
