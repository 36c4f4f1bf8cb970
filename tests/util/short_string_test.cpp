// ShortString: capacity cuts, 1-based positions, edits.
#include "kit/util/short_string.h"

#include <gtest/gtest.h>

#include <utility>

TEST(ShortString, AssignAndAppendCutAtCapacity) {
    ShortString<5> s = "abcdefgh";
    EXPECT_EQ(s, "abcde");
    s = "ab";
    s += "cdefg";
    EXPECT_EQ(s, "abcde");
    s += 'x';
    EXPECT_EQ(s.length(), 5);
    // Copying to a smaller capacity cuts as well, with no error.
    ShortString<3> t = s;
    EXPECT_EQ(t, "abc");
}

// Since positions start at 1, find can use 0 for not found, and at gives '\0' for 0 and past the
// end. copy takes what is there: 99 characters of "hello" from 4 are "lo".
TEST(ShortString, PositionsCountFromOne) {
    ShortString<10> s = "hello";
    EXPECT_EQ(s.at(1), 'h');
    EXPECT_EQ(s.at(5), 'o');
    EXPECT_EQ(s.at(0), '\0');
    EXPECT_EQ(s.at(6), '\0');
    EXPECT_EQ(s.find("ll"), 3);
    EXPECT_EQ(s.find("x"), 0);
    EXPECT_EQ(s.copy(2, 3), "ell");
    EXPECT_EQ(s.copy(4, 99), "lo");
    EXPECT_EQ(s.copy(6, 1), "");
}

TEST(ShortString, EraseAndInsert) {
    ShortString<8> s = "abcdef";
    s.erase(2, 2);
    EXPECT_EQ(s, "adef");
    s.erase(3, 100);
    EXPECT_EQ(s, "ad");
    s.insert(2, "XYZ");
    EXPECT_EQ(s, "aXYZd");
    // 4 + 5 = 9 characters, so the "d" at the end falls off.
    s.insert(1, "1234");   // cut at the capacity of 8
    EXPECT_EQ(s, "1234aXYZ");
    s.insert(9, "!");      // already full: nothing fits
    EXPECT_EQ(s, "1234aXYZ");
}

// A position outside the text's room stops the program instead of reaching the bytes
// beside it; every position within the room, also past the length, is usable.
TEST(ShortStringDeathTest, PositionOutsideTheRoomStops) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are left out of this build (the sanitizer build runs this test)";
#endif
    ShortString<4> s = "ab";
    s[4] = 'd';
    EXPECT_EQ(std::as_const(s)[4], 'd');
    for (int pos : {0, -1, 5, 300}) {
        EXPECT_DEATH(s[pos] = 'x', "outside the text's room") << pos;
        EXPECT_DEATH((void)std::as_const(s)[pos], "outside the text's room") << pos;
    }
}
