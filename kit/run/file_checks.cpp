// The file security list, the password question, copy_file and move_file.
#include "kit/run/file_checks.h"

#include <cstring>
#include <string>

#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/console/paging.h"
#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/platform/dos_files.h"
#include "kit/platform/dos_names.h"
#include "kit/run/caller_log.h"
#include "kit/run/pcboard_dat.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/util/control_chars.h"
#include "kit/util/paths.h"
#include "kit/util/texts.h"

namespace {

constexpr std::string_view REFUSAL = "Insufficient Download Security for";

// A field the line reader hands back once the list has ended.
bool end_marker(const ShortString<255>& field) { return field.length() == 1 && field.at(1) == CTRL_Z; }

// "FREE" and "NOTIME" are how the BBS writes "no password".
bool no_password(const ShortString<255>& password) {
    return password.empty() || password == "FREE" || password == "NOTIME" || end_marker(password);
}

// Compares the whole of both texts, whatever differs where, so the time taken tells
// nothing about how much of a typed password was right.
bool same_text(std::string_view a, std::string_view b) {
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// Overwrites a buffer that held a typed password, in a way the compiler keeps.
void wipe(void* p, size_t n) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

// Whether two DOS names are one existing file, however each is spelled.
bool same_file(const ShortString<65>& a, const ShortString<65>& b) {
    const std::string name_a(a.view());
    const std::string name_b(b.view());
    return dos_same_file(name_a.c_str(), name_b.c_str());
}

// The copy itself; false when destination did not get every byte (it is then deleted and
// the reason logged and shown).
bool copy_through_buffer(const ShortString<65>& source, const ShortString<65>& destination) {
    // Creating the destination would empty the source first.
    if (same_file(source, destination)) {
        ShortString<128> notice = "Sorry, can't copy ";
        notice += source;
        notice += " onto itself";
        log_message(notice.view(), true);
        return false;
    }
    int16_t in = file_open(source.view(), FILE_READ);
    if (in == NO_HANDLE) return false;
    // The buffer comes first: an existing destination is only emptied once the copy can run.
    int32_t size = COPY_BUFFER_MAX;
    const int64_t largest = static_cast<int64_t>(largest_dos_block()) - COPY_BUFFER_RESERVE;
    if (largest < size) size = static_cast<int32_t>(largest);
    if (size <= 0) {
        file_close(in);
        log_message("Can't allocate COPY_FILE buffer!", true);
        return false;
    }
    int16_t out = file_create(destination.view());
    if (out == NO_HANDLE) {
        file_close(in);
        return false;
    }
    uint8_t* buffer = nullptr;
    dos_getmem(&buffer, static_cast<uint16_t>(size));
    bool read_failed = false;
    int32_t got = 0;
    uint16_t put = 0;
    do {
        got = file_read(in, buffer, static_cast<uint16_t>(size));
        if (got < 0) {
            // Only what was read goes out: nothing of this attempt is written.
            read_failed = true;
            break;
        }
        put = file_write(out, buffer, static_cast<uint16_t>(got));
    } while (put == static_cast<uint16_t>(size));
    free_dos_block(&buffer);
    file_close(out);
    file_close(in);
    if (read_failed) {
        file_delete(destination.view());
        ShortString<128> notice = "Sorry, can't read ";
        notice += source;
        notice += ", no copy made";
        log_message(notice.view(), true);
        return false;
    }
    if (put != static_cast<uint16_t>(got)) {
        file_delete(destination.view());
        ShortString<128> notice = "Sorry, no disk space for ";
        notice += destination;
        log_message(notice.view(), true);
        return false;
    }
    return true;
}

// Where a name lies, for comparing the request with the list's directories: the host's
// one path of it when it exists, else its DOS form in one spelling (see dos_form_key).
struct PlaceKey {
    bool real;            // text is the host path of an existing file or directory
    char text[1024];      // NUL-terminated
};

bool same_place(const PlaceKey& a, const PlaceKey& b) { return a.real == b.real && std::strcmp(a.text, b.text) == 0; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A DOS name in one spelling: upper case, backslashes only, no empty or "." components,
// each ".." taking the component before it away (none above the top).
void dos_form_key(std::string_view name, PlaceKey* key) {
    std::string out;
    size_t i = 0;
    if (name.size() >= 2 && name[1] == ':') {
        out += static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 'a' + 'A' : name[0]);
        out += ':';
        i = 2;
    }
    if (i < name.size() && is_separator(name[i])) out += '\\';
    const size_t top = out.size();
    while (i < name.size()) {
        while (i < name.size() && is_separator(name[i])) ++i;
        size_t end = i;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(i, end - i);
        i = end;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            size_t cut = out.size();
            while (cut > top && out[cut - 1] != '\\') --cut;
            if (cut > top) --cut;   // the separator in front of the component
            out.resize(cut > top ? cut : top);
            continue;
        }
        if (out.size() > top) out += '\\';
        for (char c : part) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    key->real = false;
    const size_t n = out.size() < sizeof key->text ? out.size() : sizeof key->text - 1;
    std::memcpy(key->text, out.data(), n);
    key->text[n] = '\0';
}

// The key of a directory as the sysop or the caller names it ("" is the current one).
void directory_key(std::string_view dos_dir, PlaceKey* key) {
    std::string name(dos_dir.empty() ? std::string_view(".") : dos_dir);
    if (name.size() == 2 && name[1] == ':') name += '\\';   // a drive alone is its top directory
    key->real = dos_real_name(name.c_str(), key->text, sizeof key->text);
    if (key->real) return;
    // The host finds no ".." past a directory that is missing; DOS takes it off the name.
    dos_form_key(name, key);
    char real[sizeof key->text];
    if (dos_real_name(key->text, real, sizeof real)) {
        key->real = true;
        std::memcpy(key->text, real, sizeof real);
    }
}

// Where the requested file lies and the name its patterns are matched against. An existing
// file is taken where the host has it (a link at its target, under its own name); the
// name of a missing one as written, in one spelling.
void request_place(const ShortString<128>& wanted, PlaceKey* dir, ShortString<50>* name) {
    const std::string_view w = wanted.view();
    size_t cut = w.size();
    while (cut > 0 && !is_separator(w[cut - 1]) && !(cut == 2 && w[1] == ':')) --cut;
    const std::string dos_name(w);
    char real[sizeof dir->text];
    if (dos_real_name(dos_name.c_str(), real, sizeof real)) {
        const char* slash = std::strrchr(real, '/');
        if (slash != nullptr && slash[1] != '\0') {
            dir->real = true;
            const size_t dir_len = slash == real ? 1 : static_cast<size_t>(slash - real);
            std::memcpy(dir->text, real, dir_len);
            dir->text[dir_len] = '\0';
            ShortString<50> host_name = std::string_view(slash + 1);
            upper_case(host_name);
            *name = host_name;
            return;
        }
    }
    // No such file: the names alone decide, each in one spelling.
    dos_form_key(w.substr(0, cut), dir);
    *name = ShortString<50>(w.substr(cut));
}

// A DOS name as the platform takes it: NUL-terminated.
struct CName {
    char text[72];
};

CName c_name(const ShortString<65>& s) {
    CName n;
    std::memcpy(n.text, s.data(), static_cast<size_t>(s.length()));
    n.text[s.length()] = '\0';
    return n;
}

}  // namespace

bool check_file_security(const ShortString<128>& path, const ShortString<50>& list) {
    // DOS names are the same in any case; the list's fields are read upper case, so the
    // path is compared upper case too (a lower-case request must not pass by an entry).
    ShortString<128> wanted = path;
    upper_case(wanted);
    for (int i = 1; i <= wanted.length(); ++i)
        if (wanted[i] == '/') wanted[i] = '\\';
    // Every spelling of the file is one place: the directories are compared where they
    // lie, not as written ("C:\FILES\.\A.ZIP" is in C:\FILES).
    PlaceKey wanted_dir;
    ShortString<50> match_name;
    request_place(wanted, &wanted_dir, &match_name);
    const ShortString<50> file_name = path_file_name(wanted);
    // No list configured: nothing is protected.
    if (list.empty()) return true;
    openfile(list.view());
    if (!readbas.readbas_ok) {
        set_current_file_name(list.view());   // the error names the list, not the file asked for
        fatal_open_error(PLACE_SECURITY_LIST);
    }
    while (!readbas_eof()) {
        const ShortString<255> entry_dir = read_dir_field();
        if (end_marker(entry_dir)) break;
        const ShortString<255> spec = read_dir_field();
        if (end_marker(spec)) break;
        const uint16_t security = read_int_field();
        ShortString<255> password = read_dir_field();
        if (no_password(password)) password.clear();
        if (!entry_dir.empty()) {
            // Only an existing file needs the entry's directory looked up on the host.
            PlaceKey entry_place;
            if (wanted_dir.real) directory_key(entry_dir.view(), &entry_place);
            else dos_form_key(entry_dir.view(), &entry_place);
            if (!same_place(entry_place, wanted_dir)) continue;
        }
        // A pattern would tell the caller nothing: they are shown the name they asked for.
        const bool pattern = spec.empty() || char_pos('*', spec) > 0 || char_pos('?', spec) > 0;
        const ShortString<50> shown = pattern ? ShortString<50>(file_name) : ShortString<50>(spec);
        if (wildcard_match(spec, match_name)) {
            readbas_close();
            return check_password(shown.view(), security, password.view(), REFUSAL);
        }
    }
    readbas_close();
    return true;
}

bool check_password(std::string_view name, uint16_t required, std::string_view password, std::string_view refusal) {
    if (caller.security_level < required) {
        set_message_param3(name);
        ShortString<128> line = refusal;
        line += " ($3$)";
        log_message(line.view(), true);
        pause_if_output();
        return false;
    }
    if (password.empty()) return true;
    set_message_param3(name);
    emit_text("$YELLOW$Enter password for ($3$) access: ");
    // The line editor masks the echo, shows dots again after an interruption and keeps
    // only dots as what the caller's line shows.
    ShortString<255> answer;
    line_input(answer, PASSWORD_ANSWER_MAX, false, false);
    emit_newline();
    if (answer.empty() || door.call_ended) {
        wipe(&answer, sizeof answer);
        return false;
    }
    upper_case(answer);
    const bool passed = same_text(answer.view(), password);
    wipe(&answer, sizeof answer);
    if (passed) return true;
    set_message_param3("");
    set_message_param4(name);
    log_message("Incorrect password ($3$) for ($4$)", true);
    pause_if_output();
    return false;
}

void copy_file(const ShortString<65>& source, const ShortString<65>& destination) {
    copy_through_buffer(source, destination);
}

bool copy_file_checked(const ShortString<65>& source, const ShortString<65>& destination) {
    return copy_through_buffer(source, destination);
}

uint16_t move_file(const ShortString<65>& source, const ShortString<65>& destination) {
    const CName from = c_name(source);
    const CName to = c_name(destination);
    uint16_t error = 0;
    // Onto itself (the same name, or another spelling of it) the file is where it should be:
    // only its date changes, as for any move.
    const bool in_place = same_file(source, destination);
    if (!in_place && !dos_rename(from.text, to.text, &error)) {
        // Across drives (or onto a name that is taken): copy, and let the source go only
        // once the whole of it is in the destination.
        if (!copy_through_buffer(source, destination)) return MOVE_COPY_FAILED;
        file_delete(source.view());
        return 0;
    }
    // Rewriting the first byte gives the moved file the date and time of the move.
    int16_t h = file_open(destination.view(), FILE_READ_WRITE);
    if (h == NO_HANDLE) return MOVE_READ_FAILED;
    uint8_t first = 0;
    uint16_t result = 0;
    if (file_read(h, &first, 1) != 1) result = MOVE_READ_FAILED;
    else if (file_seek(h, 0, 0) != 0 || file_write(h, &first, 1) != 1) result = MOVE_WRITE_FAILED;
    file_close(h);
    return result;
}
