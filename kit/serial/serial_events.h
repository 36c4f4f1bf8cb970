// What the serial line reports to the floors above it. The line cannot show or log
// anything itself; the floors that can register for these from their own start-up
// (serial_events_register). Until then the events go nowhere and a lost carrier counts
// as news.
#pragma once

#include <string_view>

struct SerialEvents {
    // A step of the hang-up at exit ("Drop Carrier .", "Going Off-Hook ... ") or the
    // modem's reply, for the sysop's screen.
    void (*line_notice)(std::string_view text) = nullptr;
    void (*flow_stalled)() = nullptr;    // CTS went low: output is held (the UART driver)
    void (*flow_resumed)() = nullptr;    // CTS came back after a reported stall
    // CTS stayed low for 20 seconds: the driver gives up on it now (DTR is lowered next).
    void (*cts_stuck)() = nullptr;
    // After cts_stuck: DTR is lowered, the driver no longer waits for CTS and the call
    // has ended.
    void (*cts_locked_up)() = nullptr;
    // Asked before the line waits to see whether a lost carrier comes back: true when the
    // door has logged the caller off itself, so the carrier's going is no news.
    bool (*carrier_loss_expected)() = nullptr;
    // The carrier stayed away for a second in a remote call (run mode "-" or "N"); the call ends.
    void (*carrier_lost)() = nullptr;
    // The caller pressed Ctrl-K: the driver's rings are emptied; the output in progress is
    // to stop, and what was typed ahead with it.
    void (*ctrl_k_pressed)() = nullptr;
};

// The one instance; written only by serial_events_register.
extern SerialEvents serial_events;

// Registers the handlers the record names; a member left out (null) keeps its handler.
void serial_events_register(const SerialEvents& handlers);
