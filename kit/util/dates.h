// Date and time texts, minutes of the day and day numbers.
// Formats are the BBS's: YYMMDD in files, MM-DD-YY on screen, HH:MM for times.
// Readings come from the door's clock (kit/platform/dos_clock.h). No state;
// nothing here allocates.
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

// Today as YYMMDD, the year taken as year - 1900 in two digits.
ShortString<6> today_yymmdd();
// Today as MM-DD-YY.
ShortString<8> today_text();
// The current time of day as HH:MM (24-hour).
ShortString<8> time_text();
// Minutes since midnight: hours * 60 + minutes.
int16_t now_minutes();
// A YYMMDD text (at most 8 characters) as MM-DD-YY: characters 3-4, "-",
// characters 5-6, "-", characters 1-2; missing characters are left out.
ShortString<8> date_mmddyy(const ShortString<8>& yymmdd);
// The Julian day number of a date (full year, month 1-12, day), in 32-bit
// arithmetic; differences between two dates are days apart.
int32_t day_number(int32_t year, int32_t month, int32_t day);
