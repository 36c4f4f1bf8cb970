// Writers of DOOR32.SYS and DOOR.SYS, the drop files other BBSes hand a door.
#include "tools/drop_fixture.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace {

// Takes the whole text as one decimal number: "30x" fails because from_chars stops at the x,
// before the end, and a value too large for long fails through ec. *out changes only on success.
bool parse_number(std::string_view s, long lo, long hi, long* out) {
    long v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Lines joined with CR LF after each, as the BBSes write them.
std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // The result is kept instead of returned, so that fclose runs after a short write too; and
    // fclose counts because buffered bytes may fail only then.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

OtherDropFixture default_other_drop() {
    OtherDropFixture d;
    d.comm_type = 2;
    d.handle = 0;
    d.com_port = 1;
    d.baud = 38400;
    d.bbs_name = "The Kestrel's Nest BBS";
    d.record_number = 3;
    d.full_name = "John Doe";
    d.alias = "jd";
    d.location = "Tallahassee, FL";
    d.security = 20;
    d.minutes_left = 30;
    d.ansi = true;
    d.node = 1;
    return d;
}

// A field is changed only after its value passes, so false leaves d as it was. A field added here
// needs its name in other_drop_field_names too, which is a separate list.
bool other_drop_set_named(OtherDropFixture& d, std::string_view name, std::string_view value) {
    long n = 0;
    struct NumberField {
        const char* name;
        long lo, hi;
        int* field;
    };
    const NumberField numbers[] = {
        {"comm", 0, 2, &d.comm_type},        {"handle", 0, 65535, &d.handle},
        {"port", 0, 8, &d.com_port},         {"record", 0, 65535, &d.record_number},
        {"security", 0, 255, &d.security},   {"minutes", 0, 32767, &d.minutes_left},
        {"node", 0, 65535, &d.node},
    };
    // The first name that matches decides: a bad value returns false at once and is not tried
    // against the later fields.
    for (const NumberField& f : numbers) {
        if (name != f.name) continue;
        if (!parse_number(value, f.lo, f.hi, &n)) return false;
        *f.field = static_cast<int>(n);
        return true;
    }
    // baud is a long, so it cannot go through the int pointers of the table.
    if (name == "baud") {
        if (!parse_number(value, 0, 999999999, &n)) return false;
        d.baud = n;
        return true;
    }
    if (name == "ansi") {
        if (value == "yes" || value == "1") d.ansi = true;
        else if (value == "no" || value == "0") d.ansi = false;
        else return false;
        return true;
    }
    // Both arrays are read by the same index, so their order must match, and the loop bound 4 must
    // grow with them.
    std::string* texts[] = {&d.bbs_name, &d.full_name, &d.alias, &d.location};
    const char* text_names[] = {"bbs", "name", "alias", "location"};
    for (size_t i = 0; i < 4; ++i) {
        if (name != text_names[i]) continue;
        // One value a line: a line end inside would shift every line after it.
        if (value.find_first_of("\r\n") != std::string_view::npos) return false;
        *texts[i] = std::string(value);
        return true;
    }
    return false;
}

std::string other_drop_field_names() {
    return "comm handle port baud bbs record name alias location security minutes ansi node";
}

// Readers know a line by its place alone, so the order is the format. com_port and location have
// no line here.
std::string door32_sys_bytes(const OtherDropFixture& d) {
    return crlf_lines({
        std::to_string(d.comm_type), std::to_string(d.handle), std::to_string(d.baud), d.bbs_name,
        std::to_string(d.record_number), d.full_name, d.alias, std::to_string(d.security),
        std::to_string(d.minutes_left), d.ansi ? "1" : "0", std::to_string(d.node),
    });
}

std::string door_sys_bytes(const OtherDropFixture& d) {
    const std::string speed = std::to_string(d.baud);
    return crlf_lines({
        "COM" + std::to_string(d.com_port) + ":",   // 1
        speed, "8", std::to_string(d.node), speed,  // 2-5
        "Y", "N", "Y", "Y",                          // 6-9: screen, printer, page bell, caller alarm
        d.full_name, d.location,                     // 10-11
        "850 555-0100", "850 555-0101", "",          // 12-14: the phones, no password
        std::to_string(d.security), "12", "12/31/26",                       // 15-17
        std::to_string(d.minutes_left * 60), std::to_string(d.minutes_left),  // 18-19
        d.ansi ? "GR" : "NG", "23", "N", "A", "A", "12/31/99",              // 20-25
        std::to_string(d.record_number), "Z", "0", "0", "0", "9999",         // 26-31
        "01/01/70", "C:\\BBS\\", "C:\\BBS\\GEN\\", "Sysop", d.alias,         // 32-36
        "00:00", "Y", "N", "Y", "7", "0", "12/31/26",                        // 37-43
        "12:00", "12:00", "9999", "0", "0", "0", "", "0", "0",               // 44-52
    });
}

// fopen makes no directories, so dir must exist already.
bool write_door32_sys(const std::string& dir, const OtherDropFixture& d) {
    return write_file(dir + "/DOOR32.SYS", door32_sys_bytes(d));
}

bool write_door_sys(const std::string& dir, const OtherDropFixture& d) {
    return write_file(dir + "/DOOR.SYS", door_sys_bytes(d));
}
