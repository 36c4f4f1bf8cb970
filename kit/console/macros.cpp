// Macro expansion: the table of names, the scan with its pass limit, the replace step, the
// values behind each name and the action macros.
#include "kit/console/macros.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "kit/console/colours.h"
#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/console/paging.h"
#include "kit/errors/debug_file.h"
#include "kit/errors/error_events.h"
#include "kit/state/caller.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/dates.h"
#include "kit/util/heap_string.h"
#include "kit/util/numbers.h"
#include "kit/util/texts.h"

constexpr std::string_view macro_table[MACRO_COUNT] = {
    "$DISP-",      "$2$",        "$3$",         "$4$",          "$5W$",        "$6W$",       // 0-5
    "$7L$",        "$8S$",       "$C$",         "$B$",          "$N$",         "$R$",        // 6-11
    "$@$",         "$FIRST$",    "$SCRATCH$",   "$MAIL$",       "$SYSOP$",     "$NAME$",     // 12-17
    "$CONF$",      "$TIME$",     "$NODE$",      "$CONFNUM$",    "@BOARDNAME@", "@BYTELIMIT@",  // 18-23
    "@BYTESLEFT@", "@CITY@",     "@DATAPHONE@", "@DAYBYTES@",   "@DLBYTES@",   "@DLFILES@",  // 24-29
    "@EXPDATE@",   "@FIRST@",    "@HOMEPHONE@", "@INCONF@",     "@LASTDATEON@", "@LASTTIMEON@",  // 30-35
    "@NUMCALLS@",  "@NUMTIMESON@", "@SECURITY@", "@SYSDATE@",   "@SYSTIME@",   "@TIMELEFT@",  // 36-41
    "@TIMELIMIT@", "@TIMEUSED@", "@UPBYTES@",   "@UPFILES@",    "@USER@",      "$LASTMSGNO$",  // 42-47
    "$MSGCOUNT$",  "$YES$",      "$NO$",        "@EVENT@",      "$RED$",       "$GREEN$",    // 48-53
    "$YELLOW$",    "$BLUE$",     "$MAGENTA$",   "$CYAN$",       "$WHITE$",     "$GRAY$",     // 54-59
    "$DEFAULT$",   "@CLS@",      "$CLREOL$",    "$NONSTOP$",    "@MORE@",      "@WAIT@",     // 60-65
    "$IFMEMBER-",  "$PLAY$",     "@X",          "@BEEP@",       "@BPS@",                     // 66-70
};

namespace {

// Table indexes the code refers to by name.
enum MacroIndex : int {
    M_DISP = 0, M_P2, M_P3, M_P4, M_P5W, M_P6W, M_P7L, M_P8S, M_C, M_B, M_N, M_R, M_AT, M_FIRST,
    M_SCRATCH, M_MAIL, M_SYSOP, M_NAME, M_CONF, M_TIME, M_NODE, M_CONFNUM, M_BOARDNAME, M_BYTELIMIT,
    M_BYTESLEFT, M_CITY, M_DATAPHONE, M_DAYBYTES, M_DLBYTES, M_DLFILES, M_EXPDATE, M_AT_FIRST,
    M_HOMEPHONE, M_INCONF, M_LASTDATEON, M_LASTTIMEON, M_NUMCALLS, M_NUMTIMESON, M_SECURITY,
    M_SYSDATE, M_SYSTIME, M_TIMELEFT, M_TIMELIMIT, M_TIMEUSED, M_UPBYTES, M_UPFILES, M_USER,
    M_LASTMSGNO, M_MSGCOUNT, M_YES, M_NO, M_EVENT, M_RED, M_GREEN, M_YELLOW, M_BLUE, M_MAGENTA,
    M_CYAN, M_WHITE, M_GRAY, M_DEFAULT, M_CLS, M_CLREOL, M_NONSTOP, M_MORE, M_WAIT, M_IFMEMBER,
    M_PLAY, M_COLOUR_CODE, M_BEEP, M_BPS,
};
static_assert(M_BPS == MACRO_COUNT - 1, "every name has its index");

// The first index the repeated scan looks at; $DISP- and the parameter texts come after it.
constexpr int FIRST_SCANNED = M_P5W;
// Finding a name from here up sends the scan back to FIRST_SCANNED.
constexpr int FIRST_RESTARTING = M_P6W;
constexpr int16_t UNLIMITED_KBYTES = 32767;      // kbytes_allowed of a caller without a download limit
constexpr int GROUPED_DIGITS_MAX = 20;           // a number's text is cut to this before grouping

// ---- finding names ----

// The names grouped by their first two characters, so a "$" or "@" in a text is checked only
// against the few names that can start there.
struct NameIndex {
    uint8_t start[256];          // first slot in order[] of each group
    uint8_t count[256];          // names in each group
    uint8_t order[MACRO_COUNT];  // table indexes, group by group
};

// Group of a name that starts with first ("$" or "@") followed by second.
constexpr unsigned group_of(char first, char second) {
    return (first == '@' ? 128u : 0u) | (static_cast<unsigned char>(second) & 0x7Fu);
}

constexpr NameIndex build_name_index() {
    NameIndex ix{};
    for (const std::string_view& name : macro_table) ++ix.count[group_of(name[0], name[1])];
    unsigned next = 0;
    for (unsigned g = 0; g < 256; ++g) {
        ix.start[g] = static_cast<uint8_t>(next);
        next += ix.count[g];
    }
    uint8_t filled[256] = {};
    for (int i = 0; i < MACRO_COUNT; ++i) {
        unsigned g = group_of(macro_table[i][0], macro_table[i][1]);
        ix.order[ix.start[g] + filled[g]++] = static_cast<uint8_t>(i);
    }
    return ix;
}

constexpr NameIndex name_index = build_name_index();

// Which table names occur in a text: bit i of the 128 bits is set when macro_table[i] does.
struct Present {
    uint64_t bits[2];
};

Present present_names(const ShortString<255>& work) {
    Present found{{0, 0}};
    const char* s = work.data();
    const int n = work.length();
    for (int k = 0; k + 1 < n; ++k) {
        if (s[k] != '$' && s[k] != '@') continue;
        const unsigned g = group_of(s[k], s[k + 1]);
        for (int slot = name_index.start[g], end = slot + name_index.count[g]; slot < end; ++slot) {
            const int i = name_index.order[slot];
            const std::string_view name = macro_table[i];
            if (name.size() <= static_cast<size_t>(n - k) && std::memcmp(s + k, name.data(), name.size()) == 0)
                found.bits[i / 64] |= uint64_t{1} << (i % 64);
        }
    }
    return found;
}

// The lowest index from `from` up whose name is present, -1 when none is.
int lowest_present(const Present& p, int from) {
    for (int word = from / 64; word < 2; ++word) {
        uint64_t bits = p.bits[word];
        if (word == from / 64) bits &= ~uint64_t{0} << (from % 64);
        if (bits != 0) return word * 64 + std::countr_zero(bits);
    }
    return -1;
}

bool is_present(const Present& p, int i) { return (p.bits[i / 64] >> (i % 64)) & 1u; }

// ---- values ----

using Value = ShortString<MACRO_VALUE_MAX>;

// Text without its trailing blanks and control characters.
Value trimmed(std::string_view text) {
    Value v = text;
    trim_right(v);
    return v;
}

// A number as the macros show it: decimal, cut to 20 characters, grouped; kilo adds the "k".
Value grouped(int64_t number, bool kilo = false) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
    (void)ec;   // 24 characters hold every 64-bit value
    size_t n = static_cast<size_t>(end - buf);
    if (n > GROUPED_DIGITS_MAX) n = GROUPED_DIGITS_MAX;
    Value text = std::string_view(buf, n);
    if (kilo) text += 'k';
    return format_count(text.view());
}

// An 8-byte byte counter of the user record in K: the whole part of bytes / 1024, then "k".
Value kbytes_value(RecordField f) {
    return grouped(mbf_double_value(user_record.bytes + f.offset) / 1024, true);
}

// A YYMMDD field of the user record as MM-DD-YY.
Value date_value(RecordField f) { return date_mmddyy(ShortString<8>(field_text(user_record, f))).view(); }

int16_t signed_field(RecordField f) { return static_cast<int16_t>(field_word(pcbsys, f)); }

// The connection speed as the drop file gives it, trimmed.
Value connect_speed_value() { return trimmed(field_text(pcbsys, pcbsys_fields::connect_speed)); }

// ---- the replace steps ----

// An action macro acts once per expansion (its caller has done that), then the replace step
// puts the value in place of its occurrences, and every occurrence beyond the replace step
// goes: a second $CLREOL$ still erases, while a name left in the text cannot act again when
// the scan starts over.
void replace_then_remove_rest(ShortString<255>& work, std::string_view name, std::string_view value) {
    replace_macro(work, name, value);
    for (int at; (at = work.find(name)) != 0;) work.erase(at, static_cast<int>(name.size()));
}

// ---- values a caller controls ----

// Within one expansion, the "$" and "@" of a value the caller controls (a name, a city, a
// phone number) stand as two bytes the text does not hold, so that no macro name in the value
// is found by the later passes; they become "$" and "@" again when the expansion is done.
struct CallerMarks {
    char dollar;   // stands for "$"; 0 when no free byte was found
    char at;       // stands for "@"
};

// Control bytes no text shows as such, so they can stand for "$" and "@" inside one text.
constexpr uint8_t mark_candidates[] = {1, 2, 3, 4, 5, 6, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 29, 30, 31};

CallerMarks choose_marks(const ShortString<255>& s) {
    bool used[256] = {};
    for (char c : s.view()) used[static_cast<uint8_t>(c)] = true;
    CallerMarks marks{0, 0};
    for (uint8_t c : mark_candidates) {
        if (used[c]) continue;
        if (marks.dollar == 0) {
            marks.dollar = static_cast<char>(c);
        } else {
            marks.at = static_cast<char>(c);
            return marks;
        }
    }
    return CallerMarks{0, 0};
}

// A value the caller controls, with its "$" and "@" marked (or, in a text that leaves no
// byte free for the marks, turned into blanks) and the mark bytes it held itself blanked.
Value caller_value(std::string_view text, const CallerMarks& marks) {
    Value v = trimmed(text);
    for (int i = 1; i <= v.length(); ++i) {
        char& c = v[i];
        if (marks.dollar != 0 && (c == marks.dollar || c == marks.at)) c = ' ';
        if (c == '$') c = marks.dollar != 0 ? marks.dollar : ' ';
        else if (c == '@') c = marks.at != 0 ? marks.at : ' ';
    }
    return v;
}

void unmark(ShortString<255>& work, const CallerMarks& marks) {
    if (marks.dollar == 0) return;
    for (int i = 1; i <= work.length(); ++i) {
        if (work[i] == marks.dollar) work[i] = '$';
        else if (work[i] == marks.at) work[i] = '@';
    }
}

// ---- handling one macro ----

// $IFMEMBER-n$: the digits after the name and the character that ends them go; then the name
// becomes "YES" or "NO " for a conference the BBS has.
void handle_ifmember(ShortString<255>& work) {
    const std::string_view name = macro_table[M_IFMEMBER];
    const int p = work.find(name);
    const int after = p + static_cast<int>(name.size());
    int32_t n = 0;
    while (work.at(after) >= '0' && work.at(after) <= '9') {
        // Held below any conference number, so a run of digits cannot wrap back into range.
        if (n < 100000) n = n * 10 + (work.at(after) - '0');
        work.erase(after, 1);
    }
    work.erase(after, 1);
    if (n >= 0 && n <= pcb_config.highest_conference) {
        // The door loads no table of the caller's conference flags, so membership is never known.
        replace_macro(work, name, "NO ");
    } else {
        // A conference the BBS does not have: the name goes at once. Left in place, every later
        // pass of the scan would take one more character of the text after it.
        work.erase(p, static_cast<int>(name.size()));
    }
}

// A heap-string value: trimmed, or nothing (the name stays) when the string was never set.
void replace_from_heap(ShortString<255>& work, std::string_view name, const HeapString& source) {
    if (source.block == nullptr) return;
    replace_macro(work, name, trimmed(heap_view(source)).view());
}

// Handles macro i, whose name is in the work buffer.
void handle_macro(int i, ShortString<255>& work, const CallerMarks& marks) {
    const std::string_view name = macro_table[i];
    const MessageParams& mp = door.message_params;
    Value v;
    switch (i) {
        case M_DISP: return;   // display requests are the sysop's, handled elsewhere
        case M_P2: v = mp.param2; break;
        case M_P3: v = mp.param3; break;
        case M_P4: v = mp.param4; break;
        case M_P5W: v = grouped(mp.param5); break;
        case M_P6W: v = grouped(mp.param6); break;
        case M_P7L: v = grouped(mp.param7); break;
        case M_P8S: v = format_count(mbf_single_text(mp.param8).view()); break;
        case M_C:
        case M_BPS: v = connect_speed_value(); break;
        case M_B: {
            // The five-character field cannot hold 115200.
            std::string_view speed = field_text(pcbsys, pcbsys_fields::port_speed);
            v = speed == "11520" ? Value("115200") : trimmed(speed);
            break;
        }
        case M_N: v = grouped(pcb_config.port_number); break;
        case M_R: v = door_files.door_res_file; break;
        case M_AT:
            // Joined as they are: the BBS reads this name back exactly.
            v = "@";
            v += door_run.pcb_dir;
            v += "\\$DOOR.NAM";
            break;
        case M_FIRST:
        case M_AT_FIRST: v = caller_value(caller.user_first_name.view(), marks); break;
        case M_SCRATCH: v = door_files.scratch_file; break;
        case M_MAIL: v = door_files.mail_file; break;
        case M_SYSOP: return replace_from_heap(work, name, pcb_config.sysop_name);
        case M_NAME:
        case M_USER: v = caller_value(caller.user_full_name.view(), marks); break;
        case M_CONF: v = grouped(field_byte(user_record, user_fields::conference_byte)); break;
        case M_TIME:
        case M_TIMELEFT: v = grouped(signed_field(pcbsys_fields::minutes_left)); break;
        case M_NODE: return replace_from_heap(work, name, pcb_config.node_number);
        case M_CONFNUM: v = grouped(caller.current_conference); break;
        case M_BOARDNAME: return replace_from_heap(work, name, pcb_config.board_name);
        case M_BYTELIMIT: {
            int16_t allowed = signed_field(pcbsys_fields::kbytes_allowed);
            v = allowed == UNLIMITED_KBYTES ? Value("Unlimited") : grouped(allowed, true);
            break;
        }
        case M_BYTESLEFT:
            v = signed_field(pcbsys_fields::kbytes_allowed) == UNLIMITED_KBYTES ? Value("Unlimited")
                                                                               : grouped(kbytes_left(), true);
            break;
        case M_CITY: v = caller_value(field_text(user_record, user_fields::city), marks); break;
        case M_DATAPHONE: v = caller_value(field_text(user_record, user_fields::business_phone), marks); break;
        case M_DAYBYTES: v = kbytes_value(user_fields::bytes_today); break;
        case M_DLBYTES: v = kbytes_value(user_fields::total_downloaded); break;
        case M_DLFILES: v = grouped(field_word(user_record, user_fields::downloads)); break;
        case M_EXPDATE: v = date_value(user_fields::expiry_date); break;
        case M_HOMEPHONE: v = caller_value(field_text(user_record, user_fields::home_phone), marks); break;
        case M_INCONF: break;   // nothing in the door fills it
        case M_LASTDATEON: v = date_value(user_fields::last_date_on); break;
        case M_LASTTIMEON: v = field_text(user_record, user_fields::last_time_on); break;
        case M_NUMCALLS: v = "-1"; break;   // the door reads no message base that keeps the count
        case M_NUMTIMESON: v = grouped(field_word(user_record, user_fields::times_on)); break;
        case M_SECURITY: v = grouped(caller.security_level); break;
        case M_SYSDATE: v = today_text(); break;
        case M_SYSTIME: v = time_text(); break;
        case M_TIMELIMIT: v = grouped(signed_field(pcbsys_fields::minutes_allowed)); break;
        case M_TIMEUSED: v = grouped(minutes_online()); break;
        case M_UPBYTES: v = kbytes_value(user_fields::total_uploaded); break;
        case M_UPFILES: v = grouped(field_word(user_record, user_fields::uploads)); break;
        case M_LASTMSGNO:
        case M_MSGCOUNT: v = "0"; break;   // no message base: no numbers or counts
        case M_YES: v = "YES"; break;
        case M_NO: v = "NO"; break;
        case M_EVENT: v = pcb_config.event_time; break;
        case M_RED: case M_GREEN: case M_YELLOW: case M_BLUE: case M_MAGENTA: case M_CYAN:
        case M_WHITE: case M_GRAY: v = colour_by_index(COLOUR_RED + (i - M_RED)); break;
        case M_DEFAULT: v = colour_by_index(COLOUR_DEFAULT); break;
        case M_CLS:
            start_page();
            return replace_then_remove_rest(work, name, "\x1b[2J\x0c\r \r");
        case M_CLREOL: return replace_then_remove_rest(work, name, "\x1b[K");
        case M_NONSTOP:
            start_nonstop_output();
            return replace_then_remove_rest(work, name, "");
        case M_MORE:
            work.clear();
            force_more();
            return;
        case M_WAIT:
            work.clear();
            wait_enter();
            return;
        case M_IFMEMBER: return handle_ifmember(work);
        case M_PLAY: v = door_run.home_directory; break;
        case M_COLOUR_CODE: return expand_colour_codes(work, work.find(name));
        case M_BEEP:
            beep();
            return replace_then_remove_rest(work, name, "");
        default: return;
    }
    replace_macro(work, name, v.view());
}

}  // namespace

void replace_macro(ShortString<255>& buffer, std::string_view name, std::string_view value) {
    if (name.empty()) return;
    value = value.substr(0, MACRO_VALUE_MAX);
    for (int i = 0; i < MACRO_MAX_REPLACEMENTS; ++i) {
        int at = buffer.find(name);
        if (at == 0) return;
        buffer.erase(at, static_cast<int>(name.size()));
        buffer.insert(at, value);
    }
}

ShortString<128> format_count(std::string_view text) {
    ShortString<128> t = text.substr(0, 128);
    int k = t.length();
    if (k > 0 && t.at(k) == 'k') --k;
    // A minus sign is no digit: -1234 groups as -1,234, never -,123 for -123.
    const int sign = t.at(1) == '-' ? 1 : 0;
    while (k - sign > 3) {
        k -= 3;
        t.insert(k + 1, ",");
    }
    return t;
}

void expand_macros(ShortString<255>& s) {
    // Most texts hold no macro at all: two byte scans and nothing else.
    const int n = s.length();
    if (std::memchr(s.data(), '$', n) == nullptr && std::memchr(s.data(), '@', n) == nullptr) return;
    // A translator tracing a foreign-language run wants the "{" texts exactly as stored.
    if (debug_file_is_open() && field_byte(pcbsys, pcbsys_fields::language) != ' ' && s.at(1) == '{') return;

    ShortString<255> work = s;
    const CallerMarks marks = choose_marks(work);
    // The lowest-indexed name present is handled first; after each one from $6W$ up the scan
    // starts over, so names inside values are expanded in turn, until the pass limit, after
    // which the scan only goes on upwards.
    int passes = 1;
    Present present = present_names(work);
    for (int from = FIRST_SCANNED;;) {
        const int i = lowest_present(present, from);
        if (i < 0) break;
        handle_macro(i, work, marks);
        present = present_names(work);
        if (i >= FIRST_RESTARTING && passes < MACRO_MAX_PASSES) {
            ++passes;
            from = FIRST_SCANNED;
        } else {
            from = i + 1;
        }
    }
    // The parameter texts come last and are never scanned again, so they show as stored.
    for (int i = M_DISP; i < FIRST_SCANNED; ++i) {
        if (!is_present(present, i)) continue;
        handle_macro(i, work, marks);
        present = present_names(work);
    }
    unmark(work, marks);
    s = work;
}

void macros_register_events() { error_events_register({.expand_message = expand_macros}); }
