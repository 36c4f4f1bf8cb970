// The file security list, the password question, copy_file and move_file.
#include "kit/run/file_checks.h"

#include <cstring>

#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/console/paging.h"
#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/platform/dos_files.h"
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

// The copy itself; false when destination did not get every byte (it is then deleted and
// the reason logged and shown).
bool copy_through_buffer(const ShortString<65>& source, const ShortString<65>& destination) {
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
    const ShortString<50> directory = path_directory(wanted);
    const ShortString<50> file_name = path_file_name(wanted);
    openfile(list.view());
    if (!readbas.readbas_ok) fatal_open_error(PLACE_SECURITY_LIST);
    while (!readbas_eof()) {
        const ShortString<255> entry_dir = read_dir_field();
        if (end_marker(entry_dir)) break;
        const ShortString<255> spec = read_dir_field();
        if (end_marker(spec)) break;
        const uint16_t security = read_int_field();
        ShortString<255> password = read_dir_field();
        if (no_password(password)) password.clear();
        if (!entry_dir.empty() && entry_dir.view() != directory.view()) continue;
        // A pattern would tell the caller nothing: they are shown the name they asked for.
        const bool pattern = spec.empty() || char_pos('*', spec) > 0 || char_pos('?', spec) > 0;
        const ShortString<50> shown = pattern ? ShortString<50>(file_name) : ShortString<50>(spec);
        if (wildcard_match(spec, file_name)) {
            readbas_close();
            return check_password(shown.view(), security, password.view(), REFUSAL);
        }
    }
    readbas_close();
    return true;
}

bool check_password(std::string_view name, uint16_t required, std::string_view password, std::string_view refusal) {
    MessageParams& mp = door.message_params;
    if (caller.security_level < required) {
        mp.param3 = name;
        ShortString<128> line = refusal;
        line += " ($3$)";
        log_message(line.view(), true);
        pause_if_output();
        return false;
    }
    if (password.empty()) return true;
    mp.param3 = name;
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
    mp.param3.clear();
    mp.param4 = name;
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
    if (!dos_rename(from.text, to.text, &error)) {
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
