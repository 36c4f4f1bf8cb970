// What the display files and help report to the floors above them: the caller went into
// help ("Getting Help"), which the node file records as the caller's activity. The
// floor that keeps the node file registers from its own start-up
// (display_events_register); until then the activity is not recorded.
#pragma once

#include <string_view>

struct DisplayEvents {
    void (*caller_activity)(std::string_view activity) = nullptr;   // what the caller is doing now changed
};

// The one instance; written only by display_events_register.
extern DisplayEvents display_events;

// Registers the handlers the record names; a member left out (null) keeps its handler.
void display_events_register(const DisplayEvents& handlers);
