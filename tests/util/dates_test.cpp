// Date texts, day numbers, and the clock-based texts' formats.
#include "kit/util/dates.h"

#include "kit/platform/dos_clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

// Failure messages show ShortStrings as text.
template <int N>
void PrintTo(const ShortString<N>& s, std::ostream* os) { *os << '"' << s.view() << '"'; }

namespace {

// True when s has digits where fmt has '9' and the same character elsewhere.
bool fits(std::string_view s, std::string_view fmt) {
    // The length check comes first because the loop indexes fmt by positions of s; a shorter fmt
    // would otherwise be read past its end.
    if (s.size() != fmt.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // isdigit is undefined for negative values other than EOF, so a char above 127 has to go
        // through unsigned char.
        if (fmt[i] == '9' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != fmt[i]) return false;
    }
    return true;
}

// Checks neither bounds nor that the characters are digits, so the tests assert the format with
// fits() before calling it. For "02-21-94" at 6 it gives 9 * 10 + 4 = 94.
int two(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

}  // namespace

TEST(DateMmddyy, MovesTheDigitsAroundTheDashes) {
    struct Case { const char* in; const char* want; };
    const Case cases[] = {
        {"940221", "02-21-94"}, {"051231", "12-31-05"}, {"000101", "01-01-00"},
        {"94022199", "02-21-94"},   // characters after the sixth are not used
        {"9402", "02--94"},         // missing characters are left out
        {"", "--"},
    };
    for (const Case& c : cases) EXPECT_EQ(date_mmddyy(c.in), c.want) << c.in;
}

TEST(DayNumber, KnownDayAndDistancesAcrossMonthAndYearEnds) {
    EXPECT_EQ(day_number(2000, 1, 1), 2451545);   // Julian day number of 1 January 2000
    EXPECT_EQ(day_number(2000, 3, 1) - day_number(2000, 2, 28), 2);   // leap year
    EXPECT_EQ(day_number(1900, 3, 1) - day_number(1900, 2, 28), 1);   // century, not leap
    EXPECT_EQ(day_number(1996, 3, 1) - day_number(1996, 2, 28), 2);
    EXPECT_EQ(day_number(1994, 3, 1) - day_number(1994, 2, 28), 1);
    EXPECT_EQ(day_number(2000, 1, 1) - day_number(1999, 12, 31), 1);
    EXPECT_EQ(day_number(1995, 1, 1) - day_number(1994, 1, 1), 365);
    EXPECT_EQ(day_number(1997, 1, 1) - day_number(1996, 1, 1), 366);
    EXPECT_EQ(day_number(2001, 1, 1) - day_number(2000, 1, 1), 366);
    EXPECT_EQ(day_number(1994, 5, 1) - day_number(1994, 4, 30), 1);
}

// The 400 years hold each case of the leap rule: 1900, 2100 and 2200 have no 29 February, 2000 has
// one. Just the steps between days are checked here, since the start value comes from day_number
// itself; the absolute value is pinned by the 1 January 2000 check above.
TEST(DayNumber, ConsecutiveDaysThroughFourCenturies) {
    const int length[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t expected = day_number(1900, 1, 1);
    for (int y = 1900; y < 2300; ++y) {
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        for (int m = 1; m <= 12; ++m) {
            int days = length[m - 1] + (m == 2 && leap ? 1 : 0);
            for (int d = 1; d <= days; ++d) {
                ASSERT_EQ(day_number(y, m, d), expected) << y << "-" << m << "-" << d;
                ++expected;
            }
        }
    }
}

TEST(ClockTexts, TodayInFileAndScreenFormats) {
    // Midnight may pass while the two texts are made, so the clock is read on both sides and each
    // text may match either date.
    DosDate before = dos_get_date();
    ShortString<6> yymmdd = today_yymmdd();
    ShortString<8> screen = today_text();
    DosDate after = dos_get_date();
    ASSERT_TRUE(fits(yymmdd.view(), "999999")) << yymmdd.view();
    ASSERT_TRUE(fits(screen.view(), "99-99-99")) << screen.view();
    for (std::string_view s : {yymmdd.view().substr(0, 6), screen.view()}) {
        bool file_form = s.size() == 6;
        // The file form has year, month and day at 0, 2 and 4; the screen form has the year at 6,
        // the month at 0 and the day at 3.
        int yy = two(s, file_form ? 0 : 6), mm = two(s, file_form ? 2 : 0), dd = two(s, file_form ? 4 : 3);
        bool is_before = yy == (before.year - 1900) % 100 && mm == before.month && dd == before.day;
        bool is_after = yy == (after.year - 1900) % 100 && mm == after.month && dd == after.day;
        EXPECT_TRUE(is_before || is_after) << s;
    }
}

TEST(ClockTexts, TimeOfDayAndMinutes) {
    ShortString<8> t = time_text();
    int16_t minutes = now_minutes();
    ASSERT_TRUE(fits(t.view(), "99:99")) << t.view();
    int hh = two(t.view(), 0), mm = two(t.view(), 3);
    EXPECT_LE(hh, 23);
    EXPECT_LE(mm, 59);
    // The text is read before the minutes, so the minutes can be the later value but not the
    // earlier one. After 23:59 (1439) the next minute is (1439 + 1) % 1440 = 0.
    int from_text = hh * 60 + mm;
    // The minute may turn between the two readings.
    EXPECT_TRUE(minutes == from_text || minutes == (from_text + 1) % 1440) << t.view() << " " << minutes;
    EXPECT_GE(minutes, 0);
    EXPECT_LT(minutes, 1440);
}
