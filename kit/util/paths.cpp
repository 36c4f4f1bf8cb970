// DOS path texts and the file-name wildcard match.
#include "kit/util/paths.h"

#include "kit/util/texts.h"

namespace {

// Position (from 1) of the last backslash or colon in s, 0 when there is none.
size_t directory_end(std::string_view s) {
    size_t p = s.find_last_of("\\:");
    return p == std::string_view::npos ? 0 : p + 1;
}

// A name prepared for matching: its characters, then the end marker.
struct MatchName {
    char chars[12];   // the name's first 12 characters, upper case
    int len;          // characters in use; position len + 1 is the end
};

// Matches pattern positions i.. against name positions j.. (both from 1).
bool match_from(std::string_view p, const MatchName& n, int i, int j) {
    const int plen = static_cast<int>(p.size());
    for (;;) {
        bool at_end = j > n.len;
        if (i > plen) return at_end;
        char pc = p[i - 1];
        if (at_end) {
            // Only stars are left to match the empty rest of the name.
            for (int k = i; k <= plen; ++k)
                if (p[k - 1] != '*') return false;
            return true;
        }
        if (pc == n.chars[j - 1] || pc == '?') {
            ++i;
            ++j;
            continue;
        }
        if (pc != '*') return false;
        if (i == plen) return true;
        // The star takes no character, then one more, ... until one fits.
        for (int k = j; k <= n.len; ++k)
            if (match_from(p, n, i + 1, k)) return true;
        return false;
    }
}

}  // namespace

ShortString<50> join_path(const ShortString<50>& directory, const ShortString<50>& name) {
    // The directory is the sysop's, a host directory spelled as the host has it: only the
    // name the door adds is a DOS name.
    ShortString<50> added = name;
    upper_case(added);
    ShortString<50> r = directory;
    if (r.empty() || (r.at(r.length()) != '\\' && r.at(r.length()) != '/')) r += '\\';
    r += added;
    return r;
}

ShortString<50> concat_path(const ShortString<128>& a, const ShortString<128>& b, const ShortString<128>& c) {
    ShortString<50> r = a;
    r += b;
    r += c;
    upper_case(r);
    return r;
}

ShortString<50> path_directory(const ShortString<128>& path) {
    std::string_view s = path.view();
    size_t end = directory_end(s);
    std::string_view dir = s.substr(0, end);
    if (!dir.empty() && dir.back() == '\\') dir.remove_suffix(1);
    return ShortString<50>(dir);
}

ShortString<50> path_file_name(const ShortString<128>& path) {
    ShortString<128> q = path;
    for (int i = 1; i <= q.length(); ++i)
        if (q[i] == '/') q[i] = '\\';
    bool dos_form = q.length() < 3 || q.at(2) == ':' || q.at(1) == '\\';
    if (dos_form && static_cast<uint8_t>(q.at(1)) > '@') {
        std::string_view s = q.view();
        return ShortString<50>(s.substr(directory_end(s)));
    }
    return ShortString<50>(path);
}

ShortString<50> path_base_name(const ShortString<128>& path) {
    std::string_view s = path.view();
    // A host path (/tmp/UART.CNF) has its directories behind slashes.
    const size_t slash = s.find_last_of('/');
    if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
    s.remove_prefix(directory_end(s));
    size_t dot = s.rfind('.');
    if (dot != std::string_view::npos) s = s.substr(0, dot);
    return ShortString<50>(s);
}

bool wildcard_match(const ShortString<13>& pattern, const ShortString<128>& name) {
    if (pattern.at(1) == '*') {
        if (pattern == "*.*") return true;
        if (pattern == "*.") {
            int16_t dot = char_pos('.', name);
            return dot == 0 || dot > 9;
        }
    }
    MatchName n;
    n.len = name.length() < 12 ? name.length() : 12;
    for (int k = 0; k < n.len; ++k) {
        char c = name.data()[k];
        n.chars[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return match_from(pattern.view(), n, 1, 1);
}
