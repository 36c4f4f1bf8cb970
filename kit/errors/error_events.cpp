// The error layer's events, going nowhere until a floor above registers for them.
#include "kit/errors/error_events.h"

#include "kit/util/events.h"

ErrorEvents error_events = {
    [](std::string_view) {},
    [] { return false; },
    [](ShortString<255>&) {},
    [](FatalEndingPart, std::string_view, std::string_view) {},
};

void error_events_register(const ErrorEvents& handlers) {
    register_handler(error_events.sysop_screen_text, handlers.sysop_screen_text);
    register_handler(error_events.sysop_key_waiting, handlers.sysop_key_waiting);
    register_handler(error_events.expand_message, handlers.expand_message);
    register_handler(error_events.ending_door, handlers.ending_door);
}
