// Number texts, digit extraction and Microsoft Binary Format numbers.
// The MBF numbers are the byte counters of PCBoard's USERS file and the
// single-precision message value. No state; nothing here allocates.
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

// --- Decimal and hexadecimal texts ---

// The value in decimal, a minus sign when negative, no fill characters.
ShortString<8> int_text(int16_t value);
// The value in decimal; a text longer than 8 characters keeps its first 8.
ShortString<8> long_text(int32_t value);
// The value in decimal with every digit and the sign (up to 11 characters),
// for numbers that must come out whole, such as a descriptor named by a drop file.
ShortString<11> whole_long_text(int32_t value);
// The value in decimal.
ShortString<8> word_text(uint16_t value);
// Exactly four upper-case hexadecimal digits.
ShortString<8> hex_word(uint16_t value);
// The tens and units digits of the value's last two decimal places (7 gives
// "07", 105 gives "05"); a negative value gives the digits of its magnitude.
ShortString<2> two_digits(int16_t value);
// The text with "," between groups of three digits counted from the right of
// its final run of digits; a final "k" stays outside the grouping
// ("12345k" gives "12,345k"). Texts without a final digit run come back as
// they are, and a leading sign never gets a comma after it. Cut at 128.
ShortString<128> group_thousands(const ShortString<128>& text);
// Every decimal digit of the text, wherever it stands, read as one number;
// 0 when there are no digits or the number does not fit in 32 bits signed.
int32_t digits_value(const ShortString<128>& text);
// The low 16 bits of digits_value.
uint16_t digits_value_word(const ShortString<128>& text);
// True when the low 8 bits of a AND b are not all 0.
bool bits_set(uint16_t a, uint16_t b);

// --- Microsoft Binary Format ---
// Exponent byte last (bias 129, 0 means zero), mantissa before it least
// significant byte first, its leading 1 implied and its place taken by the
// sign bit (bit 7 of the byte just below the exponent).

// An 8-byte MBF number as a whole number, truncated towards zero. Only the top
// 40 mantissa bits (bytes 2 to 6) count; bytes 0 and 1 are ignored. Values
// beyond the 32-bit range give INT32_MAX or INT32_MIN.
int32_t mbf_double_value(const uint8_t mbf[8]);
// An 8-byte MBF byte count in K: mbf_double_value divided by 1024 (truncated),
// in decimal, followed by "k"; cut at 8 characters.
ShortString<8> kbytes_text(const uint8_t mbf[8]);
// A 4-byte MBF number rounded to the nearest whole number (halves away from
// zero), in decimal; a text longer than 10 characters keeps its first 10.
ShortString<10> mbf_single_text(const uint8_t mbf[4]);
// Writes value as an 8-byte MBF number into out; exact for every 32-bit value.
void mbf_double_from(int32_t value, uint8_t out[8]);
// Writes value as a 4-byte MBF number into out; exact up to 2^24 in magnitude,
// rounded to the nearest representable value (halves away from zero) above.
void mbf_single_from(int32_t value, uint8_t out[4]);
