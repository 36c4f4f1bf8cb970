// The serial line's events, going nowhere until a floor above registers for them.
#include "kit/serial/serial_events.h"

#include "kit/util/events.h"

SerialEvents serial_events = {
    [](std::string_view) {},
    [] {},
    [] {},
    [] {},
    [] {},
    [] { return false; },
    [] {},
    [] {},
};

// Each member is handed over by its own line, so an event added to SerialEvents needs one here
// too, or its handler is silently ignored.
void serial_events_register(const SerialEvents& handlers) {
    register_handler(serial_events.line_notice, handlers.line_notice);
    register_handler(serial_events.flow_stalled, handlers.flow_stalled);
    register_handler(serial_events.flow_resumed, handlers.flow_resumed);
    register_handler(serial_events.cts_stuck, handlers.cts_stuck);
    register_handler(serial_events.cts_locked_up, handlers.cts_locked_up);
    register_handler(serial_events.carrier_loss_expected, handlers.carrier_loss_expected);
    register_handler(serial_events.carrier_lost, handlers.carrier_lost);
    register_handler(serial_events.ctrl_k_pressed, handlers.ctrl_k_pressed);
}
