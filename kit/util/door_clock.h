// The door's clock and its time slices: milliseconds and seconds since midnight
// from the PC's clock (or a test's own clock), the pause that gives time slices,
// and the multitasker check. Every layer of the door waits through these (the
// file layer's error pause, the serial drivers' output waits, the console's key
// wait), so they sit on the bottom floor with the other small helpers.
#pragma once

#include <cstdint>

#include "kit/platform/dos_clock.h"

// Values of DoorClockState::multitasker.
constexpr uint8_t MULTITASKER_DESQVIEW = 0;
constexpr uint8_t MULTITASKER_DOUBLEDOS = 1;
constexpr uint8_t MULTITASKER_NONE = 2;
constexpr uint8_t MULTITASKER_UNKNOWN = 3;   // not looked for yet

struct DoorClockState {
    DosTime (*read_clock)();   // the time of day the waits read: dos_get_time, or a test's own clock (tests)
    uint8_t multitasker;       // 0 DESQview, 1 DoubleDOS, 2 none, 3 not yet detected (detect_multitasker)
};

// The one instance, for the whole run.
extern DoorClockState door_clock;

// Milliseconds since midnight (in hundredths' steps).
uint32_t now_ms();
// Seconds since midnight.
uint32_t now_seconds();
// Waits ms milliseconds giving time slices (at least one, even for 0); reads no keys.
void pause_ms(int32_t ms);
// Gives the processor away for a moment: the door sleeps here until the line or the
// keyboard has something, or a few milliseconds have passed.
void give_time_slice();
// Finds the multitasker the door runs under; on this host there is none.
void detect_multitasker();
