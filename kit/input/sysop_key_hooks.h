// What the sysop's keys ask of the door's run control, which sits above them:
// the caller's time. Filled by install_kit_hooks at start-up; until then the
// time keys do nothing.
#pragma once

#include <cstdint>

struct SysopKeyHooks {
    void (*adjust_time)(int32_t seconds);   // adds (or with a negative count takes) the caller's time (run)
};

// The one instance; written only by install_kit_hooks.
extern SysopKeyHooks sysop_key_hooks;
