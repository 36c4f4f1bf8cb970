// What the sysop's keys report to the door's run control, which sits above them: the
// sysop gave or took the caller's time. The floor that keeps the caller's time registers
// from its own start-up (sysop_key_events_register); until then the time keys do nothing.
#pragma once

#include <cstdint>

struct SysopKeyEvents {
    void (*time_changed)(int32_t seconds) = nullptr;   // the sysop added (or, negative, took) this much of the caller's time
};

// The one instance; written only by sysop_key_events_register.
extern SysopKeyEvents sysop_key_events;

// Registers the handlers the record names; a member left out (null) keeps its handler.
void sysop_key_events_register(const SysopKeyEvents& handlers);
