// File access by DOS handle with retries and one-line diagnostics.
#include "kit/files/file_access.h"

#include <cstring>

#include "kit/files/file_events.h"
#include "kit/platform/dos_errors.h"
#include "kit/platform/dos_files.h"
#include "kit/platform/dos_names.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/program_context.h"
#include "kit/util/control_chars.h"
#include "kit/util/door_clock.h"
#include "kit/util/numbers.h"
#include "kit/util/texts.h"

FileAccessState file_access;

namespace {

constexpr uint16_t DOS_3 = 0x0300;         // sharing modes exist from DOS 3.0 on
constexpr uint16_t FIND_ALL_ENTRIES = 63;  // read-only, hidden, system, volume, directory, archive
constexpr int TEXT_BLOCK = 128;            // appends look for Ctrl-Z in the last block of this size
constexpr int TEMP_NAME_LENGTH = 12;       // a made-up name: eight characters and ".$$$"

const ShortString<64> NO_NAME{};

void ensure_init() {
    if (!file_access.initialised) file_access_init();
}

// RETRY_COUNT as a decimal number: leading blanks, an optional sign, digits
// and nothing after them; false when it is anything else or leaves 16 bits.
bool parse_count(const char* text, int16_t* out) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return false;
    int32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        if (value > 32768) return false;
    }
    if (*text != '\0') return false;
    if (negative) value = -value;
    if (value > 32767) return false;
    *out = static_cast<int16_t>(value);
    return true;
}

// The current file name with a terminating NUL, as DOS takes it.
struct DosName {
    char text[65];   // up to 64 characters and the NUL
};

DosName dos_name_of(const ShortString<64>& name) {
    DosName n;
    std::memcpy(n.text, name.data(), static_cast<size_t>(name.length()));
    n.text[name.length()] = '\0';
    return n;
}

void remember_handle(int16_t handle, const ShortString<64>& name) {
    if (handle >= FIRST_NAMED_HANDLE && handle <= LAST_NAMED_HANDLE)
        file_access.handle_names[handle - FIRST_NAMED_HANDLE] = name;
}

// The wait after a reported failure. It reads no keys and checks no carrier:
// the door is stuck on a file until the retries are over. It runs on the
// door's clock (so a test clock running faster shortens it) and sleeps in
// time slices, so it costs no processor time.
void error_pause(uint32_t duration_ms) { pause_ms(static_cast<int32_t>(duration_ms)); }

}  // namespace

void file_access_init() {
    file_access.initialised = true;
    int16_t count = 0;
    const char* text = program_env("RETRY_COUNT");
    if (text == nullptr || !parse_count(text, &count) || count == 0) count = DEFAULT_RETRY_COUNT;
    file_access.retry_count = count;
}

int16_t retry_count() {
    ensure_init();
    return file_access.retry_count;
}

const ShortString<64>& current_file_name() { return file_access.current_file_name; }

const ShortString<64>& set_current_file_name(std::string_view name) {
    file_access.current_file_name = name;
    trim_right(file_access.current_file_name);
    return file_access.current_file_name;
}

uint16_t last_file_error() { return file_access.last_file_error; }

const ShortString<64>& handle_name(int16_t handle) {
    if (handle < FIRST_NAMED_HANDLE || handle > LAST_NAMED_HANDLE) return NO_NAME;
    return file_access.handle_names[handle - FIRST_NAMED_HANDLE];
}

bool write_short() { return file_access.write_short; }

ShortString<128> shown_file_name(std::string_view name) {
    ShortString<128> shown = name;
    trim_right(shown);
    if (shown.length() >= 2 && shown.at(2) == ':') return shown;
    char dos[129];
    std::memcpy(dos, shown.data(), static_cast<size_t>(shown.length()));
    dos[shown.length()] = '\0';
    char host[256];
    dos_host_spelling(dos, host, sizeof host);
    return ShortString<128>(host);
}

ShortString<64> open_failure_reason() {
    if (!file_access.failure_reason.empty()) return file_access.failure_reason;
    const uint16_t code = file_access.last_open_result == DOS_FILE_NOT_FOUND ? DOS_FILE_NOT_FOUND : file_access.last_file_error;
    return ShortString<64>(dos_error_name(code));
}

std::string_view file_operation_name(FileOperation operation) {
    switch (operation) {
    case FILE_OP_OPEN: return "OPEN";
    case FILE_OP_CREAT: return "CREAT";
    case FILE_OP_READ: return "READ";
    case FILE_OP_WRITE: return "WRITE";
    case FILE_OP_RSEEK: return "RSEEK";
    case FILE_OP_LSEEK: return "LSEEK";
    case FILE_OP_LOCK: return "LOCK";
    case FILE_OP_UNLCK: return "UNLCK";
    case FILE_OP_COMMIT: return "COMMIT";
    case FILE_OP_RENAME: return "RENAME";
    }
    return "?";
}

bool report_file_error(FileOperation operation, uint16_t error) {
    file_access.last_file_error = error;
    if (error == DOS_OK) return false;

    ShortString<255> line = " DOS error [";
    switch (error) {
    case DOS_FILE_NOT_FOUND: line += "FILE NOT FOUND"; break;
    case DOS_PATH_NOT_FOUND: line += "DIR NOT FOUND"; break;
    case DOS_ACCESS_DENIED: line += "ACCESS DENIED"; break;
    default: line += word_text(error).view(); break;
    }
    line += "] on file [";
    line += shown_file_name(file_access.current_file_name.view());
    line += "] during [";
    line += file_operation_name(operation);
    line += "]";
    file_access.failure_reason = dos_failure_reason();
    if (!file_access.failure_reason.empty()) {
        line += ": ";
        line += file_access.failure_reason;
    }
    file_events.diagnostic(line.view());
    // Without a local console the screen is seen by nobody: the sysop reads it in the log.
    if (host_headless() && !file_access.quiet_standard_error) host_error_line(line.view());
    // A failure that waiting cannot mend is not waited on (nor, in file_open, tried again).
    const DosName dos = dos_name_of(file_access.current_file_name);
    char host[256];
    dos_host_spelling(dos.text, host, sizeof host);
    file_access.failure_lasts = dos_failure_lasts(host);
    if (!file_access.failure_lasts) error_pause(FILE_ERROR_PAUSE_MS);
    return true;
}

int16_t file_open(std::string_view name, uint8_t mode) {
    ensure_init();
    file_access.last_open_result = FILE_FAILED;
    file_access.failure_reason.clear();
    if (file_access.retry_count < 1) return NO_HANDLE;
    for (int attempt = 1; attempt <= file_access.retry_count; ++attempt) {
        const ShortString<64>& trimmed = set_current_file_name(name);
        if (trimmed.empty()) {
            file_access.last_open_result = DOS_FILE_NOT_FOUND;
            return NO_HANDLE;
        }
        const DosName dos = dos_name_of(trimmed);
        uint8_t dos_mode = mode;
        if (dos_version() >= DOS_3) dos_mode |= DOS_DENY_NONE;
        uint16_t error = DOS_OK;
        dos_forget_failure();   // the reason reported is this call's own
        const int16_t handle = dos_open(dos.text, dos_mode, &error);
        if (handle != NO_HANDLE && error == DOS_OK) {
            remember_handle(handle, trimmed);
            file_access.last_open_result = 0;
            return handle;
        }
        if (error == DOS_FILE_NOT_FOUND) {
            file_access.last_open_result = DOS_FILE_NOT_FOUND;
            return NO_HANDLE;
        }
        report_file_error(FILE_OP_OPEN, error);
        if (error == DOS_PATH_NOT_FOUND) return NO_HANDLE;
        // A directory, a read-only file system or a file only its owner may open: trying
        // again changes nothing but the caller's wait.
        if (file_access.failure_lasts) return NO_HANDLE;
    }
    return NO_HANDLE;
}

namespace {

// Creates the named file through create (dos_create or dos_create_new) and keeps its name
// with the handle. On failure last_open_result is set and the DOS error handed back in
// *error; the caller decides what is reported.
int16_t create_through(std::string_view name, int16_t (*create)(const char*, uint16_t, uint16_t*),
                       uint16_t* error /* OUT */) {
    ensure_init();
    const ShortString<64>& trimmed = set_current_file_name(name);
    file_access.failure_reason.clear();
    *error = DOS_OK;
    if (trimmed.empty()) {
        file_access.last_open_result = DOS_FILE_NOT_FOUND;
        return NO_HANDLE;
    }
    const DosName dos = dos_name_of(trimmed);
    dos_forget_failure();   // the reason reported is this call's own
    const int16_t handle = create(dos.text, 0, error);
    if (handle != NO_HANDLE && *error == DOS_OK) {
        file_access.last_file_error = DOS_OK;
        remember_handle(handle, trimmed);
        file_access.last_open_result = 0;
        return handle;
    }
    return NO_HANDLE;
}

}  // namespace

int16_t file_create(std::string_view name) {
    uint16_t error = DOS_OK;
    const int16_t handle = create_through(name, dos_create, &error);
    if (handle != NO_HANDLE || error == DOS_OK) return handle;
    report_file_error(FILE_OP_CREAT, error);
    file_access.last_open_result = FILE_FAILED;
    return NO_HANDLE;
}

int16_t file_create_new(std::string_view name) {
    uint16_t error = DOS_OK;
    const int16_t handle = create_through(name, dos_create_new, &error);
    if (handle != NO_HANDLE || error == DOS_OK) return handle;
    file_access.last_open_result = error == DOS_FILE_EXISTS ? DOS_FILE_EXISTS : FILE_FAILED;
    if (error != DOS_FILE_EXISTS) report_file_error(FILE_OP_CREAT, error);
    return NO_HANDLE;
}

int16_t file_create_temp(std::string_view beside, ShortString<64>* name) {
    ensure_init();
    name->clear();
    const ShortString<64>& trimmed = set_current_file_name(beside);
    int cut = trimmed.length();
    while (cut > 0 && trimmed.at(cut) != '\\' && trimmed.at(cut) != '/' && trimmed.at(cut) != ':') --cut;
    ShortString<64> directory = trimmed.copy(1, cut);
    file_access.last_open_result = FILE_FAILED;
    if (directory.length() + TEMP_NAME_LENGTH > 64) return NO_HANDLE;
    const DosName dir_name = dos_name_of(directory);
    char made[sizeof(DosName) + 1];
    uint16_t error = DOS_OK;
    const int16_t handle = dos_create_temp(dir_name.text, made, sizeof made, &error);
    if (handle != NO_HANDLE && error == DOS_OK) {
        *name = set_current_file_name(made);
        file_access.last_file_error = DOS_OK;
        remember_handle(handle, *name);
        file_access.last_open_result = 0;
        return handle;
    }
    // The report names the directory and the kind of name that could not be made there.
    directory += "????????.$$$";
    *name = set_current_file_name(directory.view());
    report_file_error(FILE_OP_CREAT, error);
    return NO_HANDLE;
}

void file_create_empty(std::string_view name) {
    const int16_t handle = file_create(name);
    if (handle != NO_HANDLE) file_close(handle);
}

void file_close(int16_t handle) {
    uint16_t ignored = DOS_OK;
    dos_close(handle, &ignored);
}

void file_delete(std::string_view name) {
    const ShortString<64>& trimmed = set_current_file_name(name);
    if (trimmed.empty()) return;
    const DosName dos = dos_name_of(trimmed);
    uint16_t ignored = DOS_OK;
    dos_delete(dos.text, &ignored);
}

namespace {

// A directory search for name (every kind of entry) into *found; false for an empty name or none.
bool find_entry(std::string_view name, DosFindResult* found) {
    const ShortString<64>& trimmed = set_current_file_name(name);
    if (trimmed.empty()) return false;
    const DosName dos = dos_name_of(trimmed);
    uint16_t error = DOS_OK;
    return dos_find_first(dos.text, FIND_ALL_ENTRIES, found, &error);
}

}  // namespace

bool file_exists(std::string_view name) {
    DosFindResult found;
    return find_entry(name, &found);
}

bool file_is_directory(std::string_view name) {
    DosFindResult found;
    return find_entry(name, &found) && (found.attribute & DOS_ATTR_DIRECTORY) != 0;
}

int32_t file_read(int16_t handle, void* buffer, uint16_t count) {
    ensure_init();
    for (int attempt = 1; attempt <= file_access.retry_count; ++attempt) {
        uint16_t error = DOS_OK;
        dos_forget_failure();   // the reason reported is this call's own
        const uint16_t got = dos_read(handle, buffer, count, &error);
        if (!report_file_error(FILE_OP_READ, error)) return got;
        if (error != DOS_ACCESS_DENIED) return -1;
    }
    return -1;
}

uint16_t file_write(int16_t handle, const void* buffer, uint16_t count) {
    uint16_t error = DOS_OK;
    dos_forget_failure();   // the reason reported is this call's own
    uint16_t written = dos_write(handle, buffer, count, &error);
    const bool failed = report_file_error(FILE_OP_WRITE, error);
    if (failed) written = FILE_FAILED;
    file_access.write_short = failed || written != count;
    return written;
}

int32_t file_seek(int16_t handle, int32_t offset, uint8_t method) {
    uint16_t error = DOS_OK;
    dos_forget_failure();   // the reason reported is this call's own
    const int32_t position = dos_seek(handle, offset, method, &error);
    if (report_file_error(FILE_OP_LSEEK, error)) return -1;
    return position;
}

int32_t file_seek_record(int16_t handle, uint16_t record_number, uint16_t record_size, uint8_t method) {
    const uint32_t offset = static_cast<uint32_t>(record_number) * record_size;
    uint16_t error = DOS_OK;
    // Products past 2 GiB come out negative here; DOS refuses them and the failure is reported.
    dos_forget_failure();   // the reason reported is this call's own
    const int32_t position = dos_seek(handle, static_cast<int32_t>(offset), method, &error);
    if (report_file_error(FILE_OP_RSEEK, error)) return -1;
    return position;
}

int32_t file_read_at(int16_t handle, uint32_t offset, void* buffer, uint16_t count) {
    ensure_init();
    for (int attempt = 1; attempt <= file_access.retry_count; ++attempt) {
        uint16_t error = DOS_OK;
        dos_forget_failure();   // the reason reported is this call's own
        const uint16_t got = dos_read_at(handle, offset, buffer, count, &error);
        if (!report_file_error(FILE_OP_READ, error)) return got;
        if (error != DOS_ACCESS_DENIED) return -1;
    }
    return -1;
}

uint16_t file_write_at(int16_t handle, uint32_t offset, const void* buffer, uint16_t count) {
    uint16_t error = DOS_OK;
    dos_forget_failure();   // the reason reported is this call's own
    uint16_t written = dos_write_at(handle, offset, buffer, count, &error);
    const bool failed = report_file_error(FILE_OP_WRITE, error);
    if (failed) written = FILE_FAILED;
    file_access.write_short = failed || written != count;
    return written;
}

bool file_commit(int16_t handle) {
    uint16_t error = DOS_OK;
    dos_forget_failure();   // the reason reported is this call's own
    dos_commit(handle, &error);
    return !report_file_error(FILE_OP_COMMIT, error);
}

bool file_replace(std::string_view from, std::string_view to) {
    const DosName from_name = dos_name_of(set_current_file_name(from));
    const ShortString<64>& target = set_current_file_name(to);
    if (from_name.text[0] == '\0' || target.empty()) return false;
    const DosName to_name = dos_name_of(target);
    uint16_t error = DOS_OK;
    dos_forget_failure();   // the reason reported is this call's own
    dos_replace(from_name.text, to_name.text, &error);
    return !report_file_error(FILE_OP_RENAME, error);
}

int32_t file_seek_text_end(int16_t handle) {
    const int32_t size = file_seek(handle, 0, DOS_SEEK_END);
    if (size <= 0) return size;
    // The start of the last 128-byte block, over the whole 32-bit size: a
    // 24-bit block address would send appends to a file of 16 MiB or more
    // (a busy caller log) into the middle of it, over lines already written.
    const int32_t block = (size - 1) & ~static_cast<int32_t>(TEXT_BLOCK - 1);
    if (file_seek(handle, block, DOS_SEEK_START) < 0) return -1;
    char bytes[TEXT_BLOCK];
    const int32_t got = file_read(handle, bytes, TEXT_BLOCK);
    // A block that cannot be read is left alone: appending at the end loses nothing.
    if (got < 0) return file_seek(handle, 0, DOS_SEEK_END);
    int32_t index = 0;
    while (index < got && bytes[index] != CTRL_Z) ++index;
    return file_seek(handle, block + index, DOS_SEEK_START);
}

bool file_lock(int16_t handle, uint32_t offset, uint16_t length) { return file_lock_wait(handle, offset, length, 0); }

bool file_lock_wait(int16_t handle, uint32_t offset, uint16_t length, uint32_t wait_ms) {
    uint16_t error = DOS_OK;
    if (dos_lock_wait(handle, offset, length, wait_ms, &error)) {
        file_access.last_file_error = DOS_OK;
        return true;
    }
    switch (error) {
    case DOS_INVALID_FUNCTION:   // no file sharing: there is nothing to lock against
        file_access.last_file_error = error;
        return true;
    case DOS_ACCESS_DENIED:
    case DOS_SHARING_VIOLATION:
    case DOS_LOCK_VIOLATION:     // another node holds the range; the caller tries again
        file_access.last_file_error = error;
        return false;
    default:
        report_file_error(FILE_OP_LOCK, error);
        return false;
    }
}

void file_unlock(int16_t handle, uint32_t offset, uint16_t length) {
    uint16_t error = DOS_OK;
    if (dos_lock(handle, offset, length, false, &error)) {
        file_access.last_file_error = DOS_OK;
        return;
    }
    switch (error) {
    case DOS_INVALID_FUNCTION:
    case DOS_ACCESS_DENIED:
    case DOS_SHARING_VIOLATION:
    case DOS_LOCK_VIOLATION:
        file_access.last_file_error = error;
        return;
    default:
        report_file_error(FILE_OP_UNLCK, error);
    }
}
