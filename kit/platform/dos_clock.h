// The PC's clock as the door reads it: DOS date and time of day and the BIOS
// tick count. KESCLOCK can start the clock at another moment and run it faster,
// and every reading here follows it.
//
//   KESCLOCK=YYYY-MM-DD HH:MM:SS      the clock starts at that moment and runs on
//   KESCLOCK=YYYY-MM-DD HH:MM:SS*60   the same, running 60 times as fast
//
// Without KESCLOCK the date and time are the host's local time and the speed is 1.
// With it, the door's clock is a plain calendar count from the given moment
// (no time-zone or daylight-saving steps), driven by the host's monotonic clock.
#pragma once

#include <cstdint>

struct DosDate {
    uint16_t year;     // full year, 1980 and later
    uint8_t month;     // 1..12
    uint8_t day;       // 1..31
    uint8_t weekday;   // 0 Sunday .. 6 Saturday
};

struct DosTime {
    uint8_t hour;        // 0..23
    uint8_t minute;      // 0..59
    uint8_t second;      // 0..59
    uint8_t hundredths;  // 0..99
};

struct ClockState {
    bool initialised;          // KESCLOCK has been read (clock_init or the first reading)
    bool simulated;            // KESCLOCK set a start moment: the calendar below is in force
    int64_t start_civil_ms;    // the KESCLOCK moment, ms since 1970-01-01 00:00 on the door's calendar
    int64_t host_base_ns;      // host monotonic clock when the door's clock started
    uint16_t speed;            // door milliseconds per host millisecond, 1 and up
};

// The one instance; zeroed when the program loads.
extern ClockState clock_state;

// Reads KESCLOCK and starts the door's clock; later calls do nothing. A
// malformed value is ignored (the host clock is used) with a host notice.
void clock_init();
// Today's date (DOS function 2Ah).
DosDate dos_get_date();
// The time of day (DOS function 2Ch).
DosTime dos_get_time();
// Milliseconds since midnight on the door's clock.
uint32_t clock_ms_of_day();
// The BIOS timer tick count: 55 ms ticks since midnight (interrupt 1Ah).
uint32_t bios_tick_count();
// Milliseconds on the door's clock since it started, never going back (wraps after
// about 49 days); for elapsed times that must not jump with the date.
uint32_t clock_door_ms();
// How many host milliseconds to sleep for a wait of door_ms on the door's clock:
// door_ms divided by the speed factor, rounded up (so at least 1 when door_ms > 0).
int clock_host_wait_ms(uint32_t door_ms);
// The same in host nanoseconds, rounded up: the sleep after which the door's clock has
// moved on by door_ms at least.
int64_t clock_host_wait_ns(uint32_t door_ms);
// How many times faster than the host the door's clock runs (1 without KESCLOCK).
uint16_t clock_speed_factor();
