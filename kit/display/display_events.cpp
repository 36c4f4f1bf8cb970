// The display files' events, going nowhere until a floor above registers for them.
#include "kit/display/display_events.h"

#include "kit/util/events.h"

DisplayEvents display_events = {
    [](std::string_view) {},
};

void display_events_register(const DisplayEvents& handlers) {
    register_handler(display_events.caller_activity, handlers.caller_activity);
}
