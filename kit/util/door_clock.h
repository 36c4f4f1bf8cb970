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
// Door milliseconds from `since` to `now` (both now_ms readings), across midnight.
uint32_t ms_since(uint32_t since, uint32_t now);
// Waits ms milliseconds giving time slices (at least one, even for 0); ends when the clock
// reaches the end (or midnight passes); reads no keys.
void pause_ms(int32_t ms);
// Gives the processor away for a moment: the door sleeps here until the line, the keyboard,
// a signal or a device has something, or a few milliseconds (25) have passed. For the loops
// whose end no descriptor announces; a wait with an end of its own uses the two below.
void give_time_slice();
// Gives the processor away until ms milliseconds have passed on the door's clock (0 or
// less: only looks), or the line, the keyboard, a signal or a device has something sooner.
void give_time_slice_for(int32_t ms);
// The same until now_ms reads `end` (ms of the day, at most midnight), from the reading
// `now` the caller has just taken. The clock reads in hundredths, so an end between two
// of them comes at the next.
void give_time_slice_until(int64_t now, int64_t end);
// Finds the multitasker the door runs under; on this host there is none.
void detect_multitasker();
