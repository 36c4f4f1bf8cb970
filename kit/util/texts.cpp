// Small text operations on ShortStrings and record fields.
#include "kit/util/texts.h"

#include <cstring>

#include "kit/platform/program_context.h"

namespace text_detail {

// The cast to unsigned matters where char is signed: characters from 128 up would otherwise be
// negative and be trimmed as blanks.
int trimmed_right_length(const char* s, int len) {
    while (len > 0 && static_cast<uint8_t>(s[len - 1]) <= 32) --len;
    return len;
}

// An all-blank text gives len, so trim_left then erases the whole text.
int leading_blank_count(const char* s, int len) {
    int n = 0;
    while (n < len && static_cast<uint8_t>(s[n]) <= 32) ++n;
    return n;
}

void upper_chars(char* s, int len) {
    for (int i = 0; i < len; ++i)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

}  // namespace text_detail

ShortString<80> pad_to(const ShortString<80>& text, int width) {
    if (width < 0) width = 0;
    // The loop below relies on this limit: appending to a full text does nothing, so a width above
    // 80 would never be reached.
    if (width > 80) width = 80;
    ShortString<80> r = text.copy(1, width);
    while (r.length() < width) r += ' ';
    return r;
}

bool env_switch_on(const ShortString<20>& name) {
    // Room for the 20 characters a name can have plus the terminator, which a ShortString does not
    // store.
    char key[21];
    std::memcpy(key, name.data(), static_cast<size_t>(name.length()));
    key[name.length()] = '\0';
    const char* value = program_env(key);
    if (value == nullptr) return false;
    ShortString<20> v(value);
    upper_case(v);
    return v == "ON";
}

void store_field(uint8_t* field, size_t n, const ShortString<128>& text) {
    std::memset(field, ' ', n);
    size_t count = static_cast<size_t>(text.length()) < n ? static_cast<size_t>(text.length()) : n;
    if (count) std::memcpy(field, text.data(), count);
}

void store_field_zero(uint8_t* field, size_t n, const ShortString<128>& text) {
    std::memset(field, 0, n);
    size_t len = static_cast<size_t>(text_detail::trimmed_right_length(text.data(), text.length()));
    // A text of n or more characters after trimming fills the field and leaves no zero byte at its
    // end; "AB  " in 5 bytes gives A, B and three zeros.
    size_t count = len < n ? len : n;
    if (count) std::memcpy(field, text.data(), count);
}
