// The door's clock: KESCLOCK start moments, speed, midnight and month ends.
#include "kit/platform/dos_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <string>

namespace {

// Starts the door's clock afresh from the given KESCLOCK value (nullptr: unset).
void start_clock(const char* kesclock) {
    if (kesclock)
        setenv("KESCLOCK", kesclock, 1);
    else
        unsetenv("KESCLOCK");
    clock_state = ClockState{};
    clock_init();
}

void sleep_host_ms(int ms) { poll(nullptr, 0, ms); }

// Waits on the host until the door's ms of day goes below `before`: the day turned.
bool wait_for_midnight(uint32_t before) {
    for (int i = 0; i < 2000; ++i) {
        if (clock_ms_of_day() < before) return true;
        sleep_host_ms(1);
    }
    return false;
}

}  // namespace

TEST(DosClock, StartsAtTheGivenMomentAndRunsOn) {
    start_clock("2030-06-15 12:34:56");
    DosDate d = dos_get_date();
    EXPECT_EQ(d.year, 2030);
    EXPECT_EQ(d.month, 6);
    EXPECT_EQ(d.day, 15);
    EXPECT_EQ(d.weekday, 6);  // a Saturday
    DosTime t = dos_get_time();
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 34);
    EXPECT_EQ(t.second, 56);
    EXPECT_EQ(clock_speed_factor(), 1);
    uint32_t ms = clock_ms_of_day();
    EXPECT_GE(ms, (12 * 3600 + 34 * 60 + 56) * 1000u);
    EXPECT_EQ(bios_tick_count(), static_cast<uint32_t>(static_cast<uint64_t>(ms) * 1821 / 100000));
    sleep_host_ms(5);
    EXPECT_GE(clock_ms_of_day(), ms + 5);
}

struct DayTurn {
    const char* start;         // KESCLOCK value, just before midnight and running fast
    uint16_t year_before, year_after;
    uint8_t month_before, day_before, weekday_before;
    uint8_t month_after, day_after, weekday_after;
};

TEST(DosClock, CrossesMidnightIntoTheNextDay) {
    const DayTurn cases[] = {
        {"1999-12-31 23:59:58*1000", 1999, 2000, 12, 31, 5, 1, 1, 6},   // new year, new century
        {"2024-02-28 23:59:59*1000", 2024, 2024, 2, 28, 3, 2, 29, 4},   // leap day
        {"2023-02-28 23:59:59*1000", 2023, 2023, 2, 28, 2, 3, 1, 3},    // no leap day
        {"2000-02-28 23:59:59*1000", 2000, 2000, 2, 28, 1, 2, 29, 2},   // 400-year leap day
        {"2030-04-30 23:59:59*1000", 2030, 2030, 4, 30, 2, 5, 1, 3},    // 30-day month
    };
    for (const DayTurn& c : cases) {
        SCOPED_TRACE(c.start);
        start_clock(c.start);
        DosDate d = dos_get_date();
        EXPECT_EQ(d.year, c.year_before);
        EXPECT_EQ(d.month, c.month_before);
        EXPECT_EQ(d.day, c.day_before);
        EXPECT_EQ(d.weekday, c.weekday_before);
        uint32_t before = clock_ms_of_day();
        EXPECT_GE(before, 86398000u);
        ASSERT_TRUE(wait_for_midnight(before));
        EXPECT_LT(clock_ms_of_day(), 86400000u);
        EXPECT_LT(bios_tick_count(), 1000u);
        d = dos_get_date();
        EXPECT_EQ(d.year, c.year_after);
        EXPECT_EQ(d.month, c.month_after);
        EXPECT_EQ(d.day, c.day_after);
        EXPECT_EQ(d.weekday, c.weekday_after);
        EXPECT_EQ(dos_get_time().hour, 0);
    }
}

TEST(DosClock, SpeedFactorScalesElapsedTimeAndHostWaits) {
    start_clock("2024-01-01 08:00:00*60");
    EXPECT_EQ(clock_speed_factor(), 60);
    EXPECT_EQ(clock_host_wait_ms(0), 0);
    EXPECT_EQ(clock_host_wait_ms(1), 1);     // never rounds a real wait down to none
    EXPECT_EQ(clock_host_wait_ms(60), 1);
    EXPECT_EQ(clock_host_wait_ms(61), 2);
    EXPECT_EQ(clock_host_wait_ms(600), 10);
    EXPECT_EQ(clock_host_wait_ms(UINT32_MAX), static_cast<int>((UINT32_MAX + 59ull) / 60));
    EXPECT_EQ(clock_host_wait_ns(0), 0);
    EXPECT_EQ(clock_host_wait_ns(1), 16667);         // rounded up: the door's clock has moved on by then
    EXPECT_EQ(clock_host_wait_ns(60), 1000000);
    EXPECT_EQ(clock_host_wait_ns(30000), 500000000);
    EXPECT_EQ(clock_host_wait_ns(UINT32_MAX), (static_cast<int64_t>(UINT32_MAX) * 1000000 + 59) / 60);
    uint32_t door_start = clock_door_ms();
    uint32_t day_start = clock_ms_of_day();
    sleep_host_ms(20);
    // 20 host ms are at least 1200 door ms, on both the elapsed and the wall clock.
    EXPECT_GE(clock_door_ms() - door_start, 1200u);
    EXPECT_GE(clock_ms_of_day() - day_start, 1200u);
}

TEST(DosClock, HostClockWithoutKesclock) {
    start_clock(nullptr);
    EXPECT_EQ(clock_speed_factor(), 1);
    EXPECT_EQ(clock_host_wait_ms(250), 250);
    EXPECT_EQ(clock_host_wait_ns(250), 250000000);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    DosDate d = dos_get_date();
    EXPECT_EQ(d.year, tm.tm_year + 1900);
    EXPECT_EQ(d.weekday, tm.tm_wday);
    uint32_t a = clock_door_ms();
    sleep_host_ms(3);
    EXPECT_GE(clock_door_ms() - a, 3u);
}

TEST(DosClock, MalformedKesclockIsIgnoredWithOneLine) {
    const char* bad[] = {
        "2024-13-01 00:00:00", "2023-02-29 00:00:00", "2024-04-31 00:00:00", "2024-01-01 24:00:00",
        "2024-01-01 12:60:00", "2024-01-01 12:00",    "2024-01-01 12:00:00*0", "2024-01-01 12:00:00*",
        "2024-01-01 12:00:00x", "2024-01-01T12:00:00", "1979-12-31 23:59:59", "2024-01-01 12:00:00*70000",
        "tomorrow",
    };
    for (const char* value : bad) {
        SCOPED_TRACE(value);
        testing::internal::CaptureStderr();
        start_clock(value);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("KESCLOCK"), std::string::npos);
        EXPECT_EQ(err.find('\n'), err.size() - 1);   // exactly one line
        EXPECT_FALSE(clock_state.simulated);
        EXPECT_EQ(clock_speed_factor(), 1);
    }
}

TEST(DosClock, ReadsKesclockOnceLazily) {
    setenv("KESCLOCK", "2040-01-02 03:04:05", 1);
    clock_state = ClockState{};
    EXPECT_EQ(dos_get_date().year, 2040);   // the first reading starts the clock
    setenv("KESCLOCK", "2050-01-01 00:00:00*5", 1);
    clock_init();                            // already running: the new value is not taken
    EXPECT_EQ(dos_get_date().year, 2040);
    EXPECT_EQ(clock_speed_factor(), 1);
}
