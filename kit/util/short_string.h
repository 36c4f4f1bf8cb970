// ShortString<N>: the length-prefixed text of at most N characters that every
// text of the door is held in. Assignment and appending cut silently at N;
// character positions count from 1. Never allocates.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>

template <int N>
struct ShortString {
    static_assert(N >= 1 && N <= 255, "a ShortString holds 1 to 255 characters");

    uint8_t len = 0;   // characters in use
    char chars[N];     // the characters; not terminated, bytes after len undefined

    ShortString() = default;
    ShortString(std::string_view s) { assign(s); }
    ShortString(const char* s) { assign(std::string_view(s)); }
    template <int M>
    ShortString(const ShortString<M>& other) { assign(other.view()); }

    static constexpr int capacity() { return N; }
    int length() const { return len; }
    bool empty() const { return len == 0; }
    // The clamp never changes the result (len stays within N); it lets the
    // compiler see that a view never reaches past chars.
    std::string_view view() const { return std::string_view(chars, len <= N ? len : N); }
    const char* data() const { return chars; }
    char* data() { return chars; }

    // Character at position pos (1-based); positions outside 1..length read as 0.
    char at(int pos) const { return (pos >= 1 && pos <= len && pos <= N) ? chars[pos - 1] : '\0'; }
    // Reference to position pos (1-based); the caller keeps pos within 1..N (a position
    // past the length is allowed: set_length may take it in afterwards).
    char& operator[](int pos) {
        assert(pos >= 1 && pos <= N && "a text position outside the text's room");
        return chars[pos - 1];
    }
    char operator[](int pos) const {
        assert(pos >= 1 && pos <= N && "a text position outside the text's room");
        return chars[pos - 1];
    }

    void clear() { len = 0; }
    // Sets the length, cut to N; new positions hold whatever was there before.
    void set_length(int n) { len = static_cast<uint8_t>(n < 0 ? 0 : (n > N ? N : n)); }

    ShortString& assign(std::string_view s) {
        size_t n = s.size() > static_cast<size_t>(N) ? N : s.size();
        if (n) std::memmove(chars, s.data(), n);
        len = static_cast<uint8_t>(n);
        return *this;
    }
    ShortString& append(std::string_view s) {
        size_t room = static_cast<size_t>(N) - len;
        size_t n = s.size() > room ? room : s.size();
        if (n) std::memmove(chars + len, s.data(), n);
        len = static_cast<uint8_t>(len + n);
        return *this;
    }
    ShortString& append(char c) {
        if (len < N) chars[len++] = c;
        return *this;
    }

    ShortString& operator=(std::string_view s) { return assign(s); }
    ShortString& operator=(const char* s) { return assign(std::string_view(s)); }
    template <int M>
    ShortString& operator=(const ShortString<M>& other) { return assign(other.view()); }
    ShortString& operator+=(std::string_view s) { return append(s); }
    ShortString& operator+=(const char* s) { return append(std::string_view(s)); }
    ShortString& operator+=(char c) { return append(c); }
    template <int M>
    ShortString& operator+=(const ShortString<M>& other) { return append(other.view()); }

    // The characters from position pos (1-based), count of them, cut to the text.
    ShortString copy(int pos, int count) const {
        ShortString r;
        if (pos < 1) pos = 1;
        if (pos > len || count <= 0) return r;
        int n = len - pos + 1;
        if (count < n) n = count;
        r.assign(std::string_view(chars + pos - 1, n));
        return r;
    }
    // Removes count characters from position pos (1-based).
    void erase(int pos, int count) {
        if (pos < 1 || pos > len || count <= 0) return;
        std::string_view rest = view().substr(static_cast<size_t>(pos - 1))
                                    .substr(std::min<size_t>(count, len - (pos - 1)));
        len = static_cast<uint8_t>(pos - 1);
        append(rest);   // memmove: the rest moves down within the same buffer
    }
    // Inserts s before position pos (1-based; length + 1 appends); the result is cut at N.
    void insert(int pos, std::string_view s) {
        if (pos < 1) pos = 1;
        if (pos > len + 1) pos = len + 1;
        ShortString tail = copy(pos, len);
        len = static_cast<uint8_t>(pos - 1);
        append(s);
        append(tail.view());
    }
    // Position (1-based) of the first occurrence of s, 0 when absent.
    int find(std::string_view s) const {
        size_t p = view().find(s);
        return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
    }
};

template <int N, int M>
bool operator==(const ShortString<N>& a, const ShortString<M>& b) { return a.view() == b.view(); }
template <int N>
bool operator==(const ShortString<N>& a, std::string_view b) { return a.view() == b; }
template <int N>
bool operator==(const ShortString<N>& a, const char* b) { return a.view() == std::string_view(b); }
