// Date and time texts over the door's clock, and day numbers.
#include "kit/util/dates.h"

#include "kit/platform/dos_clock.h"
#include "kit/util/numbers.h"

ShortString<6> today_yymmdd() {
    DosDate d = dos_get_date();
    ShortString<6> r = two_digits(static_cast<int16_t>(d.year - 1900));
    r += two_digits(d.month);
    r += two_digits(d.day);
    return r;
}

ShortString<8> today_text() {
    DosDate d = dos_get_date();
    ShortString<8> r = two_digits(d.month);
    r += '-';
    r += two_digits(d.day);
    r += '-';
    r += two_digits(static_cast<int16_t>(d.year - 1900));
    return r;
}

ShortString<8> time_text() {
    DosTime t = dos_get_time();
    ShortString<8> r = two_digits(t.hour);
    r += ':';
    r += two_digits(t.minute);
    return r;
}

int16_t now_minutes() {
    DosTime t = dos_get_time();
    return static_cast<int16_t>(t.hour * 60 + t.minute);
}

ShortString<8> date_mmddyy(const ShortString<8>& yymmdd) {
    ShortString<8> r = yymmdd.copy(3, 2);
    r += '-';
    r += yymmdd.copy(5, 2);
    r += '-';
    r += yymmdd.copy(1, 2);
    return r;
}

int32_t day_number(int32_t year, int32_t month, int32_t day) {
    // Collected Algorithms of the ACM no. 199: the year starts in March, so
    // a leap day is the last day of its year. Worked in 64 bits and wrapped to
    // 32 at the end, so an absurd date from a damaged file gives some number
    // rather than an overflow; real dates stay far inside the range.
    int64_t y = year, m = month;
    if (m > 2) {
        m -= 3;
    } else {
        m += 9;
        y -= 1;
    }
    int64_t c = y / 100;
    int64_t ya = y - 100 * c;
    int64_t r = (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day + 1721119;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r)));
}
