// Number texts and Microsoft Binary Format conversions.
#include "kit/util/numbers.h"

namespace {

constexpr int MBF_BIAS = 129;   // exponent byte of 1.0: the binary exponent plus 129

// Decimal digits of an unsigned value, most significant first, into buf
// (at least 20 bytes); returns how many.
int unsigned_digits(uint64_t v, char* buf) {
    char rev[20];
    int n = 0;
    do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
    return n;
}

// Decimal text of a signed 64-bit value into buf (at least 21 bytes); returns
// the length.
int signed_digits(int64_t v, char* buf) {
    if (v >= 0) return unsigned_digits(static_cast<uint64_t>(v), buf);
    buf[0] = '-';
    return 1 + unsigned_digits(0 - static_cast<uint64_t>(v), buf + 1);
}

template <int N>
ShortString<N> decimal(int64_t v) {
    char buf[24];
    int n = signed_digits(v, buf);
    return ShortString<N>(std::string_view(buf, static_cast<size_t>(n)));
}

// Index of the highest set bit of a non-zero value.
int top_bit(uint32_t v) {
    int p = 0;
    while (v >>= 1) ++p;
    return p;
}

}  // namespace

ShortString<8> int_text(int16_t value) { return decimal<8>(value); }

ShortString<8> long_text(int32_t value) { return decimal<8>(value); }

ShortString<11> whole_long_text(int32_t value) { return decimal<11>(value); }

ShortString<8> word_text(uint16_t value) { return decimal<8>(value); }

ShortString<8> hex_word(uint16_t value) {
    static const char HEX[] = "0123456789ABCDEF";
    char buf[4] = {HEX[(value >> 12) & 0xF], HEX[(value >> 8) & 0xF], HEX[(value >> 4) & 0xF], HEX[value & 0xF]};
    return ShortString<8>(std::string_view(buf, 4));
}

ShortString<2> two_digits(int16_t value) {
    int v = value < 0 ? -value : value;
    v %= 100;
    char buf[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    return ShortString<2>(std::string_view(buf, 2));
}

ShortString<128> group_thousands(const ShortString<128>& text) {
    std::string_view s = text.view();
    std::string_view suffix;
    if (!s.empty() && s.back() == 'k') {
        suffix = s.substr(s.size() - 1);
        s.remove_suffix(1);
    }
    // The digits to group: the run of digits that ends the text.
    size_t start = s.size();
    while (start > 0 && s[start - 1] >= '0' && s[start - 1] <= '9') --start;
    ShortString<128> r(s.substr(0, start));
    size_t digits = s.size() - start;
    for (size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) r += ',';
        r += s[start + i];
    }
    r += suffix;
    return r;
}

int32_t digits_value(const ShortString<128>& text) {
    int64_t v = 0;
    for (char c : text.view()) {
        if (c < '0' || c > '9') continue;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return 0;   // too many digits for the number
    }
    return static_cast<int32_t>(v);
}

uint16_t digits_value_word(const ShortString<128>& text) {
    return static_cast<uint16_t>(static_cast<uint32_t>(digits_value(text)) & 0xFFFF);
}

bool bits_set(uint16_t a, uint16_t b) { return (a & b & 0xFF) != 0; }

int32_t mbf_double_value(const uint8_t mbf[8]) {
    int exponent = mbf[7];
    if (exponent == 0) return 0;
    bool negative = (mbf[6] & 0x80) != 0;
    // The top 40 bits of the mantissa with the implied leading 1 put back.
    uint64_t m = (static_cast<uint64_t>(mbf[6] | 0x80) << 32) | (static_cast<uint64_t>(mbf[5]) << 24) |
                 (static_cast<uint64_t>(mbf[4]) << 16) | (static_cast<uint64_t>(mbf[3]) << 8) | mbf[2];
    // value = m * 2^(exponent - bias - 39)
    int shift = exponent - MBF_BIAS - 39;
    uint64_t magnitude;
    if (shift >= 0) {
        magnitude = UINT64_MAX;   // m has 40 bits: at least 2^39, far beyond 32 bits
    } else {
        magnitude = -shift >= 64 ? 0 : m >> -shift;
    }
    // A counter past 2 GB is not a reason to stop the door: hold it at the limit.
    if (negative) return magnitude >= 0x80000000ull ? INT32_MIN : -static_cast<int32_t>(magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

ShortString<8> kbytes_text(const uint8_t mbf[8]) {
    ShortString<8> r = decimal<8>(mbf_double_value(mbf) / 1024);
    r += 'k';
    return r;
}

ShortString<10> mbf_single_text(const uint8_t mbf[4]) {
    int exponent = mbf[3];
    if (exponent == 0) return ShortString<10>("0");
    bool negative = (mbf[2] & 0x80) != 0;
    uint32_t m = (static_cast<uint32_t>(mbf[2] | 0x80) << 16) | (static_cast<uint32_t>(mbf[1]) << 8) | mbf[0];
    // value = m * 2^(exponent - bias - 23)
    int shift = exponent - MBF_BIAS - 23;
    // Decimal digits of the rounded magnitude, least significant first. A single
    // reaches 2^127, 39 digits, so the integer part is built by doubling.
    char digits[48];
    int n = 0;
    if (shift < 0) {
        uint32_t rounded = 0;
        if (-shift <= 25) rounded = (m + (1u << (-shift - 1))) >> -shift;   // halves away from zero
        do {
            digits[n++] = static_cast<char>(rounded % 10);
            rounded /= 10;
        } while (rounded != 0);
    } else {
        for (uint32_t v = m; v != 0; v /= 10) digits[n++] = static_cast<char>(v % 10);
        for (int k = 0; k < shift; ++k) {
            int carry = 0;
            for (int i = 0; i < n; ++i) {
                int d = digits[i] * 2 + carry;
                digits[i] = static_cast<char>(d % 10);
                carry = d / 10;
            }
            if (carry) digits[n++] = static_cast<char>(carry);
        }
    }
    ShortString<10> r;
    if (negative && !(n == 1 && digits[0] == 0)) r += '-';
    for (int i = n - 1; i >= 0; --i) r += static_cast<char>('0' + digits[i]);
    return r;
}

void mbf_double_from(int32_t value, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = 0;
    if (value == 0) return;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    int p = top_bit(magnitude);
    // 56 mantissa bits, the leading 1 at bit 55.
    uint64_t m = static_cast<uint64_t>(magnitude) << (55 - p);
    for (int i = 0; i < 7; ++i) out[i] = static_cast<uint8_t>(m >> (8 * i));
    out[6] = static_cast<uint8_t>((out[6] & 0x7F) | (value < 0 ? 0x80 : 0));
    out[7] = static_cast<uint8_t>(p + MBF_BIAS);
}

void mbf_single_from(int32_t value, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = 0;
    if (value == 0) return;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    int p = top_bit(magnitude);
    // 24 mantissa bits, the leading 1 at bit 23.
    uint64_t m;
    if (p <= 23) {
        m = static_cast<uint64_t>(magnitude) << (23 - p);
    } else {
        int drop = p - 23;
        m = (static_cast<uint64_t>(magnitude) + (1ull << (drop - 1))) >> drop;
        if (m >> 24) {   // rounding carried into a new top bit
            m >>= 1;
            ++p;
        }
    }
    out[0] = static_cast<uint8_t>(m);
    out[1] = static_cast<uint8_t>(m >> 8);
    out[2] = static_cast<uint8_t>(((m >> 16) & 0x7F) | (value < 0 ? 0x80 : 0));
    out[3] = static_cast<uint8_t>(p + MBF_BIAS);
}
