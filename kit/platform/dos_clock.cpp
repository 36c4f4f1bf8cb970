// The door's clock over the host's local time, or over a start moment and a
// speed taken from KESCLOCK.
#include "kit/platform/dos_clock.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>

#include "kit/platform/host_notice.h"

// Derives DOS date, time of day and timer ticks from one millisecond count since 1970, and elapsed
// door time from the monotonic clock. The public readings go through clock_init, directly or by
// way of door_civil_ms, so the first one to run fills clock_state and fixes the base moment. The
// wait functions go the other way, dividing door time by the speed to get host time.
ClockState clock_state;

namespace {

constexpr int64_t MS_PER_DAY = 86400000;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts a leap day at the end of its year; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is
    // 719468, so the result is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date of a day count from 1970-01-01.
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 becomes
    // 145999 and gives year 399; undivided leap days would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

int64_t host_monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Door milliseconds since the clock started.
int64_t door_elapsed_ms() {
    // Nanoseconds are cut to microseconds before the multiplication: at speed 65535 a nanosecond
    // product would overflow 64 bits after about 39 hours. Going straight to milliseconds would
    // make a fast clock move in coarse steps.
    return (host_monotonic_ns() - clock_state.host_base_ns) / 1000 * clock_state.speed / 1000;
}

bool read_digits(const char* s, int count, int* out) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Takes "YYYY-MM-DD HH:MM:SS" with an optional "*N" apart; false when malformed.
bool parse_kesclock(const char* text, int64_t* civil_ms, uint16_t* speed) {
    int y, mo, d, h, mi, s;
    // The checks run left to right and stop at the first mismatch, a terminating NUL included, so
    // a short string is never read past its end.
    if (!read_digits(text, 4, &y) || text[4] != '-' || !read_digits(text + 5, 2, &mo) || text[7] != '-' ||
        !read_digits(text + 8, 2, &d) || text[10] != ' ' || !read_digits(text + 11, 2, &h) || text[13] != ':' ||
        !read_digits(text + 14, 2, &mi) || text[16] != ':' || !read_digits(text + 17, 2, &s))
        return false;
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // DOS keeps dates from 1980 to 2107.
    if (y < 1980 || y > 2107 || mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59) return false;
    // The comparison adds 1 in a leap February: 2024-02-29 passes, 2023-02-29 does not.
    if (d < 1 || d > month_days[mo - 1] + (mo == 2 && leap_year(y))) return false;
    const char* rest = text + 19;
    uint32_t factor = 1;
    if (*rest == '*') {
        ++rest;
        if (*rest < '0' || *rest > '9') return false;
        factor = 0;
        while (*rest >= '0' && *rest <= '9') {
            factor = factor * 10 + static_cast<uint32_t>(*rest - '0');
            // Testing after each digit keeps factor small enough that the next multiplication by
            // 10 cannot wrap.
            if (factor > UINT16_MAX) return false;
            ++rest;
        }
        // The wait functions divide by the speed, so it must not be 0.
        if (factor == 0) return false;
    }
    if (*rest != '\0') return false;
    *civil_ms = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * MS_PER_DAY +
                ((h * 60 + mi) * 60 + s) * 1000LL;
    *speed = static_cast<uint16_t>(factor);
    return true;
}

// Milliseconds since 1970-01-01 00:00 on the door's calendar: the KESCLOCK
// moment plus the elapsed door time, or the host's local wall time.
int64_t door_civil_ms() {
    clock_init();
    if (clock_state.simulated) return clock_state.start_civil_ms + door_elapsed_ms();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    struct tm tm;
    localtime_r(&secs, &tm);
    return days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
               MS_PER_DAY +
           ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000LL + tv.tv_usec / 1000;
}

// Rounds down where plain division rounds toward zero: -1 ms falls on day -1, not day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

void clock_init() {
    if (clock_state.initialised) return;
    clock_state.initialised = true;
    clock_state.simulated = false;
    clock_state.speed = 1;
    // Needed without KESCLOCK too, since clock_door_ms counts from here.
    clock_state.host_base_ns = host_monotonic_ns();
    const char* text = std::getenv("KESCLOCK");
    if (!text || !*text) return;
    int64_t civil_ms;
    uint16_t speed;
    if (!parse_kesclock(text, &civil_ms, &speed)) {
        host_notice("KESCLOCK ignored: \"%s\" is not YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM:SS*N", text);
        return;
    }
    clock_state.simulated = true;
    clock_state.start_civil_ms = civil_ms;
    clock_state.speed = speed;
}

DosDate dos_get_date() {
    const int64_t days = floor_div(door_civil_ms(), MS_PER_DAY);
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    // 1970-01-01 was a Thursday.
    const int64_t weekday = ((days % 7) + 7 + 4) % 7;
    return DosDate{static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d),
                   static_cast<uint8_t>(weekday)};
}

DosTime dos_get_time() {
    // A single reading supplies all four fields, so they cannot straddle a change of second or
    // hour.
    const uint32_t ms = clock_ms_of_day();
    return DosTime{static_cast<uint8_t>(ms / 3600000), static_cast<uint8_t>(ms / 60000 % 60),
                   static_cast<uint8_t>(ms / 1000 % 60), static_cast<uint8_t>(ms / 10 % 100)};
}

uint32_t clock_ms_of_day() {
    // The remainder is negative for moments before 1970, hence the correction below.
    const int64_t ms = door_civil_ms() % MS_PER_DAY;
    return static_cast<uint32_t>(ms < 0 ? ms + MS_PER_DAY : ms);
}

uint32_t bios_tick_count() {
    // The PC's timer ticks 18.2065 times a second.
    return static_cast<uint32_t>(static_cast<uint64_t>(clock_ms_of_day()) * 1821 / 100000);
}

uint32_t clock_door_ms() {
    clock_init();
    return static_cast<uint32_t>(door_elapsed_ms());
}

int clock_host_wait_ms(uint32_t door_ms) {
    clock_init();
    // Rounds up in 64 bits: 100 door ms at speed 60 is (100 + 59) / 60 = 2 host ms.
    const uint64_t host = (static_cast<uint64_t>(door_ms) + clock_state.speed - 1u) / clock_state.speed;
    return host > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(host);
}

int64_t clock_host_wait_ns(uint32_t door_ms) {
    clock_init();
    return (static_cast<int64_t>(door_ms) * 1000000 + clock_state.speed - 1) / clock_state.speed;
}

uint16_t clock_speed_factor() {
    clock_init();
    return clock_state.speed;
}
