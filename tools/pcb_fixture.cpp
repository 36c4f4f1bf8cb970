// Writers of a PCBoard system directory: the files a BBS leaves for the door.
#include "tools/pcb_fixture.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <bit>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes size bytes to path, replacing the file. On failure errno tells why.
bool write_whole_file(const std::string& path, const void* data, size_t size) {
    // O_TRUNC empties an existing file at once, so a failure further on leaves a short file and
    // not the old contents. The mode counts only when the file is created, and the umask still
    // takes bits away.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done. With size 0 it does
    // not run at all and an empty file remains, which write_bbs_dir uses for the log and the
    // security list.
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so EIO is put in its place. The value is kept across
            // close, which may overwrite errno.
            int saved = n < 0 ? errno : EIO;
            ::close(fd);
            errno = saved;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // file counts as written.
    if (::close(fd) != 0) return false;
    return true;
}

// The whole file at path into *out; false (errno set) when it cannot be read.
bool read_whole_file(const std::string& path, std::string* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The string is cleared only once the file is open. A failed open therefore leaves the
    // caller's text alone, while a read error later on leaves the part read so far.
    out->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// A slash is added only where dir lacks one: "/BBS" and "/BBS/" both give "/BBS/USERS". An empty
// dir gives "/USERS", a path from the root, so callers must pass a real directory.
std::string join(const std::string& dir, std::string_view name) {
    std::string r = dir;
    if (r.empty() || r.back() != '/') r += '/';
    r += name;
    return r;
}

// Text without trailing characters up to blank (the node file's text rule).
std::string_view trim_right_controls(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

// A zero-padded text field: zeros, then the text without trailing blanks, cut to the width.
template <class Record>
void set_field_zero_text(Record& r, RecordField f, std::string_view text) {
    // The whole field is cleared first, or a shorter text would leave the tail of the old one
    // behind. Text that fills the width has no zero after it. Trimming comes before cutting, so a
    // field five wide would hold "JOHN " from "JOHN DOE", blank included.
    std::memset(r.bytes + f.offset, 0, f.width);
    text = trim_right_controls(text);
    std::memcpy(r.bytes + f.offset, text.data(), text.size() < f.width ? text.size() : f.width);
}

// 605 gives "10:05". The hour wraps at 24, so 1500 gives "01:00", but a negative minute is not
// handled here; pcbsys_set_logon brings its value into the day first.
std::string hh_mm(int minute_of_day) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", (minute_of_day / 60) % 24, minute_of_day % 60);
    return buf;
}

// A whole decimal number in [lo, hi]; false for anything else.
bool parse_int(std::string_view s, long lo, long hi, long* out) {
    long v = 0;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // from_chars takes a minus sign but no plus, so a leading "+" is stepped over by hand. A lone
    // "+" leaves nothing to parse and is refused.
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || first == last || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Spellings must match exactly, so "True" and "On" are refused. "-1" and " 0" are in the lists
// because they are the forms the record itself holds, which lets a value read from a file be
// passed back in.
bool parse_flag(std::string_view s, bool* on) {
    static constexpr std::string_view yes[] = {"-1", "1", "on", "yes", "y", "true", "Y", "ON", "YES"};
    static constexpr std::string_view no[] = {"0", " 0", "off", "no", "n", "false", "N", "OFF", "NO"};
    for (std::string_view y : yes)
        if (s == y) { *on = true; return true; }
    for (std::string_view n : no)
        if (s == n) { *on = false; return true; }
    return false;
}

bool parse_double(std::string_view s, double* out) {
    if (s.empty()) return false;
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy. The
    // end pointer must reach the end of the copy, so "12k" is refused. "inf" and "nan" do pass
    // here and are turned down later by encode_mbf_double.
    std::string z(s);
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(z.c_str(), &end);
    if (end != z.c_str() + z.size() || errno == ERANGE) return false;
    *out = v;
    return true;
}

// How a named field takes its text.
enum class FieldKind : uint8_t {
    text,    // blank-padded text, cut to the width
    flag,    // "-1" / " 0"
    word,    // 16-bit, -32768..65535
    byte,    // 8-bit, 0..255
    date,    // six characters YYMMDD
    mbf,     // 8-byte MBF double
};

// A row's kind must suit the width of its field, since kind alone picks the setter. For mbf this
// matters most: eight bytes are written at the offset without a look at the width.
struct NamedField {
    std::string_view name;   // the name in "field=value"
    RecordField field;       // where it lies
    FieldKind kind;          // how its value is written
};

// A row here is enough to make a name both settable and listed in the help. pcbsys_set_named tests
// its own names first, so a row called "size", "name", "no_caller", "logon" or "conf" would never
// be reached. Rows set one field each: "minutes_allowed" leaves minutes_left as it was, unlike
// pcbsys_set_minutes.
constexpr NamedField PCBSYS_NAMED[] = {
    {"display", pcbsys_fields::display, FieldKind::flag},
    {"printer", pcbsys_fields::printer, FieldKind::flag},
    {"page_bell", pcbsys_fields::page_bell, FieldKind::flag},
    {"caller_alarm", pcbsys_fields::caller_alarm, FieldKind::flag},
    {"sysop_flag", pcbsys_fields::sysop_flag, FieldKind::text},
    {"error_corrected", pcbsys_fields::error_corrected, FieldKind::flag},
    {"graphics", pcbsys_fields::graphics, FieldKind::text},
    {"port_speed", pcbsys_fields::port_speed, FieldKind::text},
    {"connect_speed", pcbsys_fields::connect_speed, FieldKind::text},
    {"user_number", pcbsys_fields::user_number, FieldKind::word},
    {"first_name", pcbsys_fields::first_name, FieldKind::text},
    {"password", pcbsys_host_fields::password, FieldKind::text},
    {"logon_minute", pcbsys_fields::logon_minute, FieldKind::word},
    {"minutes_used", pcbsys_fields::minutes_used, FieldKind::word},
    {"logon_time", pcbsys_fields::logon_time, FieldKind::text},
    {"minutes_allowed", pcbsys_fields::minutes_allowed, FieldKind::word},
    {"kbytes_allowed", pcbsys_fields::kbytes_allowed, FieldKind::word},
    {"conference", pcbsys_fields::conference, FieldKind::byte},
    {"conference_add_minutes", pcbsys_fields::conference_add_minutes, FieldKind::word},
    {"credit_minutes", pcbsys_fields::credit_minutes, FieldKind::word},
    {"language", pcbsys_fields::language, FieldKind::text},
    {"full_name", pcbsys_fields::full_name, FieldKind::text},
    {"minutes_left", pcbsys_fields::minutes_left, FieldKind::word},
    {"node", pcbsys_host_fields::node, FieldKind::byte},
    {"conference_number", pcbsys_fields::conference_number, FieldKind::word},
};

// These rows also write a single field each. last_conference and last_conference_word are thus set
// apart, where user_set_last_conference keeps them in step; setting them to disagree is possible
// only through the names.
constexpr NamedField USER_NAMED[] = {
    {"full_name", user_fields::full_name, FieldKind::text},
    {"city", user_fields::city, FieldKind::text},
    {"password", user_fields::password, FieldKind::text},
    {"business_phone", user_fields::business_phone, FieldKind::text},
    {"home_phone", user_fields::home_phone, FieldKind::text},
    {"last_date_on", user_fields::last_date_on, FieldKind::date},
    {"last_time_on", user_fields::last_time_on, FieldKind::text},
    {"expert_mode", user_fields::expert_mode, FieldKind::text},
    {"security", user_fields::security, FieldKind::byte},
    {"times_on", user_fields::times_on, FieldKind::word},
    {"page_length", user_fields::page_length, FieldKind::byte},
    {"uploads", user_fields::uploads, FieldKind::word},
    {"downloads", user_fields::downloads, FieldKind::word},
    {"bytes_today", user_fields::bytes_today, FieldKind::mbf},
    {"comment1", user_fields::comment1, FieldKind::text},
    {"comment2", user_fields::comment2, FieldKind::text},
    {"minutes_today", user_fields::minutes_today, FieldKind::word},
    {"expiry_date", user_fields::expiry_date, FieldKind::date},
    {"expired_security", user_fields::expired_security, FieldKind::byte},
    {"last_conference", user_fields::last_conference, FieldKind::byte},
    {"total_downloaded", user_fields::total_downloaded, FieldKind::mbf},
    {"total_uploaded", user_fields::total_uploaded, FieldKind::mbf},
    {"conference_byte", user_fields::conference_byte, FieldKind::byte},
    {"scratch_number", user_fields::scratch_number, FieldKind::byte},
    {"extra_kbytes", user_fields::extra_kbytes, FieldKind::word},
    {"last_conference_word", user_fields::last_conference_word, FieldKind::word},
};

// Writes value into the named field of r as its kind says; false for a bad value.
template <class Record>
bool set_by_kind(Record& r, const NamedField& nf, std::string_view value) {
    // Numbers are checked against the range of the field before the cast, so a value too large is
    // refused and not wrapped. Text is the exception: it is always accepted, and cut if it is too
    // long.
    long n = 0;
    bool on = false;
    switch (nf.kind) {
    case FieldKind::text:
        set_field_text(r, nf.field, value);
        return true;
    case FieldKind::flag:
        if (!parse_flag(value, &on)) return false;
        set_field_flag(r, nf.field, on);
        return true;
    case FieldKind::word:
        // The range joins the signed and the unsigned reading of a 16-bit word, so "-1" and
        // "65535" store the same bits, FFFF hex.
        if (!parse_int(value, -32768, 65535, &n)) return false;
        set_field_word(r, nf.field, static_cast<uint16_t>(n));
        return true;
    case FieldKind::byte:
        if (!parse_int(value, 0, 255, &n)) return false;
        set_field_byte(r, nf.field, static_cast<uint8_t>(n));
        return true;
    case FieldKind::date:
        // Only the length is tested; the six characters are stored as given. A shorter text would
        // otherwise be padded with blanks and shift the meaning of the date.
        if (value.size() != 6) return false;
        set_field_text(r, nf.field, value);
        return true;
    case FieldKind::mbf: {
        double d = 0;
        if (!parse_double(value, &d)) return false;
        // The encoder clears its eight bytes before it judges the value, so a refused number
        // leaves this field zero and not as it was.
        return encode_mbf_double(d, r.bytes + nf.field.offset);
    }
    }
    return false;
}

template <size_t N>
const NamedField* find_named(const NamedField (&table)[N], std::string_view name) {
    // The match is exact, case included. The pointer leads into a constant table and so stays
    // valid for the whole run; nullptr means there is no such name.
    for (const NamedField& nf : table)
        if (nf.name == name) return &nf;
    return nullptr;
}

template <size_t N>
std::string names_of(const NamedField (&table)[N]) {
    std::string r;
    for (const NamedField& nf : table) {
        // r is empty only before the first name, so the blanks fall between names and none leads
        // the list. Callers put their own extra names and a blank in front.
        if (!r.empty()) r += ' ';
        r += nf.name;
    }
    return r;
}

// Callers of the default USERS file, by record number.
struct DefaultCaller {
    std::string_view name;       // full name
    std::string_view city;
    std::string_view password;
};
// Record n is element n - 1. default_pcboard_sys logs on JOHN DOE with number 3 and this password,
// so a change to the third row, or to the order, must be made there too or the two files disagree
// about the caller.
constexpr DefaultCaller DEFAULT_CALLERS[] = {
    {"SYSOP", "TAMPA, FL", "PELICAN"},
    {"JANE SMITH", "ORLANDO, FL", "MARLIN"},
    {"JOHN DOE", "TAMPA, FL", "SWORDFISH"},
};
constexpr int DEFAULT_CALLER_COUNT = sizeof DEFAULT_CALLERS / sizeof DEFAULT_CALLERS[0];

// 2 gives "JANE SMITH"; 4, past the table, gives "CALLER 4". Any other number, 0 included, also
// gets the numbered form, so the table is never indexed out of range.
std::string default_caller_name(int n) {
    if (n >= 1 && n <= DEFAULT_CALLER_COUNT) return std::string(DEFAULT_CALLERS[n - 1].name);
    return "CALLER " + std::to_string(n);
}

}  // namespace

// ---------------------------------------------------------------- PCBOARD.DAT

PcbDatFixture default_pcboard_dat(const std::string& dir_in) {
    std::string dir = absolute_dir(dir_in);
    PcbDatFixture dat{};
    // Counting all lines as present makes write_pcboard_dat put out an empty line for each one not
    // set below. The lines are known by their position, so none may be left out.
    dat.line_count = dat_line::last;
    dat.ctrl_z_at_end = false;
    // Characters 21-22 give the major version the door knows, 24 says the file has all 183 lines.
    dat.lines[dat_line::version] = "*** PCBoard Version 14.5 data file ***";
    dat.lines[dat_line::sysop_name] = "SYSOP";
    dat.lines[dat_line::local_graphics] = "-1";
    dat.lines[dat_line::users_file] = join(dir, "USERS");
    dat.lines[dat_line::caller_log] = join(dir, "CALLER");
    dat.lines[dat_line::file_security_list] = join(dir, "FSEC");
    // This is the name as configured. door_node_file_path turns it into USERNET.XXX, and that is
    // the file write_bbs_dir and mkpcb write.
    dat.lines[dat_line::node_status_file] = join(dir, "USERNET.DAT");
    dat.lines[dat_line::logoff_display_file] = join(dir, "LOGOFF");
    dat.lines[dat_line::com_port] = "NONE";
    dat.lines[dat_line::modem_off_hook] = "ATH1M0";
    dat.lines[dat_line::cts_ignored] = "0";
    dat.lines[dat_line::off_hook_on_exit] = "0";
    dat.lines[dat_line::keep_high_ascii] = "0";
    dat.lines[dat_line::exit_to_dos] = "0";
    dat.lines[dat_line::subscription_mode] = "0";
    dat.lines[dat_line::allow_esc] = "0";
    dat.lines[dat_line::keyboard_timeout] = "10";
    // With "0" the caller log keeps its plain name. bbs_set_network changes this line and the node
    // number together.
    dat.lines[dat_line::network_mode] = "0";
    dat.lines[dat_line::node_number] = "1";
    dat.lines[dat_line::node_update_seconds] = "10";
    dat.lines[dat_line::board_name] = "Kestrel Demo BBS";
    dat.lines[dat_line::archive_extension] = ".ZIP";
    dat.lines[dat_line::default_colour] = "37";
    dat.lines[dat_line::default_intensity] = "0";
    dat.lines[dat_line::event_active] = "0";
    dat.lines[dat_line::event_time] = "04:00";
    dat.lines[dat_line::event_buffer] = "5";
    dat.lines[dat_line::event_soft] = "0";
    dat.lines[dat_line::printer_port] = "0";
    return dat;
}

bool set_dat_line(PcbDatFixture& dat, int n, std::string_view text) {
    if (n < 1 || n > dat_line::last) return false;
    dat.lines[n] = std::string(text);
    if (dat.line_count < n) dat.line_count = n;
    return true;
}

// In this file off is a bare "0"; the two-character " 0" belongs to the fixed-width flags of
// PCBOARD.SYS.
bool set_dat_flag(PcbDatFixture& dat, int n, bool on) { return set_dat_line(dat, n, on ? "-1" : "0"); }

bool write_pcboard_dat(const std::string& dir, const PcbDatFixture& dat) {
    std::string out;
    // line_count can be set directly in the fixture, so it is held to 0..last here to keep the
    // loop inside the array.
    int count = dat.line_count < 0 ? 0 : (dat.line_count > dat_line::last ? dat_line::last : dat.line_count);
    for (int n = 1; n <= count; ++n) {
        out += dat.lines[n];
        out += "\r\n";
    }
    // The end mark follows the last CR LF and has no line end of its own. load_pcboard_dat_fixture
    // recognises it in just that place.
    if (dat.ctrl_z_at_end) out += '\x1a';
    return write_whole_file(join(dir, "PCBOARD.DAT"), out.data(), out.size());
}

bool load_pcboard_dat_fixture(const std::string& dir, PcbDatFixture* out) {
    std::string data;
    if (!read_whole_file(join(dir, "PCBOARD.DAT"), &data)) return false;
    *out = PcbDatFixture{};
    size_t pos = 0;
    int n = 0;
    while (pos < data.size()) {
        size_t lf = data.find('\n', pos);
        // A last line without a line feed still counts: "A\r\nB" gives two lines. A file that ends
        // in a line feed gets no extra empty line, because pos has then reached the end and the
        // loop stops.
        std::string_view line(data.data() + pos, (lf == std::string::npos ? data.size() : lf) - pos);
        pos = lf == std::string::npos ? data.size() : lf + 1;
        // Only a lone 1A hex byte after the last line feed is taken as the end mark. With other
        // text beside it, or a line feed after it, it stays part of an ordinary line.
        if (lf == std::string::npos && line == "\x1a") {
            out->ctrl_z_at_end = true;
            break;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // n is counted up before the test, so a file that is too long leaves the loop with n at
        // last + 1 and the extra line not stored. The clamp below turns that back into last.
        if (++n > dat_line::last) break;
        out->lines[n] = std::string(line);
    }
    out->line_count = n > dat_line::last ? dat_line::last : n;
    return true;
}

// On a network each node has its own log: "/BBS/CALLER" with node number "1" becomes
// "/BBS/CALLER1". Only the first character of the mode line is looked at, "-" or "Y". An empty log
// line gives an empty path, which write_bbs_dir takes as no log.
std::string door_caller_log_path(const PcbDatFixture& dat) {
    const std::string& log = dat.lines[dat_line::caller_log];
    if (log.empty()) return log;
    const std::string& net = dat.lines[dat_line::network_mode];
    bool network = !net.empty() && (net[0] == '-' || net[0] == 'Y');
    return network ? log + dat.lines[dat_line::node_number] : log;
}

std::string door_node_file_path(const PcbDatFixture& dat) {
    std::string name = dat.lines[dat_line::node_status_file];
    // The match is for upper-case ".DAT", and the dot is kept: "/BBS/USERNET.DAT" becomes
    // "/BBS/USERNET.XXX". A name without it comes back unchanged, an empty one too, so callers
    // test for empty.
    size_t p = name.find(".DAT");
    if (p != std::string::npos) name.replace(p + 1, 3, "XXX");
    return name;
}

// ---------------------------------------------------------------- PCBOARD.SYS

PcbSysFixture default_pcboard_sys() {
    PcbSysFixture sys;
    // Blanks come first because the setters below do not cover the entire record; whatever they
    // leave out must read as blank text and not as stray memory.
    std::memset(sys.record.bytes, ' ', PcbSysRecord::SIZE);
    sys.size = PcbSysRecord::SIZE;
    using namespace pcbsys_fields;
    set_field_flag(sys.record, display, true);
    set_field_flag(sys.record, printer, false);
    set_field_flag(sys.record, page_bell, false);
    set_field_flag(sys.record, caller_alarm, true);
    set_field_text(sys.record, sysop_flag, " ");
    set_field_flag(sys.record, error_corrected, false);
    pcbsys_set_graphics(sys, 'Y');
    pcbsys_set_speeds(sys, "Local", "19200");
    // The number, name and password must all belong to the same USERS record, here the third of
    // the default callers.
    pcbsys_set_user_number(sys, 3);
    pcbsys_set_caller(sys, "JOHN DOE");
    pcbsys_set_password(sys, "SWORDFISH");
    pcbsys_set_logon(sys, 10 * 60);
    pcbsys_set_minutes(sys, 60, 0);
    set_field_word(sys.record, kbytes_allowed, 1024);
    pcbsys_set_conference(sys, 0);
    set_field_word(sys.record, conference_add_minutes, 0);
    set_field_word(sys.record, credit_minutes, 0);
    set_field_text(sys.record, language, "");
    pcbsys_set_node(sys, 1);
    return sys;
}

void pcbsys_set_caller(PcbSysFixture& sys, std::string_view full_name) {
    set_field_text(sys.record, pcbsys_fields::full_name, full_name);
    // "JOHN DOE" gives the first name "JOHN". With no blank, find returns npos and substr then
    // takes the whole name, so "SYSOP" serves as both.
    size_t blank = full_name.find(' ');
    pcbsys_set_first_name(sys, full_name.substr(0, blank));
}

void pcbsys_set_first_name(PcbSysFixture& sys, std::string_view first_name) {
    set_field_text(sys.record, pcbsys_fields::first_name, first_name);
}

void pcbsys_set_password(PcbSysFixture& sys, std::string_view password) {
    set_field_text(sys.record, pcbsys_host_fields::password, password);
}

void pcbsys_set_user_number(PcbSysFixture& sys, uint16_t record_number) {
    set_field_word(sys.record, pcbsys_fields::user_number, record_number);
}

// The first two cases put two characters where a binary number normally stands, so the field no
// longer holds a record number at all. Call this after the other setters: pcbsys_set_user_number
// or pcbsys_set_caller would overwrite what it wrote.
void pcbsys_set_no_caller(PcbSysFixture& sys, NoCaller how) {
    switch (how) {
    case NoCaller::blank_number: set_field_text(sys.record, pcbsys_fields::user_number, "  "); break;
    case NoCaller::minus1_number: set_field_text(sys.record, pcbsys_fields::user_number, "-1"); break;
    case NoCaller::blank_name: set_field_text(sys.record, pcbsys_fields::full_name, ""); break;
    }
}

void pcbsys_set_logon(PcbSysFixture& sys, int minute_of_day) {
    // In C++ the remainder of a negative number is negative, hence the added 1440 and the second
    // remainder: -30 becomes 1410, which is 23:30. 1500 becomes 60, or 01:00.
    minute_of_day = ((minute_of_day % 1440) + 1440) % 1440;
    set_field_word(sys.record, pcbsys_fields::logon_minute, static_cast<uint16_t>(minute_of_day));
    set_field_text(sys.record, pcbsys_fields::logon_time, hh_mm(minute_of_day));
}

// The minutes left are worked out here so that the three fields agree: 60 allowed and 15 used
// gives 45. A caller over the limit gets a negative result, stored in two's complement: 10 less 25
// is -15, stored as 65521.
void pcbsys_set_minutes(PcbSysFixture& sys, int16_t allowed, int16_t used_earlier) {
    set_field_word(sys.record, pcbsys_fields::minutes_allowed, static_cast<uint16_t>(allowed));
    set_field_word(sys.record, pcbsys_fields::minutes_used, static_cast<uint16_t>(used_earlier));
    set_field_word(sys.record, pcbsys_fields::minutes_left, static_cast<uint16_t>(allowed - used_earlier));
}

void pcbsys_set_node(PcbSysFixture& sys, uint8_t node) { set_field_byte(sys.record, pcbsys_host_fields::node, node); }

void pcbsys_set_graphics(PcbSysFixture& sys, char letter) {
    set_field_byte(sys.record, pcbsys_fields::graphics, static_cast<uint8_t>(letter));
}

void pcbsys_set_flag(PcbSysFixture& sys, RecordField flag, bool on) { set_field_flag(sys.record, flag, on); }

void pcbsys_set_conference(PcbSysFixture& sys, uint16_t conference) {
    // The byte holds conferences up to 254; anything above is written as 255 and only the word has
    // the real number. So 300 is stored as 255 and 300, and 7 as 7 in both.
    set_field_byte(sys.record, pcbsys_fields::conference, static_cast<uint8_t>(conference <= 254 ? conference : 255));
    set_field_word(sys.record, pcbsys_fields::conference_number, conference);
}

// The connect speed comes first and the port speed second. Both are text, so the compiler will not
// notice if a caller swaps them.
void pcbsys_set_speeds(PcbSysFixture& sys, std::string_view connect_speed, std::string_view port_speed) {
    set_field_text(sys.record, pcbsys_fields::connect_speed, connect_speed);
    set_field_text(sys.record, pcbsys_fields::port_speed, port_speed);
}

// The names handled before the table are those that set more than one field or need their own
// reading of the value. An unknown name and a bad value both return false, and the caller cannot
// tell them apart.
bool pcbsys_set_named(PcbSysFixture& sys, std::string_view name, std::string_view value) {
    long n = 0;
    // This is the length of the file to write, not a field in the record. write_pcboard_sys cuts
    // or pads to it, which allows a PCBOARD.SYS that is too short or too long.
    if (name == "size") {
        if (!parse_int(value, 0, 65535, &n)) return false;
        sys.size = static_cast<int>(n);
        return true;
    }
    if (name == "name") {
        pcbsys_set_caller(sys, value);
        return true;
    }
    if (name == "no_caller") {
        if (value == "blank") pcbsys_set_no_caller(sys, NoCaller::blank_number);
        else if (value == "minus1") pcbsys_set_no_caller(sys, NoCaller::minus1_number);
        else if (value == "noname") pcbsys_set_no_caller(sys, NoCaller::blank_name);
        else return false;
        return true;
    }
    if (name == "logon") {
        // "now", "HH:MM" or a minute of the day.
        if (value == "now") {
            time_t t = std::time(nullptr);
            // localtime_r gives the time in the system's own time zone; only the hour and minute
            // are kept, so 18:45 becomes minute 1125.
            struct tm tm;
            localtime_r(&t, &tm);
            pcbsys_set_logon(sys, tm.tm_hour * 60 + tm.tm_min);
            return true;
        }
        long h = 0, m = 0;
        // "HH:MM" needs exactly five characters: "09:30" gives 570, while "9:30" misses this test
        // and then fails as a plain number. "570" by itself is taken below and means the same.
        if (value.size() == 5 && value[2] == ':' && parse_int(value.substr(0, 2), 0, 23, &h) &&
            parse_int(value.substr(3, 2), 0, 59, &m)) {
            pcbsys_set_logon(sys, static_cast<int>(h * 60 + m));
            return true;
        }
        if (!parse_int(value, 0, 1439, &n)) return false;
        pcbsys_set_logon(sys, static_cast<int>(n));
        return true;
    }
    if (name == "conf") {
        if (!parse_int(value, 0, 65535, &n)) return false;
        pcbsys_set_conference(sys, static_cast<uint16_t>(n));
        return true;
    }
    const NamedField* nf = find_named(PCBSYS_NAMED, name);
    return nf && set_by_kind(sys.record, *nf, value);
}

// The names in front are written out by hand and must match the special cases in pcbsys_set_named;
// the rest follow the table.
std::string pcbsys_field_names() { return "size name no_caller logon conf " + names_of(PCBSYS_NAMED); }

bool write_pcboard_sys(const std::string& dir, const PcbSysFixture& sys) {
    size_t size = sys.size < 0 ? 0 : static_cast<size_t>(sys.size);
    // The file starts out as blanks and the record is laid over it. A size past the record thus
    // ends in blanks, a smaller one cuts the record short, and a negative one gives an empty file.
    std::string out(size, ' ');
    std::memcpy(out.data(), sys.record.bytes, size < PcbSysRecord::SIZE ? size : PcbSysRecord::SIZE);
    return write_whole_file(join(dir, "PCBOARD.SYS"), out.data(), out.size());
}

bool load_pcboard_sys_fixture(const std::string& dir, PcbSysFixture* out) {
    std::string data;
    if (!read_whole_file(join(dir, "PCBOARD.SYS"), &data)) return false;
    // A short file leaves the rest of the record zero, not blank as in the default record. size
    // keeps the true length, so writing the fixture back gives a file as long as the one read.
    std::memset(out->record.bytes, 0, PcbSysRecord::SIZE);
    std::memcpy(out->record.bytes, data.data(), data.size() < PcbSysRecord::SIZE ? data.size() : PcbSysRecord::SIZE);
    out->size = static_cast<int>(data.size());
    return true;
}

// ---------------------------------------------------------------- USERS

UserRecord default_user(int n, std::string_view full_name) {
    UserRecord u;
    std::memset(u.bytes, 0, UserRecord::SIZE);
    using namespace user_fields;
    // The city and password follow the record number and not the name passed in. default_user(2,
    // "X") is therefore X of ORLANDO, FL with Jane Smith's password.
    const DefaultCaller* known = (n >= 1 && n <= DEFAULT_CALLER_COUNT) ? &DEFAULT_CALLERS[n - 1] : nullptr;
    bool sysop = full_name == "SYSOP";
    user_set_name(u, full_name);
    user_set_city(u, known ? known->city : "JACKSONVILLE, FL");
    user_set_password(u, known ? std::string(known->password) : "CALLER" + std::to_string(n));
    char phone[16];
    // Record 3 gets 0103 here and 0203 as the home number. The remainder keeps four digits for
    // large n, so the twelve characters and the zero always fit in phone.
    std::snprintf(phone, sizeof phone, "813-555-%04d", (100 + n) % 10000);
    set_field_text(u, business_phone, phone);
    std::snprintf(phone, sizeof phone, "813-555-%04d", (200 + n) % 10000);
    set_field_text(u, home_phone, phone);
    user_set_date(u, last_date_on, "940220");
    set_field_text(u, last_time_on, "18:45");
    set_field_text(u, expert_mode, "N");
    // The higher security goes by the name and not by record 1, so a caller named SYSOP in any
    // record gets it.
    user_set_security(u, sysop ? 110 : 20, sysop ? 110 : 10);
    // Values derived from n differ between neighbouring records, so a read of the wrong one shows:
    // record 3 has 22 calls, record 4 has 27. The cast wraps for large n: 13106 would give 65537
    // and is stored as 1.
    user_set_times_on(u, static_cast<uint16_t>(5 * n + 7));
    set_field_byte(u, page_length, 23);
    set_field_word(u, uploads, static_cast<uint16_t>(n));
    set_field_word(u, downloads, static_cast<uint16_t>(2 * n));
    user_set_counter(u, bytes_today, 0);
    set_field_text(u, comment1, sysop ? "The sysop" : "Demo caller");
    set_field_text(u, comment2, "");
    set_field_word(u, minutes_today, 0);
    user_set_date(u, expiry_date, "000000");
    user_set_last_conference(u, 0);
    // Record 3 gets 3000000 bytes down and 614400 up, whole numbers that a double holds exactly.
    user_set_counter(u, total_downloaded, 1000000.0 * n);
    user_set_counter(u, total_uploaded, 204800.0 * n);
    set_field_byte(u, conference_byte, 0);
    set_field_byte(u, scratch_number, static_cast<uint8_t>(n));
    set_field_word(u, extra_kbytes, 0);
    return u;
}

UsersFixture default_users(int count) {
    UsersFixture users;
    for (int n = 1; n <= count; ++n) users.records.push_back(default_user(n, default_caller_name(n)));
    return users;
}

// Growing the vector may move its records, so a reference from an earlier call must not be used
// after asking for a higher number. A number below 1 is a mistake in the calling code and ends the
// program.
UserRecord& users_record(UsersFixture& users, int n) {
    if (n < 1) {
        std::fprintf(stderr, "users_record: record number %d, records count from 1\n", n);
        std::abort();
    }
    // The gap is filled with the same records default_users would make: with three present, asking
    // for 5 adds "CALLER 4" and "CALLER 5". The int casts keep the comparison signed.
    while (static_cast<int>(users.records.size()) < n) {
        int k = static_cast<int>(users.records.size()) + 1;
        users.records.push_back(default_user(k, default_caller_name(k)));
    }
    return users.records[static_cast<size_t>(n - 1)];
}

void user_set_name(UserRecord& user, std::string_view full_name) { set_field_text(user, user_fields::full_name, full_name); }
void user_set_city(UserRecord& user, std::string_view city) { set_field_text(user, user_fields::city, city); }
void user_set_password(UserRecord& user, std::string_view password) { set_field_text(user, user_fields::password, password); }

void user_set_security(UserRecord& user, uint8_t security, uint8_t expired_security) {
    set_field_byte(user, user_fields::security, security);
    set_field_byte(user, user_fields::expired_security, expired_security);
}

// The width test stops a field that is not a date from being passed by mistake. When the result is
// false the record is unchanged.
bool user_set_date(UserRecord& user, RecordField field, std::string_view yymmdd) {
    if (yymmdd.size() != 6 || field.width != 6) return false;
    set_field_text(user, field, yymmdd);
    return true;
}

void user_set_times_on(UserRecord& user, uint16_t times_on) { set_field_word(user, user_fields::times_on, times_on); }

bool user_set_counter(UserRecord& user, RecordField field, double value) {
    // encode_mbf_double writes eight bytes whatever the field, so a narrower one would have its
    // neighbours overwritten.
    if (field.width != 8) return false;
    return encode_mbf_double(value, user.bytes + field.offset);
}

void user_set_last_conference(UserRecord& user, uint16_t conference) {
    // Here a conference above 254 puts 0 in the byte, where PCBOARD.SYS uses 255: 300 is stored as
    // 0 and 300. The two rules must not be merged.
    set_field_byte(user, user_fields::last_conference, static_cast<uint8_t>(conference <= 254 ? conference : 0));
    set_field_word(user, user_fields::last_conference_word, conference);
}

bool user_set_named(UserRecord& user, std::string_view name, std::string_view value) {
    // "name" is just another word for full_name here, while in PCBOARD.SYS it also sets the first
    // name.
    if (name == "name") name = "full_name";
    const NamedField* nf = find_named(USER_NAMED, name);
    return nf && set_by_kind(user, *nf, value);
}

std::string user_field_names() { return "name " + names_of(USER_NAMED); }

// This writes dir/USERS whatever PCBOARD.DAT says. To follow its users line, pass that path to
// write_users_file.
bool write_users(const std::string& dir, const UsersFixture& users) { return write_users_file(join(dir, "USERS"), users); }

bool write_users_file(const std::string& path, const UsersFixture& users) {
    std::string out;
    out.reserve(users.records.size() * UserRecord::SIZE);
    // Records lie back to back without a header, so record n begins at (n - 1) * SIZE and its
    // number is known only from its place.
    for (const UserRecord& u : users.records) out.append(reinterpret_cast<const char*>(u.bytes), UserRecord::SIZE);
    return write_whole_file(path, out.data(), out.size());
}

// ---------------------------------------------------------------- MBF numbers

// MBF keeps the sign in the top bit of the mantissa's most significant byte and the exponent,
// biased by 129 for a mantissa of 1.f, in a byte of its own; zero is an exponent of 0. So an
// IEEE double's fraction moves over unchanged (shifted to MBF's 55 bits) and only the exponent
// is rebiased.
bool encode_mbf_double(double value, uint8_t out[8]) {
    // The output is zeroed first, so each early return leaves a valid MBF zero. Worked through,
    // -2.5 is -1.25 * 2: the exponent 1024 becomes 130, or 82 hex, the fraction .25 puts 20 hex in
    // byte 6, and the sign makes that A0. The result is 00 00 00 00 00 00 A0 82.
    std::memset(out, 0, 8);
    uint64_t bits = std::bit_cast<uint64_t>(value);
    uint64_t sign = bits >> 63;
    int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    if (exponent == 0x7FF) return false;            // infinity or NaN
    if (exponent == 0) return true;                 // zero, or far below MBF's smallest value
    int mbf_exponent = exponent - 1023 + 129;
    // The largest exponent byte, 255, stands for 2^126, so magnitudes from 2^127 up do not fit and
    // are refused, not capped.
    if (mbf_exponent > 255) return false;
    if (mbf_exponent < 1) return true;              // below 2^-128: MBF rounds it to zero
    uint64_t mantissa = fraction << 3;              // 55 bits
    // The lowest byte goes first. Byte 6 receives only bits 48 to 54 of the mantissa, seven bits,
    // which leaves its top bit free for the sign on the next line.
    for (int i = 0; i < 7; ++i) out[i] = static_cast<uint8_t>(mantissa >> (8 * i));
    out[6] = static_cast<uint8_t>((out[6] & 0x7F) | (sign << 7));
    out[7] = static_cast<uint8_t>(mbf_exponent);
    return true;
}

bool encode_mbf_single(double value, uint8_t out[4]) {
    std::memset(out, 0, 4);
    if (!std::isfinite(value)) return false;
    // The value is rounded to a float first, so the fraction has the 23 bits MBF single also
    // keeps. A double too large for a float becomes infinite and is caught by the second test.
    float f = static_cast<float>(value);
    if (!std::isfinite(f)) return false;
    uint32_t bits = std::bit_cast<uint32_t>(f);
    uint32_t sign = bits >> 31;
    int exponent = static_cast<int>((bits >> 23) & 0xFF);
    uint32_t fraction = bits & 0x7FFFFF;
    // An exponent of 0 means zero or a float too small for the normal form; both become MBF zero.
    // Any other exponent gains 2 below and cannot fall under 1, so no lower limit is tested.
    if (exponent == 0) return true;
    int mbf_exponent = exponent - 127 + 129;
    if (mbf_exponent > 255) return false;
    // For 10.0, which is 1.25 * 8, the exponent 130 becomes 132 and the bytes are 00 00 20 84 hex.
    out[0] = static_cast<uint8_t>(fraction);
    out[1] = static_cast<uint8_t>(fraction >> 8);
    out[2] = static_cast<uint8_t>(((fraction >> 16) & 0x7F) | (sign << 7));
    out[3] = static_cast<uint8_t>(mbf_exponent);
    return true;
}

// ---------------------------------------------------------------- node status file

NodeFileFixture default_node_file(int node_count) {
    NodeFileFixture nodes;
    nodes.signature = 145;
    nodes.record_size = NodeRecordBytes::SIZE;
    // A negative header_count makes the header state the real number of records, and a negative
    // cut_to writes the file whole. Zero would not do as the neutral value, since it is a
    // meaningful setting for both.
    nodes.header_count = -1;
    nodes.cut_to = -1;
    NodeRecordBytes empty;
    std::memset(empty.bytes, 0, NodeRecordBytes::SIZE);
    for (int n = 0; n < node_count; ++n) {
        nodes.records.push_back(empty);
        nodes.in_use.push_back(false);
    }
    return nodes;
}

namespace {

// Grows the list as needed, with zeroed records for nodes in between. As with users_record, a
// reference does not outlive a later call that adds nodes.
NodeRecordBytes& node_record(NodeFileFixture& nodes, int node) {
    if (node < 1) {
        std::fprintf(stderr, "node_record: node %d, nodes count from 1\n", node);
        std::abort();
    }
    NodeRecordBytes empty;
    std::memset(empty.bytes, 0, NodeRecordBytes::SIZE);
    while (static_cast<int>(nodes.records.size()) < node) nodes.records.push_back(empty);
    // in_use has to be as long as records, since callers index it right after this call. It is
    // measured on its own, so a fixture whose records were filled directly is brought into line
    // too; the new entries are not in use.
    if (nodes.in_use.size() < nodes.records.size()) nodes.in_use.resize(nodes.records.size(), false);
    return nodes.records[static_cast<size_t>(node - 1)];
}

}  // namespace

void node_set_status(NodeFileFixture& nodes, int node, uint8_t status, std::string_view name,
                     std::string_view city, std::string_view text) {
    // node_record must run before the last line of this method, as it makes the in_use entry
    // exist. The chat request in the record is not touched, so it can be set before or after.
    NodeRecordBytes& r = node_record(nodes, node);
    set_field_byte(r, node_fields::status, status);
    set_field_zero_text(r, node_fields::name, name);
    set_field_zero_text(r, node_fields::city, city);
    set_field_zero_text(r, node_fields::text, text);
    nodes.in_use[static_cast<size_t>(node - 1)] = status != 0;
}

// The node is not marked as in use by this, so a request can be left in the record of a node that
// has no one on it.
void node_set_chat_request(NodeFileFixture& nodes, int node, uint16_t from) {
    set_field_word(node_record(nodes, node), node_fields::chat_request, from);
}

bool node_set_named(NodeFileFixture& nodes, int node, std::string_view name, std::string_view value) {
    long n = 0;
    // node_record ends the program for a node below 1, so a number from the command line is turned
    // away here. Values are checked before node_record is called, and a refused setting adds no
    // records.
    if (node < 1) return false;
    if (name == "status") {
        uint8_t status;
        // The words stand for two values that are awkward to type as an argument: a blank, and the
        // zero byte that also clears the in-use mark. Anything else must be a single character, so
        // "D" stores 68.
        if (value == "space") status = ' ';
        else if (value == "none") status = 0;
        else if (value.size() == 1) status = static_cast<uint8_t>(value[0]);
        else return false;
        set_field_byte(node_record(nodes, node), node_fields::status, status);
        nodes.in_use[static_cast<size_t>(node - 1)] = status != 0;
        return true;
    }
    if (name == "request") {
        if (!parse_int(value, 0, 65535, &n)) return false;
        node_set_chat_request(nodes, node, static_cast<uint16_t>(n));
        return true;
    }
    RecordField f;
    if (name == "name") f = node_fields::name;
    else if (name == "city") f = node_fields::city;
    else if (name == "text") f = node_fields::text;
    else return false;
    set_field_zero_text(node_record(nodes, node), f, value);
    return true;
}

bool write_node_file(const std::string& path, const NodeFileFixture& nodes) {
    size_t count = nodes.records.size();
    // After the 6-byte header come two bit maps with one bit per node, rounded up to whole bytes,
    // and then the records. Nine nodes need 2 bytes per map, so the records begin at 6 + 4 = 10.
    size_t bitmap = (count + 7) / 8;
    std::string out(6 + 2 * bitmap + count * nodes.record_size, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
    // The bytes are placed one by one, low byte first, so the file is the same whatever the byte
    // order of the machine.
    auto put_word = [p](size_t at, uint16_t v) {
        p[at] = static_cast<uint8_t>(v);
        p[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put_word(0, nodes.signature);
    // Only the header's claim changes. The bit maps and the records are laid out for the real
    // count, so a false claim makes a reader look for the records in the wrong place once its map
    // size differs.
    put_word(2, static_cast<uint16_t>(nodes.header_count < 0 ? count : static_cast<size_t>(nodes.header_count)));
    put_word(4, nodes.record_size);
    for (size_t n = 0; n < count && n < nodes.in_use.size(); ++n)
        if (nodes.in_use[n]) p[6 + bitmap + n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    // A record_size below the normal one cuts each record, and a larger one leaves zeros after it.
    // Copying the full record regardless would run into the next one, or past the end of the
    // buffer for the last.
    size_t keep = nodes.record_size < NodeRecordBytes::SIZE ? nodes.record_size : NodeRecordBytes::SIZE;
    for (size_t n = 0; n < count; ++n) std::memcpy(p + 6 + 2 * bitmap + n * nodes.record_size, nodes.records[n].bytes, keep);
    // The cut can only shorten: a cut_to at or beyond the end changes nothing. It comes last so
    // that it can fall anywhere, even inside the header.
    if (nodes.cut_to >= 0 && static_cast<size_t>(nodes.cut_to) < out.size()) out.resize(static_cast<size_t>(nodes.cut_to));
    return write_whole_file(path, out.data(), out.size());
}

bool read_node_file(const std::string& path, NodeFileFixture* out) {
    std::string d;
    if (!read_whole_file(path, &d) || d.size() < 6) return false;
    auto word = [&d](size_t at) {
        // char may be signed, so each byte goes through uint8_t first; otherwise a byte of 80 hex
        // or more would set the upper bits of the result.
        return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
    };
    *out = default_node_file(0);
    out->signature = word(0);
    const size_t count = word(2);
    out->record_size = word(4);
    // The claimed count is kept even when fewer records are found below, and cut_to holds the
    // length that was read. A file that ended early thus still shows what its header said.
    out->header_count = static_cast<int32_t>(count);
    out->cut_to = static_cast<int64_t>(d.size());
    const size_t bitmap = (count + 7) / 8;
    for (size_t n = 0; n < count; ++n) {
        const size_t at = 6 + 2 * bitmap + n * out->record_size;
        // Reading stops at the first record that does not lie wholly within the file. records may
        // then be shorter than header_count, but it is never filled with made-up entries, and the
        // result is still true.
        if (at + NodeRecordBytes::SIZE > d.size()) break;
        NodeRecordBytes r;
        std::memcpy(r.bytes, d.data() + at, NodeRecordBytes::SIZE);
        out->records.push_back(r);
        const size_t bit_at = 6 + bitmap + n / 8;
        out->in_use.push_back(bit_at < d.size() && ((static_cast<uint8_t>(d[bit_at]) >> (n % 8)) & 1));
    }
    return true;
}

// ---------------------------------------------------------------- the whole directory

BbsFixture default_bbs(const std::string& dir_in) {
    std::string dir = absolute_dir(dir_in);
    BbsFixture bbs;
    bbs.dat = default_pcboard_dat(dir);
    bbs.sys = default_pcboard_sys();
    bbs.users = default_users(3);
    // An empty node list makes write_bbs_dir leave the node file out.
    bbs.nodes = default_node_file(0);
    bbs.logoff_screen = "\r\nThank you for calling Kestrel Demo BBS.\r\n";
    bbs.door_bat = "@ECHO OFF\r\nQUINPICK NONE " + dir + "\r\n";
    return bbs;
}

// Node 1 shows the same JOHN DOE that the default PCBOARD.SYS has logged on, so the demo's files
// tell one story; JANE SMITH is there as a second node to see.
BbsFixture demo_bbs(const std::string& dir) {
    BbsFixture bbs = default_bbs(dir);
    bbs_set_network(bbs, 1);
    bbs.nodes = default_node_file(2);
    node_set_status(bbs.nodes, 1, 'D', "JOHN DOE", "TAMPA, FL", "");
    node_set_status(bbs.nodes, 2, 'A', "JANE SMITH", "ORLANDO, FL", "");
    return bbs;
}

// The password is taken from the USERS record and copied to PCBOARD.SYS, so the two agree
// whichever record is chosen. A record number past the end adds default records up to it, and only
// the name of the chosen one is replaced.
void bbs_set_caller(BbsFixture& bbs, int record_number, std::string_view full_name) {
    UserRecord& u = users_record(bbs.users, record_number);
    user_set_name(u, full_name);
    pcbsys_set_user_number(bbs.sys, static_cast<uint16_t>(record_number));
    pcbsys_set_caller(bbs.sys, full_name);
    pcbsys_set_password(bbs.sys, field_text(u, user_fields::password));
}

// The caller gives just the speed of the connection; the port speed is fixed here. com_port 1 is
// written as "COM1", in place of the default's "NONE" for a local caller.
void bbs_set_remote(BbsFixture& bbs, int com_port, std::string_view connect_speed) {
    set_dat_line(bbs.dat, dat_line::com_port, "COM" + std::to_string(com_port));
    pcbsys_set_speeds(bbs.sys, connect_speed, "38400");
    set_field_flag(bbs.sys.record, pcbsys_fields::error_corrected, true);
}

// The node number stands in two files and both are set here. The one in PCBOARD.SYS is a single
// byte, so 300 would be stored as 44 there while PCBOARD.DAT says 300; keep node to 255 or less.
void bbs_set_network(BbsFixture& bbs, int node) {
    set_dat_flag(bbs.dat, dat_line::network_mode, true);
    set_dat_line(bbs.dat, dat_line::node_number, std::to_string(node));
    pcbsys_set_node(bbs.sys, static_cast<uint8_t>(node));
}

// The files go where the lines of PCBOARD.DAT say, and an empty line leaves its file out. Only dir
// itself is created, so a line that names another directory needs it to exist. The first failure
// ends the run with the earlier files left in place.
bool write_bbs_dir(const std::string& dir, const BbsFixture& bbs) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        errno = ec.value();
        return false;
    }
    if (!write_pcboard_dat(dir, bbs.dat)) return false;
    if (!write_pcboard_sys(dir, bbs.sys)) return false;
    const std::string& users = bbs.dat.lines[dat_line::users_file];
    if (!users.empty() && !write_users_file(users, bbs.users)) return false;
    std::string log = door_caller_log_path(bbs.dat);
    // Writing zero bytes creates the log or empties the one already there, so each run starts
    // without old entries.
    if (!log.empty() && !write_whole_file(log, "", 0)) return false;
    const std::string& fsec = bbs.dat.lines[dat_line::file_security_list];
    if (!fsec.empty() && !write_whole_file(fsec, "", 0)) return false;
    std::string node_file = door_node_file_path(bbs.dat);
    if (!bbs.nodes.records.empty() && !node_file.empty() && !write_node_file(node_file, bbs.nodes)) return false;
    const std::string& logoff = bbs.dat.lines[dat_line::logoff_display_file];
    if (!logoff.empty() && !bbs.logoff_screen.empty() &&
        !write_whole_file(logoff, bbs.logoff_screen.data(), bbs.logoff_screen.size()))
        return false;
    if (!bbs.door_bat.empty() && !write_whole_file(join(dir, "$DOOR.BAT"), bbs.door_bat.data(), bbs.door_bat.size()))
        return false;
    return true;
}

// Upper-case letters and digits only: the door upper-cases the system directory it is given,
// so the name is then found exactly and never confused with another whose case differs.
std::string make_bbs_temp_dir() {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[6];
        if (::getentropy(random, sizeof random) != 0) return std::string();
        std::string name = "/tmp/PCB";
        // 256 is not a multiple of 36, so the first four letters come up a little more often; for
        // a name that only has to be unused this does not matter.
        for (uint8_t r : random) name += ALPHABET[r % 36];
        // mkdir tests for the name and takes it in one step, so two programs started together
        // cannot both get the same directory. Only a name already taken is worth another try; any
        // other error would come back each time. The empty string means failure.
        if (::mkdir(name.c_str(), 0700) == 0) return name;
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

// Everything below dir is deleted as well. A directory that does not exist is no error, so calling
// this twice still returns true.
bool remove_bbs_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return !ec;
}

std::string absolute_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(dir, ec);
    if (ec) p = dir;
    // The clean-up works on the text alone: the directory need not exist and links are not
    // followed. From /home, "demo/../x/" becomes "/home/x". Slashes at the end are dropped, but
    // the root keeps its one.
    std::string r = p.lexically_normal().string();
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}
