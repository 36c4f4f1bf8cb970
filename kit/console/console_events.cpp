// The console's events, going nowhere until a floor above registers for them.
#include "kit/console/console_events.h"

#include "kit/util/events.h"

// Entries match the record's members by position, so a member added or moved there needs the same
// change here; the two asking events answer '0' and -1 until replaced.
ConsoleEvents console_events = {
    [] {},
    [] {},
    [] { return '0'; },
    [](char) {},
    [] {},
    [](uint8_t) {},
    []() -> int64_t { return -1; },
    [](std::string_view) {},
    [](std::string_view) {},
};

// Members are handed over one by one, so a record naming only help_asked leaves the other eight
// handlers in place. A new member needs its own line here, or its default stays.
void console_events_register(const ConsoleEvents& handlers) {
    register_handler(console_events.sysop_key_pressed, handlers.sysop_key_pressed);
    register_handler(console_events.time_check_due, handlers.time_check_due);
    register_handler(console_events.charged_category, handlers.charged_category);
    register_handler(console_events.charge_category, handlers.charge_category);
    register_handler(console_events.chat_check_due, handlers.chat_check_due);
    register_handler(console_events.status_line_due, handlers.status_line_due);
    register_handler(console_events.status_view_ends, handlers.status_view_ends);
    register_handler(console_events.help_asked, handlers.help_asked);
    register_handler(console_events.answer_taken, handlers.answer_taken);
}
