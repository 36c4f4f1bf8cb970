// The PC's clock as the door reads it: DOS date and time of day and the BIOS
// tick count. KESCLOCK can start the clock at another moment and run it faster,
// and every reading here follows it.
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

// Today's date (DOS function 2Ah).
DosDate dos_get_date();
// The time of day (DOS function 2Ch).
DosTime dos_get_time();
// Milliseconds since midnight on the door's clock.
uint32_t clock_ms_of_day();
// The BIOS timer tick count: 55 ms ticks since midnight (interrupt 1Ah).
uint32_t bios_tick_count();
