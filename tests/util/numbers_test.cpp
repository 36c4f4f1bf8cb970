// Number texts, digit extraction and Microsoft Binary Format conversions.
// MBF bytes are worked out by hand: exponent byte = binary exponent + 129, the
// mantissa below it least significant byte first, its leading 1 replaced by
// the sign bit.
#include "kit/util/numbers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

using Single = std::array<uint8_t, 4>;
using Double = std::array<uint8_t, 8>;

// Copies the characters out of the view. The calls below take a view of a temporary, which lives
// only until the end of the full expression.
std::string text(std::string_view v) { return std::string(v); }

}  // namespace

// Failure messages show ShortStrings as text.
template <int N>
void PrintTo(const ShortString<N>& s, std::ostream* os) { *os << '"' << s.view() << '"'; }

// The limits of each type and each length: long_text keeps 8 characters, so 12345678 just fits,
// while whole_long_text has room for all 11 of "-2147483648".
TEST(DecimalTexts, SignedUnsignedAndCut) {
    EXPECT_EQ(text(int_text(0).view()), "0");
    EXPECT_EQ(text(int_text(-32768).view()), "-32768");
    EXPECT_EQ(text(int_text(32767).view()), "32767");
    EXPECT_EQ(text(int_text(-5).view()), "-5");
    EXPECT_EQ(text(word_text(65535).view()), "65535");
    EXPECT_EQ(text(word_text(0).view()), "0");
    EXPECT_EQ(text(long_text(12345678).view()), "12345678");
    EXPECT_EQ(text(long_text(123456789).view()), "12345678");     // first 8 characters
    EXPECT_EQ(text(long_text(INT32_MIN).view()), "-2147483");     // "-2147483648" cut
    EXPECT_EQ(text(long_text(-1).view()), "-1");
    EXPECT_EQ(text(whole_long_text(123456789).view()), "123456789");
    EXPECT_EQ(text(whole_long_text(INT32_MIN).view()), "-2147483648");
    EXPECT_EQ(text(whole_long_text(INT32_MAX).view()), "2147483647");
}

TEST(DecimalTexts, HexWordIsFourUpperCaseDigits) {
    EXPECT_EQ(hex_word(0), "0000");
    EXPECT_EQ(hex_word(0x000A), "000A");
    EXPECT_EQ(hex_word(0xBEEF), "BEEF");
    EXPECT_EQ(hex_word(0x3F8), "03F8");
}

// The value modulo 100 without its sign, padded with a zero: 1999 gives 99, 100 gives 00 and -7
// gives 07.
TEST(DecimalTexts, TwoDigitsAreTheLastTwoDecimalPlaces) {
    struct Case { int16_t v; const char* want; };
    const Case cases[] = {{7, "07"}, {94, "94"}, {100, "00"}, {2005 - 1900, "05"}, {0, "00"},
                          {1999, "99"}, {-7, "07"}};
    for (const Case& c : cases) EXPECT_EQ(two_digits(c.v), c.want) << c.v;
}

// Only digits are grouped. A closing k is not counted, so 123k stays and 12345k becomes 12,345k,
// and a minus sign never gets a comma after it. Texts without digits pass unchanged.
TEST(GroupThousands, CommasBetweenGroupsFromTheRight) {
    struct Case { const char* in; const char* want; };
    const Case cases[] = {
        {"999", "999"},          {"1000", "1,000"},       {"123k", "123k"},
        {"1234567", "1,234,567"}, {"12345k", "12,345k"},  {"100000", "100,000"},
        {"", ""},                {"k", "k"},              {"0", "0"},
        {"-123", "-123"},        {"-1234", "-1,234"},     {"Unlimited", "Unlimited"},
    };
    for (const Case& c : cases) EXPECT_EQ(group_thousands(c.in), c.want) << c.in;
}

// 120 digits make 40 groups and need 39 commas, 159 characters in all. The text is cut to the 128
// the string holds, without running past its end.
TEST(GroupThousands, ResultCutAtCapacity) {
    std::string digits(120, '9');
    ShortString<128> r = group_thousands(ShortString<128>(digits));
    EXPECT_EQ(r.length(), 128);
    EXPECT_EQ(r.at(1), '9');
}

// Everything but digits is skipped, even a minus sign, so 1:30 reads as 130 and -5 as 5. A number
// above INT32_MAX gives 0, neither wrapped nor held at the limit. Leading zeros do not count
// towards that.
TEST(DigitsValue, DigitsAnywhereReadAsOneNumber) {
    struct Case { const char* in; int32_t want; };
    const Case cases[] = {
        {"A1B2", 12},   {"--", 0},   {"", 0},  {"12 345", 12345}, {"-5", 5},
        {"2147483647", INT32_MAX},   {"2147483648", 0},  {"99999999999", 0},
        {"00000000000042", 42},      {"1:30", 130},
    };
    for (const Case& c : cases) EXPECT_EQ(digits_value(c.in), c.want) << c.in;
}

// The number is read in full and then reduced, so 70000 gives 4464. Beyond 65535 a large number
// can come out small, and 65536 looks like no digits at all.
TEST(DigitsValue, WordVariantKeepsTheLow16Bits) {
    EXPECT_EQ(digits_value_word("65535"), 65535);
    EXPECT_EQ(digits_value_word("65536"), 0);
    EXPECT_EQ(digits_value_word("70000"), 70000 - 65536);
    EXPECT_EQ(digits_value_word("x"), 0);
}

// 0x0100 and 0x0100 share a bit, but it lies in the high byte and the answer is false. A flag
// above 0x80 cannot be tested with this function.
TEST(BitsSet, OnlyTheLowByteOfTheAndCounts) {
    EXPECT_TRUE(bits_set(0x01, 0x03));
    EXPECT_TRUE(bits_set(0xFF10, 0x0010));
    EXPECT_FALSE(bits_set(0x0100, 0x0100));
    EXPECT_FALSE(bits_set(0x0F, 0xF0));
    EXPECT_FALSE(bits_set(0, 0xFFFF));
}

// Encoder and decoder tests share these pairs, so each direction is checked against fixed bytes
// and not just against the other.
struct DoubleCase {
    Double bytes;
    int32_t value;
};

// Values whose bytes the encoder must produce and the decoder must read back.
const DoubleCase EXACT_DOUBLES[] = {
    {{0, 0, 0, 0, 0, 0, 0x00, 0x81}, 1},
    {{0, 0, 0, 0, 0, 0, 0x80, 0x81}, -1},
    {{0, 0, 0, 0, 0, 0, 0x00, 0x8B}, 1024},
    {{0, 0, 0, 0, 0, 0, 0x7A, 0x8A}, 1000},
    {{0, 0, 0, 0, 0, 0xC0, 0x7F, 0x8A}, 1023},
    {{0, 0, 0, 0xA0, 0xA2, 0x79, 0x6B, 0x9B}, 123456789},
    {{0, 0, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0x9F}, INT32_MAX},
    {{0, 0, 0, 0, 0, 0, 0x80, 0xA0}, INT32_MIN},
    {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
};

// For example 1000 = 1.953125 * 2^9: the exponent byte is 9 + 129 = 0x8A, and 1.953125 * 128 =
// 0xFA loses its leading bit to become 0x7A. INT32_MIN matters because its magnitude does not fit
// an int32_t.
TEST(MbfDouble, EncodesExactBytes) {
    for (const DoubleCase& c : EXACT_DOUBLES) {
        uint8_t out[8];
        mbf_double_from(c.value, out);
        EXPECT_EQ(Double({out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]}), c.bytes) << c.value;
    }
}

TEST(MbfDouble, DecodesWholeNumbersTruncatedTowardsZero) {
    for (const DoubleCase& c : EXACT_DOUBLES) EXPECT_EQ(mbf_double_value(c.bytes.data()), c.value) << c.value;
    // Fractions are dropped, not rounded down: 2.75 is 1.375 * 2, bytes 0x30 and 0x82, and its
    // negative gives -2, not -3.
    struct Case { Double bytes; int32_t want; };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0x30, 0x82}, 2},                   // 2.75
        {{0, 0, 0, 0, 0, 0, 0xB0, 0x82}, -2},                  // -2.75
        {{0, 0, 0, 0, 0, 0, 0x00, 0x80}, 0},                   // 0.5
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x80}, 0}, // just below 1
        {{0x12, 0x34, 0, 0, 0, 0, 0x40, 0x82}, 3},             // 3, low bytes carry nothing whole
        {{1, 2, 3, 4, 5, 6, 7, 0}, 0},                         // exponent 0 is zero, whatever the mantissa
    };
    for (const Case& c : cases) EXPECT_EQ(mbf_double_value(c.bytes.data()), c.want);
}

// 2^31 differs from INT32_MIN in the table above only by its clear sign bit, and is the first
// positive value that no longer fits. Larger ones stop at the limit of their sign instead of
// wrapping.
TEST(MbfDouble, ValuesBeyond32BitsHoldAtTheLimit) {
    const Double two_to_31 = {0, 0, 0, 0, 0, 0, 0x00, 0xA0};
    const Double two_to_40 = {0, 0, 0, 0, 0, 0, 0x00, 0xA9};
    const Double minus_two_to_32 = {0, 0, 0, 0, 0, 0, 0x80, 0xA1};
    const Double huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF};
    EXPECT_EQ(mbf_double_value(two_to_31.data()), INT32_MAX);
    EXPECT_EQ(mbf_double_value(two_to_40.data()), INT32_MAX);
    EXPECT_EQ(mbf_double_value(huge.data()), INT32_MAX);
    EXPECT_EQ(mbf_double_value(minus_two_to_32.data()), INT32_MIN);
}

TEST(MbfDouble, RoundTripsEvery32BitValueShape) {
    const int32_t values[] = {1, 2, 3, 7, 255, 256, 65535, 65536, 1 << 20, (1 << 24) + 1, 987654321,
                              INT32_MAX - 1, INT32_MIN + 1, -1000, -65537};
    for (int32_t v : values) {
        uint8_t b[8];
        mbf_double_from(v, b);
        EXPECT_EQ(mbf_double_value(b), v);
    }
    // Bit patterns at every position, both signs.
    for (uint32_t pattern : {1u, 3u, 0x2Bu, 0xFFFFFFu, 0x7FFFFFFFu}) {
        for (int shift = 0; shift < 31; ++shift) {
            // Shifting unsigned drops high bits without undefined behaviour. The mask keeps v from
            // going negative, so -v cannot overflow.
            int32_t v = static_cast<int32_t>((pattern << shift) & 0x7FFFFFFFu);
            for (int32_t w : {v, -v}) {
                uint8_t b[8];
                mbf_double_from(w, b);
                // Fatal, so a broken conversion stops at the first bad value and does not report
                // up to 310 of them.
                ASSERT_EQ(mbf_double_value(b), w);
            }
        }
    }
}

// Bytes are converted to a whole number first and then divided by 1024, rounding down: 2047 gives
// 1k. The 32-bit limit carries through, so 2^40 shows as 2147483647 / 1024 = 2097151k.
TEST(KbytesText, ByteCountInWholeK) {
    struct Case { Double bytes; const char* want; };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0x00, 0x8B}, "1k"},                // 1024
        {{0, 0, 0, 0, 0, 0xC0, 0x7F, 0x8A}, "0k"},             // 1023
        {{0, 0, 0, 0, 0, 0xE0, 0x7F, 0x8B}, "1k"},             // 2047
        {{0, 0, 0, 0, 0, 0, 0x00, 0x95}, "1024k"},             // 2^20
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0k"},
        {{0, 0, 0, 0, 0, 0, 0x00, 0xA9}, "2097151k"},          // held at INT32_MAX
    };
    for (const Case& c : cases) EXPECT_EQ(kbytes_text(c.bytes.data()), c.want) << c.want;
}

struct SingleCase {
    Single bytes;
    const char* text;
};

// Unlike the 8-byte decoder, which truncates, this one rounds: 0.5 gives 1 and -2.5 gives -3. The
// text holds at most 10 characters, so a larger number shows only its leading digits.
TEST(MbfSingle, NearestWholeNumberHalvesAwayFromZero) {
    const SingleCase cases[] = {
        {{0, 0, 0x00, 0x81}, "1"},          {{0, 0, 0x80, 0x81}, "-1"},
        {{0, 0, 0x00, 0x80}, "1"},          // 0.5
        {{0, 0, 0x00, 0x7F}, "0"},          // 0.25
        {{0, 0, 0x80, 0x7F}, "0"},          // -0.25: no minus sign on zero
        {{0, 0, 0x40, 0x81}, "2"},          // 1.5
        {{0, 0, 0x20, 0x82}, "3"},          // 2.5
        {{0, 0, 0xA0, 0x82}, "-3"},         // -2.5
        {{0, 0, 0x48, 0x87}, "100"},
        {{0, 0, 0x7A, 0x8A}, "1000"},
        {{0x38, 0xB4, 0x16, 0x95}, "1234567"},
        {{0x12, 0x34, 0x56, 0x00}, "0"},    // exponent 0 is zero
        {{0, 0, 0x00, 0x01}, "0"},          // far below one
        {{0, 0, 0x00, 0xA9}, "1099511627"}, // 2^40 = 1099511627776, cut to 10 characters
        {{0, 0, 0x00, 0xA0}, "2147483648"}, // 2^31
    };
    for (const SingleCase& c : cases) EXPECT_EQ(mbf_single_text(c.bytes.data()), c.text) << c.text;
}

TEST(MbfSingle, LargestExponentStillGivesDigits) {
    // No built-in integer of 64 bits can hold this value, so the digits must come from another way
    // of computing than a plain integer cast.
    const Single top = {0xFF, 0xFF, 0x7F, 0xFF};   // just under 2^127, 39 digits
    EXPECT_EQ(mbf_single_text(top.data()), "1701411733");   // 1.7014117e38
}

// A single has 24 mantissa bits, so larger values may round. INT32_MAX fills them with ones, and
// rounding carries into the exponent: 0x9F becomes 0xA0 with an empty mantissa.
TEST(MbfSingle, EncodesExactBytes) {
    const struct { int32_t v; Single bytes; } cases[] = {
        {1, {0, 0, 0x00, 0x81}},       {-1, {0, 0, 0x80, 0x81}},   {100, {0, 0, 0x48, 0x87}},
        {1000, {0, 0, 0x7A, 0x8A}},    {1234567, {0x38, 0xB4, 0x16, 0x95}},
        {0, {0, 0, 0, 0}},
        {16777217, {0x01, 0x00, 0x00, 0x99}},   // 2^24 + 1 rounds up to 2^24 + 2
        {INT32_MAX, {0x00, 0x00, 0x00, 0xA0}},  // rounds up into 2^31
    };
    for (const auto& c : cases) {
        uint8_t out[4];
        mbf_single_from(c.v, out);
        EXPECT_EQ(Single({out[0], out[1], out[2], out[3]}), c.bytes) << c.v;
    }
}

// Up to 2^24 every whole number is exact, and the longest text, -16777216, has 9 characters and is
// not cut.
TEST(MbfSingle, RoundTripsExactlyUpTo24Bits) {
    const int32_t values[] = {1, 2, 3, 99, 255, 256, 4095, 65535, -65536, (1 << 24) - 1, 1 << 24, -(1 << 24),
                              12345, -7};
    for (int32_t v : values) {
        uint8_t b[4];
        mbf_single_from(v, b);
        EXPECT_EQ(text(mbf_single_text(b).view()), std::to_string(v));
    }
    // One past the exact range: 2^24 + 1 lies halfway between two singles and comes back one
    // higher, so larger values may change when stored.
    uint8_t b[4];
    mbf_single_from(16777217, b);
    EXPECT_EQ(mbf_single_text(b), "16777218");
}
