// Trimming, case, search and replace, padding, record fields, env switches.
#include "kit/util/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Failure messages show ShortStrings as text.
template <int N>
void PrintTo(const ShortString<N>& s, std::ostream* os) { *os << '"' << s.view() << '"'; }

namespace {

// Takes a string_view so that the length travels with the bytes: some Trim cases hold NUL
// characters, at which a plain char pointer would end the text.
ShortString<40> with_bytes(std::string_view s) { return ShortString<40>(s); }

}  // namespace

// span_until passes eight bytes at a time over what cannot stop it, and must still find the
// first stopping byte wherever it lies, also among near misses: bytes just above `below`,
// just beside `also`, and bytes from 80h up, whose high bit the word test looks at.
TEST(SpanUntil, FindsTheFirstStoppingByteAsAByteLoopDoes) {
    struct Set {
        const char* name;
        // In both sets used here each stopping byte is either less than `below` or equal to
        // `also`; a new set must keep to that, or the word test could pass over a stop.
        uint8_t below;
        uint8_t also;
        std::vector<uint8_t> stop_bytes;
        std::vector<uint8_t> near_misses;
    };
    // Some near misses do lie under `below` without being stops: 00h and 19h in the first set,
    // 06h, 09h and 0Ch in the second. For these the two bounds are not enough and the `stops`
    // predicate has to say no.
    const Set sets[] = {
        {"line ends, file end, @", 0x1B, '@', {'\r', '\n', 0x1A, '@'}, {'A', 0x1B, 0x3F, 0x41, 0xC0, 0x80, 0xFF, 0x00, 0x19}},
        {"BEL BS LF CR", 0x0E, 0x07, {7, 8, 10, 13}, {'A', 0x0E, 0x0F, 0x06, 0x09, 0x0C, 0x87, 0x8D, 0xFF}},
    };
    // The fixed seed gives the same byte sequence on every run, so a failing length and round can
    // be reproduced.
    std::mt19937 random(7);
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        auto stops = [&set](uint8_t b) {
            return std::find(set.stop_bytes.begin(), set.stop_bytes.end(), b) != set.stop_bytes.end();
        };
        for (size_t n = 0; n <= 40; ++n) {
            // round % 3 is the number of stopping bytes planted, and two may fall on the same
            // place. The n > 0 test keeps random() % n from dividing by zero.
            for (int round = 0; round < 40; ++round) {
                std::vector<uint8_t> text(n + 1);
                for (uint8_t& b : text) b = set.near_misses[random() % set.near_misses.size()];
                // None, one or two stopping bytes at random places; one more just past the end.
                for (int k = 0; n > 0 && k < round % 3; ++k)
                    text[random() % n] = set.stop_bytes[random() % set.stop_bytes.size()];
                text[n] = set.stop_bytes[0];
                size_t expected = 0;
                while (expected < n && !stops(text[expected])) ++expected;
                ASSERT_EQ(span_until(text.data(), n, set.below, set.also, stops), expected)
                    << "length " << n << ", round " << round;
            }
        }
    }
}

TEST(Trim, RemovesBlanksAndControlCharactersAtOneEnd) {
    struct Case { std::string in, right, left; };
    const Case cases[] = {
        {"  ab c \t\r\n", "  ab c", "ab c \t\r\n"},
        {std::string("ab\0\x1F ", 5), "ab", std::string("ab\0\x1F ", 5)},
        {std::string("\0 \x01x", 4), std::string("\0 \x01x", 4), "x"},
        {"   ", "", ""},
        {"", "", ""},
        {"\xB0x\xB0", "\xB0x\xB0", "\xB0x\xB0"},   // codes above 127 are characters, not blanks
        {"x\x7F", "x\x7F", "x\x7F"},
    };
    for (const Case& c : cases) {
        // Each trim edits its text in place, so each gets its own copy; the other end must come
        // through untouched.
        ShortString<40> r = with_bytes(c.in), l = with_bytes(c.in);
        trim_right(r);
        trim_left(l);
        EXPECT_EQ(std::string(r.view()), c.right);
        EXPECT_EQ(std::string(l.view()), c.left);
    }
}

TEST(UpperCase, OnlyLettersAToZChange) {
    // The characters { ` @ [ sit directly beside the ranges a-z and A-Z, where an off-by-one bound
    // would show; E4h and 82h are letters in some code pages and must stay as they are.
    ShortString<40> s = "abz AZ 09 {`@[ \xE4\x82 mixed.Txt";
    upper_case(s);
    EXPECT_EQ(s, "ABZ AZ 09 {`@[ \xE4\x82 MIXED.TXT");
}

TEST(CharPos, FirstOccurrenceFromOne) {
    ShortString<20> s = "C:\\PCB\\X.DAT";
    EXPECT_EQ(char_pos('\\', s), 3);
    EXPECT_EQ(char_pos('C', s), 1);
    EXPECT_EQ(char_pos('T', s), 12);
    EXPECT_EQ(char_pos('Z', s), 0);
    EXPECT_EQ(char_pos('a', ShortString<5>()), 0);
}

TEST(ReplaceAll, RestartsFromTheStartAtMostTenTimes) {
    struct Case { const char* text; const char* pattern; const char* replacement; const char* want; };
    const Case cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"Hello @USER@, bye @USER@", "@USER@", "JO", "Hello JO, bye JO"},
        {"aaaaaaaaaaaa", "a", "b", "bbbbbbbbbbaa"},      // ten replacements, then stop
        {"x", "x", "xx", "xxxxxxxxxxx"},                 // the search starts over each time
        {"abc", "zz", "y", "abc"},
        {"abc", "", "y", "abc"},                         // an empty pattern is nowhere
        {"abcabc", "abc", "", ""},
        {"aXa", "X", "$X$", "a$$$$$$$$$$X$$$$$$$$$$a"},  // found again inside the replacement
    };
    for (const Case& c : cases) {
        // The longest result here has 23 characters (a, ten $, X, ten $, a), so 255 leaves the
        // replacement limit, not the capacity, to end each case.
        ShortString<255> t = c.text;
        replace_all(t, c.pattern, c.replacement);
        EXPECT_EQ(t, c.want) << c.text << " / " << c.pattern;
    }
}

TEST(ReplaceAll, GrowthIsCutAtTheCapacity) {
    ShortString<8> t = "abcdefgh";
    // Three characters for one make XYZbcdefgh, 10 long; the capacity of 8 drops the final gh.
    replace_all(t, "a", "XYZ");
    EXPECT_EQ(t, "XYZbcdef");
    ShortString<255> big;
    for (int i = 0; i < 250; ++i) big += '.';
    big += '#';
    // 250 dots and ten digits would be 260 characters. The cut at 255 keeps the digits 0 to 4 at
    // positions 251 to 255.
    replace_all(big, "#", "0123456789");
    EXPECT_EQ(big.length(), 255);
    EXPECT_EQ(big.at(255), '4');
}

TEST(PadTo, BlanksThenCutToExactlyTheWidth) {
    std::string seventy(70, 'x');
    seventy[61] = 'E';   // the 62nd character
    ShortString<80> r = pad_to(ShortString<80>(seventy), 62);
    EXPECT_EQ(r.length(), 62);
    EXPECT_EQ(r.at(62), 'E');
    EXPECT_EQ(pad_to("AB", 4), "AB  ");
    EXPECT_EQ(pad_to("AB", 2), "AB");
    EXPECT_EQ(pad_to("AB", 0), "");
    EXPECT_EQ(pad_to("", 3), "   ");
    EXPECT_EQ(pad_to("AB", 200).length(), 80);
    EXPECT_EQ(pad_to("AB", -1), "");
}

TEST(StoreField, BlankPaddedAndCutToTheField) {
    uint8_t rec[9];
    // The field is bytes 2 to 6; the # bytes on both sides must survive, which shows that a store
    // neither starts early nor runs past its width.
    std::memset(rec, '#', sizeof rec);
    store_field(rec + 2, 5, "AB");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 9), "##AB   ##");
    store_field(rec + 2, 5, "ABCDEFGH");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 9), "##ABCDE##");
    store_field(rec + 2, 5, "");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 9), "##     ##");
}

TEST(StoreField, ZeroFilledWithoutTrailingBlanks) {
    uint8_t rec[9];
    std::memset(rec, '#', sizeof rec);
    store_field_zero(rec + 2, 5, "AB \r");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 9), std::string("##AB\0\0\0##", 9));
    // Only the blanks at the end go: the leading and inner ones stay, so four characters are
    // stored and one zero fills the field.
    store_field_zero(rec + 2, 5, " A B    ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 9), std::string("## A B\0##", 9));
    store_field_zero(rec + 2, 5, "ABCDEFGH");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 9), "##ABCDE##");
}

TEST(EnvSwitchOn, OnInAnyCaseOnly) {
    struct Case { const char* value; bool want; };
    const Case cases[] = {{"ON", true}, {"on", true}, {"oN", true}, {"ON ", false}, {" ON", false},
                          {"OFF", false}, {"1", false}, {"", false}, {"ONE", false}};
    for (const Case& c : cases) {
        // The last argument 1 makes setenv replace the value left by the case before.
        setenv("KESTEST_SWITCH", c.value, 1);
        EXPECT_EQ(env_switch_on("KESTEST_SWITCH"), c.want) << '"' << c.value << '"';
    }
    unsetenv("KESTEST_SWITCH");
    EXPECT_FALSE(env_switch_on("KESTEST_SWITCH"));
    EXPECT_FALSE(env_switch_on(""));
}
