// Small text operations: trim, case, search, replace, pad, fields, switches.
// The fields are the blank-padded ones of the BBS's records; the switches are
// on/off environment variables. No state; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kit/util/short_string.h"

// The bytes of text (n of them) before the first for which stops(byte) is true; n when
// none is. Every byte stops may be true for is below `below` (at most 80h) or equal to
// `also`: eight bytes at a time that hold no such byte are passed over at once, as the
// display and screen paths look for the next byte with a meaning in every text they show.
template <typename Stops>
inline size_t span_until(const uint8_t* text, size_t n, uint8_t below, uint8_t also, Stops stops) {
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t HIGHS = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, sizeof w);
        const uint64_t x = w ^ (ONES * also);
        // Set high bits where a byte is below `below`, or equal to `also` (exact as to whether any is).
        if (((((w - ONES * below) & ~w) | ((x - ONES) & ~x)) & HIGHS) == 0) continue;
        for (size_t j = 0; j < 8; ++j)
            if (stops(text[i + j])) return i + j;
    }
    for (; i < n; ++i)
        if (stops(text[i])) return i;
    return n;
}

// Removes trailing characters with codes 0 to 32 (blanks and control characters).
template <int N>
void trim_right(ShortString<N>& text);
// Removes leading characters with codes 0 to 32.
template <int N>
void trim_left(ShortString<N>& text);
// Converts a to z to A to Z; every other character stays as it is.
template <int N>
void upper_case(ShortString<N>& text);
// Position (from 1) of the first c in text, 0 when there is none.
template <int N>
int16_t char_pos(char c, const ShortString<N>& text);
// Replaces the first occurrence of pattern, then searches again from the start,
// at most 10 replacements in all; the text is cut at its capacity. An empty
// pattern replaces nothing.
template <int N>
void replace_all(ShortString<N>& text, const ShortString<128>& pattern, const ShortString<128>& replacement);
// The text followed by blanks, cut to exactly width characters (width 0 to 80;
// values outside are held to that range).
ShortString<80> pad_to(const ShortString<80>& text, int width);
// True when the environment variable's value, cut to 20 characters and
// upper-cased, is "ON"; false when it is unset.
bool env_switch_on(const ShortString<20>& name);
// Fills the n-byte field with blanks, then copies the first n characters of text into it.
void store_field(uint8_t* field, size_t n, const ShortString<128>& text);
// Fills the n-byte field with zero bytes, then copies into it the first n
// characters of text without its trailing characters of codes 0 to 32.
void store_field_zero(uint8_t* field, size_t n, const ShortString<128>& text);

// --- The work behind the templates, on a text's characters and length ---
namespace text_detail {
// Length of s[0..len) without its trailing characters of codes 0 to 32.
int trimmed_right_length(const char* s, int len);
// How many leading characters of s[0..len) have codes 0 to 32.
int leading_blank_count(const char* s, int len);
// Converts a to z in s[0..len) to upper case.
void upper_chars(char* s, int len);
}  // namespace text_detail

template <int N>
void trim_right(ShortString<N>& text) {
    text.set_length(text_detail::trimmed_right_length(text.data(), text.length()));
}

template <int N>
void trim_left(ShortString<N>& text) {
    text.erase(1, text_detail::leading_blank_count(text.data(), text.length()));
}

template <int N>
void upper_case(ShortString<N>& text) {
    text_detail::upper_chars(text.data(), text.length());
}

template <int N>
int16_t char_pos(char c, const ShortString<N>& text) {
    return static_cast<int16_t>(text.find(std::string_view(&c, 1)));
}

template <int N>
void replace_all(ShortString<N>& text, const ShortString<128>& pattern, const ShortString<128>& replacement) {
    if (pattern.empty()) return;
    for (int done = 0; done < 10; ++done) {
        int pos = text.find(pattern.view());
        if (pos == 0) return;
        text.erase(pos, pattern.length());
        text.insert(pos, replacement.view());
    }
}
