// The sysop keys' events, going nowhere until the floor above registers for them.
#include "kit/input/sysop_key_events.h"

#include "kit/util/events.h"

SysopKeyEvents sysop_key_events = {
    [](int32_t) {},
};

void sysop_key_events_register(const SysopKeyEvents& handlers) {
    register_handler(sysop_key_events.time_changed, handlers.time_changed);
}
