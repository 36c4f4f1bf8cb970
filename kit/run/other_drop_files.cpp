// DOOR32.SYS, DOOR.SYS and DORINFOn.DEF: the caller from another BBS's drop file.
#include "kit/run/other_drop_files.h"

#include <cstring>

#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/platform/program_context.h"
#include "kit/platform/transport.h"
#include "kit/state/caller.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/dates.h"
#include "kit/util/numbers.h"
#include "kit/util/texts.h"

namespace {

constexpr int MAX_LINES = 64;                   // lines looked at; the rest of a long file is ignored
constexpr uint16_t DROP_FILE_LIMIT = 8192;      // bytes of a drop file read
constexpr int DOOR32_LINES = 11;
constexpr int DOOR_SYS_LINES = 20;              // the lines up to the graphics mode
constexpr int DORINFO_LINES = 12;               // the lines up to the minutes left; the FOSSIL flag is optional
constexpr uint16_t PLACE_OTHER_DROP_FILE = 9992;

// A drop file cut into lines: CR LF, LF or a lone CR ends one; Ctrl-Z ends the file.
struct DropLines {
    int count;
    // Views into the caller's byte buffer, not copies, so they hold only while that buffer is
    // alive and unchanged. Line n of the file is lines[n - 1].
    std::string_view lines[MAX_LINES];
};

// Blank lines are kept as empty entries, since the formats go by line number. "AB", CR, LF, "C"
// gives "AB" and "C"; two LFs in a row give an empty line between them.
void split_lines(const uint8_t* bytes, size_t n, DropLines* out) {
    out->count = 0;
    const char* text = reinterpret_cast<const char*>(bytes);
    size_t start = 0;
    size_t i = 0;
    while (i < n && out->count < MAX_LINES) {
        const char c = text[i];
        if (c == '\x1A') break;
        if (c == '\r' || c == '\n') {
            out->lines[out->count++] = std::string_view(text + start, i - start);
            // Steps onto the LF of a CR LF pair, so that the pair ends one line. Otherwise each
            // such line would be followed by an empty one and the later line numbers would be
            // wrong.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            start = ++i;
            continue;
        }
        ++i;
    }
    // A last line without a line end still counts.
    if (out->count < MAX_LINES && start < i) out->lines[out->count++] = std::string_view(text + start, i - start);
}

// Takes blanks and tabs off both ends by narrowing the view; the bytes themselves stay as they
// are.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A whole decimal number of at most 9 digits, an optional minus sign first.
bool parse_int(std::string_view s, int32_t* out) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits. The sign is
    // already off and does not count; a lone "-" is empty here and fails. A plus sign fails in the
    // digit loop.
    if (s.empty() || s.size() > 9) return false;
    int32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = negative ? -v : v;
    return true;
}

void say(DropProblem* problem, int line, std::string_view what) {
    *problem = "line ";
    *problem += int_text(static_cast<int16_t>(line));
    *problem += ": ";
    *problem += what;
}

// Line `number` (from 1) of the file as a number in lo..hi; false with the problem said.
bool number_line(const DropLines& l, int number, int32_t lo, int32_t hi, const char* what, int32_t* out,
                 DropProblem* problem) {
    // The line must exist: the parsers call too_short before they come here. On failure *out keeps
    // its old value.
    int32_t v = 0;
    if (!parse_int(l.lines[number - 1], &v)) {
        ShortString<64> text = what;
        text += " is not a number";
        say(problem, number, text.view());
        return false;
    }
    if (v < lo || v > hi) {
        ShortString<64> text = what;
        text += " is out of range";
        say(problem, number, text.view());
        return false;
    }
    *out = v;
    return true;
}

// A caller's name or place: no control characters, not too long, blanks at the ends off.
bool text_line(const DropLines& l, int number, bool required, const char* what, ShortString<25>* out,
               size_t limit, DropProblem* problem) {
    std::string_view s = trimmed(l.lines[number - 1]);
    for (char c : s) {
        // The cast keeps bytes from 0x80 up, such as accented letters, from being taken for
        // negative values below 0x20 where char is signed. A tab inside the text is refused, while
        // tabs at the ends are already trimmed.
        if (static_cast<uint8_t>(c) < 0x20 || c == '\x7F') {
            ShortString<64> text = what;
            text += " holds control characters";
            say(problem, number, text.view());
            return false;
        }
    }
    // An optional line may be blank and then gives an empty text. The label comes without "the",
    // because it also has to read well after "no ".
    if (required && s.empty()) {
        ShortString<64> text = "no ";
        text += what;
        say(problem, number, text.view());
        return false;
    }
    *out = s.substr(0, limit);
    // Cutting at limit can leave a blank at the new end, when the cut falls just after a word.
    trim_right(*out);
    return true;
}

// Line `number` as a COM port: "COM1" to "COM8", "COM0" for a local caller, any case, a
// colon after it or not; false with the problem (`wrong`) said.
bool com_port_line(const DropLines& l, int number, const char* wrong, int16_t* com, DropProblem* problem) {
    ShortString<8> port = trimmed(l.lines[number - 1]).substr(0, 8);
    upper_case(port);
    std::string_view p = port.view();
    if (!p.empty() && p.back() == ':') p.remove_suffix(1);
    if (p.size() != 4 || p.substr(0, 3) != "COM" || p[3] < '0' || p[3] > '8') {
        say(problem, number, wrong);
        return false;
    }
    *com = static_cast<int16_t>(p[3] - '0');
    return true;
}

// True means failure, with problem filled in: "the file is empty", or for example "only 1 line, 11
// needed".
bool too_short(const DropLines& l, int needed, DropProblem* problem) {
    if (l.count >= needed) return false;
    *problem = l.count == 0 ? ShortString<96>("the file is empty") : ShortString<96>("only ");
    if (l.count > 0) {
        *problem += int_text(static_cast<int16_t>(l.count));
        *problem += l.count == 1 ? " line, " : " lines, ";
        *problem += int_text(static_cast<int16_t>(needed));
        *problem += " needed";
    }
    return true;
}

// The caller's first name: the name up to its first blank.
ShortString<15> first_name_of(const ShortString<25>& name) {
    const std::string_view v = name.view();
    const size_t blank = v.find(' ');
    // A name without a blank gives npos as the length, and substr then takes the whole name.
    return ShortString<15>(v.substr(0, blank));
}

// The line of COM1 when the sysop's KESCOM1 names none: the descriptor DOOR32.SYS hands
// over, a socket with telnet on it unless the BBS has decoded it (raw), a serial device
// opened again in raw mode. The line's problem, if it gives none, names the drop file's line.
void use_drop_file_line(const OtherDropFile& drop, std::string_view file_name, bool raw_socket) {
    const char* kind = nullptr;
    if (drop.comm_type == DROP_COMM_TELNET) {
        kind = raw_socket ? "raw-fd:" : "telnet-fd:";
    } else if (drop.comm_type == DROP_COMM_SERIAL) {
        kind = "tty:/proc/self/fd/";
    } else {
        return;
    }
    ShortString<48> line = kind;
    line += whole_long_text(drop.handle);   // all nine digits the file may hold: a cut one is another descriptor
    char value[64];
    std::memcpy(value, line.view().data(), line.length());
    value[line.length()] = '\0';
    ShortString<48> origin = file_name.substr(0, 40);
    origin += " line 2";
    char origin_text[64];
    std::memcpy(origin_text, origin.view().data(), origin.length());
    origin_text[origin.length()] = '\0';
    transport_set_fallback(1, value, origin_text);
}

// The last name part of a path.
std::string_view base_name(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The first number in a text ("2400 BAUD,N,8,1" gives 2400); false when it starts with none.
bool leading_number(std::string_view s, int32_t* out) {
    s = trimmed(s);
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    return digits > 0 && parse_int(s.substr(0, digits), out);
}

}  // namespace

int16_t dorinfo_node(std::string_view path) {
    const std::string_view base = base_name(path);
    if (base.size() != 12) return 0;
    ShortString<12> name = base;
    upper_case(name);
    const std::string_view v = name.view();
    if (v.substr(0, 7) != "DORINFO" || v.substr(8) != ".DEF") return 0;
    const char n = v[7];
    if (n >= '1' && n <= '9') return static_cast<int16_t>(n - '0');
    if (n >= 'A' && n <= 'Z') return static_cast<int16_t>(n - 'A' + 10);
    return 0;
}

OtherDropKind other_drop_kind(std::string_view path) {
    const std::string_view base = base_name(path);
    if (dorinfo_node(base) > 0) return OtherDropKind::dorinfo;
    ShortString<16> name = base.substr(0, 16);
    if (static_cast<size_t>(name.length()) != base.size()) return OtherDropKind::none;
    upper_case(name);
    if (name.view() == "DOOR32.SYS") return OtherDropKind::door32;
    if (name.view() == "DOOR.SYS") return OtherDropKind::door_sys;
    return OtherDropKind::none;
}

bool parse_door32_sys(const uint8_t* bytes, size_t n, OtherDropFile* out, DropProblem* problem,
                      bool handle_wanted) {
    *out = OtherDropFile{};
    out->handle = -1;
    DropLines l;
    split_lines(bytes, n, &l);
    if (too_short(l, DOOR32_LINES, problem)) return false;
    int32_t comm = 0, handle = 0, baud = 0, security = 0, minutes = 0, emulation = 0, node = 0;
    if (!number_line(l, 1, 0, 2, "the comm type", &comm, problem)) return false;
    // -1 is "no handle": the BBS hands the line over another way, which KESCOM1 must name.
    if (handle_wanted) {
        if (!number_line(l, 2, -1, 999999999, "the comm handle", &handle, problem)) return false;
        if (handle < 0 && comm != DROP_COMM_LOCAL) {
            say(problem, 2, "no comm handle (-1), and KESCOM1 is not set");
            return false;
        }
    } else {
        handle = -1;
    }
    if (!number_line(l, 3, 0, 999999999, "the speed", &baud, problem)) return false;
    if (!text_line(l, 6, true, "caller's name", &out->full_name, 25, problem)) return false;
    if (!number_line(l, 8, 0, 255, "the security level", &security, problem)) return false;
    if (!number_line(l, 9, -999999, 999999, "the minutes left", &minutes, problem)) return false;
    if (!number_line(l, 10, 0, 4, "the emulation", &emulation, problem)) return false;
    if (!number_line(l, 11, 0, 65535, "the node number", &node, problem)) return false;
    out->comm_type = static_cast<uint8_t>(comm);
    out->handle = comm == DROP_COMM_LOCAL ? -1 : handle;
    out->com_port = comm == DROP_COMM_LOCAL ? 0 : 1;
    out->baud = comm == DROP_COMM_LOCAL ? 0 : baud;
    out->security = static_cast<uint8_t>(security);
    out->minutes_left = static_cast<int16_t>(minutes < 0 ? 0 : (minutes > 32767 ? 32767 : minutes));
    out->ansi = emulation != 0;
    out->node = static_cast<int16_t>(node > 32767 ? 32767 : node);
    return true;
}

bool parse_door_sys(const uint8_t* bytes, size_t n, OtherDropFile* out, DropProblem* problem) {
    *out = OtherDropFile{};
    out->handle = -1;
    DropLines l;
    split_lines(bytes, n, &l);
    if (too_short(l, DOOR_SYS_LINES, problem)) return false;
    int16_t com = 0;
    if (!com_port_line(l, 1, "the port is not COM0: to COM8:", &com, problem)) return false;
    int32_t baud = 0, node = 0, security = 0, minutes = 0;
    if (!number_line(l, 2, 0, 999999999, "the speed", &baud, problem)) return false;
    if (!number_line(l, 4, 0, 65535, "the node number", &node, problem)) return false;
    if (!text_line(l, 10, true, "caller's name", &out->full_name, 25, problem)) return false;
    ShortString<25> location;
    if (!text_line(l, 11, false, "caller's location", &location, 24, problem)) return false;
    if (!number_line(l, 15, 0, 255, "the security level", &security, problem)) return false;
    if (!number_line(l, 19, -999999, 999999, "the minutes left", &minutes, problem)) return false;
    ShortString<8> graphics = trimmed(l.lines[19]).substr(0, 8);
    upper_case(graphics);
    if (graphics.view() != "GR" && graphics.view() != "RIP" && graphics.view() != "NG" &&
        graphics.view() != "7E") {
        say(problem, 20, "the graphics mode is not GR, RIP, NG or 7E");
        return false;
    }
    out->com_port = com;
    out->comm_type = out->com_port == 0 ? DROP_COMM_LOCAL : DROP_COMM_SERIAL;
    out->baud = out->com_port == 0 ? 0 : baud;
    out->location = location;
    out->security = static_cast<uint8_t>(security);
    out->minutes_left = static_cast<int16_t>(minutes < 0 ? 0 : (minutes > 32767 ? 32767 : minutes));
    out->ansi = graphics.view() == "GR" || graphics.view() == "RIP";
    out->node = static_cast<int16_t>(node > 32767 ? 32767 : node);
    return true;
}

bool parse_dorinfo_def(const uint8_t* bytes, size_t n, int16_t node, OtherDropFile* out, DropProblem* problem) {
    *out = OtherDropFile{};
    out->handle = -1;
    DropLines l;
    split_lines(bytes, n, &l);
    if (too_short(l, DORINFO_LINES, problem)) return false;
    // The BBS's name is checked but not used: the door's own configuration names the BBS.
    ShortString<25> board;
    if (!text_line(l, 1, false, "BBS's name", &board, 25, problem)) return false;
    int16_t com = 0;
    if (!com_port_line(l, 4, "the port is not COM0 to COM8", &com, problem)) return false;
    int32_t baud = 0, graphics = 0, security = 0, minutes = 0;
    if (!leading_number(l.lines[4], &baud)) {
        say(problem, 5, "the speed is not a number");
        return false;
    }
    ShortString<25> first, last, location;
    if (!text_line(l, 7, true, "caller's first name", &first, 25, problem)) return false;
    if (!text_line(l, 8, false, "caller's last name", &last, 25, problem)) return false;
    if (!text_line(l, 9, false, "caller's location", &location, 24, problem)) return false;
    if (!number_line(l, 10, 0, 2, "the graphics", &graphics, problem)) return false;
    if (!number_line(l, 11, 0, 65535, "the security level", &security, problem)) return false;
    if (!number_line(l, 12, -999999, 999999, "the minutes left", &minutes, problem)) return false;
    out->full_name = first;
    if (!last.empty()) {
        out->full_name += " ";
        out->full_name += last;
    }
    out->com_port = com;
    out->comm_type = out->com_port == 0 ? DROP_COMM_LOCAL : DROP_COMM_SERIAL;
    out->baud = out->com_port == 0 ? 0 : baud;
    out->location = location;
    out->security = static_cast<uint8_t>(security > 255 ? 255 : security);
    out->minutes_left = static_cast<int16_t>(minutes < 0 ? 0 : (minutes > 32767 ? 32767 : minutes));
    out->ansi = graphics != 0;
    out->node = node;
    return true;
}

void take_other_drop_file(std::string_view path, OtherDropKind kind) {
    static uint8_t bytes[DROP_FILE_LIMIT];
    set_current_file_name(path);
    const int16_t handle = file_open(path, 0);
    if (handle < 0) fatal_open_error(PLACE_OTHER_DROP_FILE);
    const int32_t got = file_read(handle, bytes, DROP_FILE_LIMIT);
    file_close(handle);
    OtherDropFile drop;
    DropProblem problem;
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    // The sysop's KESCOM1 names the caller's line: DOOR32.SYS's handle is not read then.
    const char* sysop_line = program_env("KESCOM1");
    const bool line_set = sysop_line != nullptr && *sysop_line != '\0';
    bool parsed = false;
    if (got >= 0) {
        switch (kind) {
            case OtherDropKind::door32: parsed = parse_door32_sys(bytes, n, &drop, &problem, !line_set); break;
            case OtherDropKind::door_sys: parsed = parse_door_sys(bytes, n, &drop, &problem); break;
            case OtherDropKind::dorinfo: parsed = parse_dorinfo_def(bytes, n, dorinfo_node(path), &drop, &problem); break;
            case OtherDropKind::none: break;
        }
    }
    if (!parsed) {
        if (got < 0) problem = "it cannot be read";
        set_message_param3(base_name(path));
        append_message_param3(": ");
        append_message_param3(problem);
        fatal_error("Damaged drop file $3$");
    }
    // DOOR32.SYS's socket speaks telnet unless the sysop says the BBS decoded it already.
    bool raw_socket = false;
    if (const char* socket = program_env("KESDOOR32"); socket != nullptr && *socket != '\0') {
        ShortString<16> value = std::string_view(socket).substr(0, 16);
        upper_case(value);
        raw_socket = value.view() == "RAW";
        if (!raw_socket && value.view() != "TELNET") {
            set_message_param3(std::string_view(socket).substr(0, 40));
            fatal_error("KESDOOR32=$3$ is neither raw nor telnet");
        }
    }

    // A BBS that hands the caller over on standard input and output may call the line
    // local: a line the sysop set for the caller's port is a remote caller on it.
    if (drop.com_port == 0 && line_set) {
        drop.com_port = 1;
        drop.comm_type = DROP_COMM_SERIAL;
    }

    // The drop file image as the PCBoard start would have it: the screens, the time limit
    // and the macros read the caller from it.
    door.local_mode = drop.comm_type == DROP_COMM_LOCAL;
    set_ansi_mode(drop.ansi);
    set_field_text(pcbsys, pcbsys_fields::graphics, drop.ansi ? "Y" : "N");
    set_field_flag(pcbsys, pcbsys_fields::display, true);
    set_field_flag(pcbsys, pcbsys_fields::page_bell, false);
    set_field_flag(pcbsys, pcbsys_fields::caller_alarm, false);
    if (door.local_mode) {
        set_field_text(pcbsys, pcbsys_fields::connect_speed, "Local");
    } else {
        const ShortString<8> speed = long_text(drop.baud == 0 ? 38400 : drop.baud);
        set_field_text(pcbsys, pcbsys_fields::connect_speed, speed.view());
        set_field_text(pcbsys, pcbsys_fields::port_speed, speed.view());
    }
    set_field_text(pcbsys, pcbsys_fields::full_name, drop.full_name.view());
    set_field_text(pcbsys, pcbsys_fields::first_name, first_name_of(drop.full_name).view());
    // No USERS record stands behind the caller: the record number stays blank.
    set_field_word(pcbsys, pcbsys_fields::user_number, pcbsys_fields::NO_CALLER_BLANKS);
    const ShortString<8> logon = time_text();
    set_field_text(pcbsys, pcbsys_fields::logon_time, logon.view());
    set_field_word(pcbsys, pcbsys_fields::logon_minute, static_cast<uint16_t>(now_minutes()));
    set_field_word(pcbsys, pcbsys_fields::minutes_allowed, static_cast<uint16_t>(drop.minutes_left));
    set_field_word(pcbsys, pcbsys_fields::minutes_used, 0);
    set_field_word(pcbsys, pcbsys_fields::credit_minutes, 0);
    set_field_word(pcbsys, pcbsys_fields::conference_add_minutes, 0);

    set_field_text(user_record, user_fields::full_name, drop.full_name.view());
    set_field_text(user_record, user_fields::city, drop.location.view());
    set_field_byte(user_record, user_fields::security, drop.security);

    caller.connect_speed_text = field_text(pcbsys, pcbsys_fields::connect_speed);
    trim_right(caller.connect_speed_text);
    caller.user_full_name = drop.full_name;
    caller.user_first_name = first_name_of(drop.full_name);
    caller.security_level = drop.security;
    caller.current_conference = 0;

    if (drop.node > 0) savestr(&pcb_config.node_number, int_text(drop.node).view());
    pcb_config.port_number = drop.com_port;
    if (drop.handle >= 0) use_drop_file_line(drop, base_name(path), raw_socket);
    // The BBS reads nothing back and logs its caller off itself.
    door_run.save_user_on_exit = false;
    door_run.write_pcbsys_on_exit = false;
}
