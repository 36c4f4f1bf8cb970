// DOS file handles over host file descriptors.
#include "kit/platform/dos_files.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include "kit/platform/dos_errors.h"
#include "kit/platform/dos_names.h"
#include "kit/platform/faults.h"
#include "kit/platform/host_calls.h"
#include "kit/platform/runtime.h"

DosFiles dos_files;

namespace {

bool fail(uint16_t* error, uint16_t code) {
    *error = code;
    return false;
}

// The open handle h; nullptr when h is not one.
DosHandle* open_handle(int16_t h) {
    if (h < DOS_FIRST_HANDLE || h >= DOS_HANDLE_END) return nullptr;
    DosHandle* entry = &dos_files.handles[h];
    return entry->in_use ? entry : nullptr;
}

// The lowest free handle from 5 up; -1 when all are in use.
int16_t free_handle() {
    for (int16_t h = DOS_FIRST_HANDLE; h < DOS_HANDLE_END; ++h) {
        if (!dos_files.handles[h].in_use) return h;
    }
    return -1;
}

int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = host_calls.open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Resolves name and opens it with the host flags; the handle or -1 with *error.
// The host path opened goes to host_path when it is not nullptr (PATH_MAX bytes).
int16_t open_by_name(const char* name, bool for_create, int flags, mode_t mode, uint8_t access, uint16_t* error,
                     char* host_path = nullptr) {
    *error = DOS_OK;
    int16_t h = free_handle();
    if (h < 0) {
        *error = DOS_TOO_MANY_OPEN_FILES;
        return -1;
    }
    char path[PATH_MAX];
    if (!dos_resolve_name(name, path, sizeof path, for_create, error)) return -1;
    const bool writes = for_create || (access & 3) != 0;
    if (writes ? fault_write_open_denied(path) : fault_open_denied(path)) {
        *error = DOS_ACCESS_DENIED;
        return -1;
    }
    int fd = open_retrying(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        // A link in the file's place, where the open asked not to follow one, is a
        // file the door may not write; the host's answer reads like a looping path.
        *error = (errno == ELOOP && (flags & O_NOFOLLOW)) ? DOS_ACCESS_DENIED : dos_error_from_errno(errno);
        return -1;
    }
    // The host opens a directory for reading; DOS refuses any open of one.
    struct stat st;
    if (host_calls.fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        host_calls.close(fd);
        *error = DOS_ACCESS_DENIED;
        return -1;
    }
    DosHandle* entry = &dos_files.handles[h];
    entry->in_use = true;
    entry->access = access;
    entry->fd = fd;
    entry->write_limit = fault_write_limit(path);
    entry->written = 0;
    if (host_path != nullptr) memcpy(host_path, path, strlen(path) + 1);
    return h;
}

// ---- files under made-up names ----

constexpr int TEMP_RANDOM_CHARS = 8;       // letters and digits drawn for a name
constexpr char TEMP_EXTENSION[] = ".$$$";  // DOS's mark of a scratch file
constexpr int TEMP_ATTEMPTS = 100;         // names tried before the directory counts as full

// n bytes no other process can foresee: from the host's random source, or, where that
// gives nothing, from the clock and the process. Names drawn from the latter can be
// guessed, but the exclusive create still never takes a file that is already there.
void random_bytes(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, GRND_NONBLOCK);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == n) return;
    static uint64_t counter = 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                 (static_cast<uint64_t>(getpid()) << 48) ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (; got < n; ++got) {
        // splitmix64: spreads every bit of the seed over every byte
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        out[got] = static_cast<uint8_t>(z ^ (z >> 31));
    }
}

// Writes a new random name (letters, digits, TEMP_EXTENSION and a NUL) at out.
void draw_temp_name(char* out) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint8_t bytes[TEMP_RANDOM_CHARS];
    random_bytes(bytes, sizeof bytes);
    for (int i = 0; i < TEMP_RANDOM_CHARS; ++i) out[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    memcpy(out + TEMP_RANDOM_CHARS, TEMP_EXTENSION, sizeof TEMP_EXTENSION);
}

// Whether the file of entry still stands at its path (not renamed, deleted or replaced).
bool temp_still_there(const DosTempFile& entry) {
    struct stat st;
    return lstat(entry.path, &st) == 0 && st.st_dev == entry.device && st.st_ino == entry.inode;
}

// Removes every made-up file this process left under its made-up name. It runs as the
// program ends, from a fault handler too, so it uses only calls that are safe there.
void remove_leftover_temps() {
    const pid_t self = getpid();
    for (DosTempFile& entry : dos_files.temps) {
        if (entry.in_use && entry.owner == self && temp_still_there(entry)) unlink(entry.path);
        entry.in_use = false;
    }
}

// Keeps the file at path (open on fd) for removal at the program's end. A full table drops
// the entries whose files have gone; when none has, the file is not watched (the door's own
// paths still remove it).
void watch_temp(int fd, const char* path) {
    struct stat st;
    if (host_calls.fstat(fd, &st) != 0 || strlen(path) >= PATH_MAX) return;
    if (!dos_files.temp_cleanup_installed) {
        runtime_add_cleanup(remove_leftover_temps);
        dos_files.temp_cleanup_installed = true;
    }
    DosTempFile* slot = nullptr;
    for (DosTempFile& entry : dos_files.temps) {
        if (entry.in_use && entry.owner == getpid() && temp_still_there(entry)) continue;
        slot = &entry;
        break;
    }
    if (slot == nullptr) return;
    slot->in_use = true;
    slot->owner = getpid();
    slot->device = st.st_dev;
    slot->inode = st.st_ino;
    memcpy(slot->path, path, strlen(path) + 1);
}

// How many of count bytes written at position the disk takes. Without a test
// fault, all of them. With one, bytes over the file's own bytes always go (a
// full disk needs no room to overwrite them), and of the bytes that grow the
// file only as many as the handle's limit has left. *size is the file's size
// before the write.
size_t room_for(DosHandle* entry, off_t position, size_t count, off_t* size) {
    *size = 0;
    if (entry->write_limit < 0) return count;
    struct stat st;
    *size = host_calls.fstat(entry->fd, &st) == 0 ? st.st_size : position;
    uint32_t limit = static_cast<uint32_t>(entry->write_limit);
    off_t room = limit > entry->written ? limit - entry->written : 0;
    off_t allowed = *size + room - position;
    if (allowed <= 0) return 0;
    return static_cast<size_t>(allowed) < count ? static_cast<size_t>(allowed) : count;
}

// Counts what a write of total bytes at position added to a file of size
// bytes against the handle's test limit.
void count_growth(DosHandle* entry, off_t size, off_t position, size_t total) {
    if (entry->write_limit < 0 || total == 0) return;
    off_t end = position + static_cast<off_t>(total);
    if (end > size) entry->written += static_cast<uint32_t>(end - size);
}

// A full disk is a short count, not an error, as on DOS. Other failures are
// reported when nothing was written; after a partial write the short count
// tells and the next write reports.
void note_write_failure(uint16_t* error, size_t total) {
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG && total == 0) *error = dos_error_from_errno(errno);
}

bool has_wildcards(const char* name) { return strpbrk(name, "?*") != nullptr; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether name matches the DOS pattern, ignoring case: ? is one character, *
// any run, and a trailing ".*" also matches a name that has no extension.
bool pattern_match(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* s = name;
    const char* star = nullptr;
    const char* star_s = nullptr;
    while (*s != '\0') {
        if (*p == '?' || (*p != '*' && *p != '\0' && ascii_upper(*p) == ascii_upper(*s))) {
            ++p;
            ++s;
        } else if (*p == '*') {
            star = p++;
            star_s = s;
        } else if (star != nullptr) {
            p = star + 1;
            s = ++star_s;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    if (p[0] == '.' && p[1] == '*') {
        p += 2;
        while (*p == '*') ++p;
    }
    return *p == '\0';
}

// The DOS attribute byte for a host entry called name; false for entries DOS
// has no kind for (devices, pipes, sockets).
bool dos_attributes(const char* name, const struct stat& st, uint8_t* attribute) {
    uint8_t a = 0;
    if (S_ISDIR(st.st_mode)) {
        a |= DOS_ATTR_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        a |= DOS_ATTR_ARCHIVE;
    } else {
        return false;
    }
    if ((st.st_mode & 0222) == 0) a |= DOS_ATTR_READ_ONLY;
    if (name[0] == '.') a |= DOS_ATTR_HIDDEN;
    *attribute = a;
    return true;
}

// Packs the host time t into DOS date and time words, held to the years DOS can show.
void dos_timestamp(time_t t, uint16_t* date, uint16_t* time_of_day) {
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        *date = (1 << 5) | 1;   // 1980-01-01 00:00:00
        *time_of_day = 0;
        return;
    }
    if (tm.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);   // 2107-12-31 23:59:58
        *time_of_day = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time_of_day = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Fills out from the entry at path, called name on disk, when it is a kind of
// entry the search attributes let through.
bool take_entry(const char* path, const char* name, uint16_t attributes, DosFindResult* out) {
    struct stat st;
    if (host_calls.stat(path, &st) != 0) return false;
    uint8_t attribute;
    if (!dos_attributes(name, st, &attribute)) return false;
    // Normal and read-only entries are always found; the others only when asked for.
    uint8_t special = attribute & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY);
    if ((special & attributes) != special) return false;
    out->attribute = attribute;
    dos_timestamp(st.st_mtime, &out->date, &out->time);
    out->size = S_ISDIR(st.st_mode) ? 0 : (st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size));
    size_t len = strlen(name);
    if (len >= sizeof out->name) len = sizeof out->name - 1;
    memcpy(out->name, name, len);
    out->name[len] = '\0';
    return true;
}

// Writes dir, "/" and name to buf; false when they do not fit.
bool join(char* buf, size_t size, const char* dir, const char* name) {
    size_t dir_len = strlen(dir);
    size_t name_len = strlen(name);
    bool slash = dir_len > 0 && dir[dir_len - 1] != '/';
    if (dir_len + (slash ? 1 : 0) + name_len + 1 > size) return false;
    memcpy(buf, dir, dir_len);
    if (slash) buf[dir_len++] = '/';
    memcpy(buf + dir_len, name, name_len + 1);
    return true;
}

}  // namespace

int16_t dos_create(const char* name, uint16_t attributes, uint16_t* error) {
    if (attributes & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) {
        *error = DOS_ACCESS_DENIED;
        return -1;
    }
    mode_t mode = (attributes & DOS_ATTR_READ_ONLY) ? 0444 : 0666;
    return open_by_name(name, true, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, mode, DOS_OPEN_READ_WRITE, error);
}

int16_t dos_create_new(const char* name, uint16_t attributes, uint16_t* error) {
    if (attributes & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) {
        *error = DOS_ACCESS_DENIED;
        return -1;
    }
    mode_t mode = (attributes & DOS_ATTR_READ_ONLY) ? 0444 : 0666;
    return open_by_name(name, true, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode, DOS_OPEN_READ_WRITE, error);
}

int16_t dos_create_temp(const char* dir, char* name_out, size_t size, uint16_t* error) {
    const size_t dir_len = strlen(dir);
    const bool ends_dir = dir_len == 0 || dir[dir_len - 1] == '\\' || dir[dir_len - 1] == '/' || dir[dir_len - 1] == ':';
    if (!ends_dir || dir_len + TEMP_RANDOM_CHARS + sizeof TEMP_EXTENSION > size) {
        *error = DOS_PATH_NOT_FOUND;
        return -1;
    }
    memcpy(name_out, dir, dir_len);
    char path[PATH_MAX];
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        draw_temp_name(name_out + dir_len);
        const int16_t h = open_by_name(name_out, true, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666,
                                       DOS_OPEN_READ_WRITE, error, path);
        if (h >= 0) {
            watch_temp(dos_files.handles[h].fd, path);
            return h;
        }
        if (*error != DOS_FILE_EXISTS) return -1;
    }
    *error = DOS_ACCESS_DENIED;
    return -1;
}

int16_t dos_open(const char* name, uint8_t mode, uint16_t* error) {
    static const int access_flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    uint8_t access = mode & 0x07;
    uint8_t sharing = (mode >> 4) & 0x07;
    if (access > DOS_OPEN_READ_WRITE || sharing > 4) {
        *error = DOS_INVALID_ACCESS;
        return -1;
    }
    // The sharing bits are checked but not enforced: the host has no deny
    // modes between processes, and every open of the door's shared files asks
    // for deny-none anyway. Byte-range locks (dos_lock) are what keep nodes apart.
    return open_by_name(name, false, access_flags[access], 0, access, error);
}

bool dos_close(int16_t handle, uint16_t* error) {
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) return fail(error, DOS_INVALID_HANDLE);
    entry->in_use = false;
    // The descriptor is gone after close even when it reports an error (a
    // network share may report a failed write-back here), so never retry.
    if (host_calls.close(entry->fd) != 0 && errno != EINTR) return fail(error, dos_error_from_errno(errno));
    *error = DOS_OK;
    return true;
}

uint16_t dos_read(int16_t handle, void* buf, uint16_t count, uint16_t* error) {
    *error = DOS_OK;
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) return fail(error, DOS_INVALID_HANDLE);
    if (entry->access == DOS_OPEN_WRITE) return fail(error, DOS_ACCESS_DENIED);
    size_t total = 0;
    while (total < count) {
        ssize_t n = host_calls.read(entry->fd, static_cast<char*>(buf) + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already read are handed over; the failure shows on the next read.
            if (total == 0) *error = dos_error_from_errno(errno);
            break;
        }
        if (n == 0) break;   // end of file
        total += static_cast<size_t>(n);
    }
    return static_cast<uint16_t>(total);
}

uint16_t dos_write(int16_t handle, const void* buf, uint16_t count, uint16_t* error) {
    *error = DOS_OK;
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) return fail(error, DOS_INVALID_HANDLE);
    if (entry->access == DOS_OPEN_READ) return fail(error, DOS_ACCESS_DENIED);
    if (count == 0) {
        // DOS's write of nothing sets the file's end at the current position.
        off_t pos = host_calls.lseek(entry->fd, 0, SEEK_CUR);
        if (pos < 0 || host_calls.ftruncate(entry->fd, pos) != 0) *error = dos_error_from_errno(errno);
        return 0;
    }
    // Where the write lands matters only to a test's full disk.
    off_t position = 0;
    if (entry->write_limit >= 0) {
        position = host_calls.lseek(entry->fd, 0, SEEK_CUR);
        if (position < 0) return fail(error, dos_error_from_errno(errno));
    }
    off_t size = 0;
    size_t allowed = room_for(entry, position, count, &size);
    size_t total = 0;
    while (total < allowed) {
        ssize_t n = host_calls.write(entry->fd, static_cast<const char*>(buf) + total, allowed - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            note_write_failure(error, total);
            break;
        }
        total += static_cast<size_t>(n);
    }
    count_growth(entry, size, position, total);
    return static_cast<uint16_t>(total);
}

uint16_t dos_read_at(int16_t handle, uint32_t offset, void* buf, uint16_t count, uint16_t* error) {
    *error = DOS_OK;
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) return fail(error, DOS_INVALID_HANDLE);
    if (entry->access == DOS_OPEN_WRITE) return fail(error, DOS_ACCESS_DENIED);
    size_t total = 0;
    while (total < count) {
        ssize_t n = host_calls.pread(entry->fd, static_cast<char*>(buf) + total, count - total,
                                     static_cast<off_t>(offset) + static_cast<off_t>(total));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (total == 0) *error = dos_error_from_errno(errno);
            break;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    return static_cast<uint16_t>(total);
}

uint16_t dos_write_at(int16_t handle, uint32_t offset, const void* buf, uint16_t count, uint16_t* error) {
    *error = DOS_OK;
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) return fail(error, DOS_INVALID_HANDLE);
    if (entry->access == DOS_OPEN_READ) return fail(error, DOS_ACCESS_DENIED);
    const off_t position = static_cast<off_t>(offset);
    off_t size = 0;
    size_t allowed = room_for(entry, position, count, &size);
    size_t total = 0;
    // One call carries the whole record; a second one only after the host
    // took part of it (a full disk), to learn why.
    while (total < allowed) {
        ssize_t n = host_calls.pwrite(entry->fd, static_cast<const char*>(buf) + total, allowed - total,
                                      position + static_cast<off_t>(total));
        if (n < 0) {
            if (errno == EINTR) continue;
            note_write_failure(error, total);
            break;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    count_growth(entry, size, position, total);
    return static_cast<uint16_t>(total);
}

bool dos_commit(int16_t handle, uint16_t* error) {
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) return fail(error, DOS_INVALID_HANDLE);
    while (host_calls.fsync(entry->fd) != 0) {
        if (errno == EINTR) continue;
        // A descriptor that cannot be synced at all (a pipe, a device) has nothing to commit.
        if (errno == EINVAL || errno == EROFS) break;
        return fail(error, dos_error_from_errno(errno));
    }
    *error = DOS_OK;
    return true;
}

int32_t dos_seek(int16_t handle, int32_t offset, uint8_t whence, uint16_t* error) {
    *error = DOS_OK;
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) {
        *error = DOS_INVALID_HANDLE;
        return -1;
    }
    static const int host_whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence > DOS_SEEK_END || (whence == DOS_SEEK_START && offset < 0)) {
        *error = DOS_INVALID_FUNCTION;
        return -1;
    }
    off_t pos = host_calls.lseek(entry->fd, offset, host_whence[whence]);
    if (pos < 0) {
        *error = dos_error_from_errno(errno);
        return -1;
    }
    if (pos > INT32_MAX) {
        *error = DOS_INVALID_FUNCTION;
        return -1;
    }
    return static_cast<int32_t>(pos);
}

int32_t dos_file_size(int16_t handle, uint16_t* error) {
    *error = DOS_OK;
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) {
        *error = DOS_INVALID_HANDLE;
        return -1;
    }
    struct stat st;
    if (host_calls.fstat(entry->fd, &st) != 0) {
        *error = dos_error_from_errno(errno);
        return -1;
    }
    if (st.st_size > INT32_MAX) {
        *error = DOS_INVALID_FUNCTION;
        return -1;
    }
    return static_cast<int32_t>(st.st_size);
}

bool dos_delete(const char* name, uint16_t* error) {
    char path[PATH_MAX];
    if (!dos_resolve_name(name, path, sizeof path, false, error)) return false;
    // A read-only file stays, as on DOS; the host would let its owner delete it.
    struct stat st;
    if (host_calls.stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
        return fail(error, DOS_ACCESS_DENIED);
    }
    if (host_calls.unlink(path) != 0) return fail(error, dos_error_from_errno(errno));
    *error = DOS_OK;
    return true;
}

namespace {

// A rename that never replaces, on a file system that cannot be asked for one
// (a cluster file system, an older kernel). Checking for the target and then
// renaming leaves a gap in which another node can put its file there, and the
// rename then destroys it: nodes creating a shared file at the same moment
// would each replace the one before. A hard link is made only where no entry
// is, in one step on every file system that has them, so of several nodes
// renaming onto one name exactly one wins and the others get EEXIST; then the
// old name goes. Directories cannot be linked: for them the check and the
// rename remain (a rename never puts a directory over a file or over a
// directory with entries), as for a file system without hard links, whose
// link answers EPERM or EOPNOTSUPP and is tried no further.
int rename_by_link(const char* from, const char* to) {
    if (host_calls.link(from, to) == 0) {
        // Both names lead to the file now. Should the old one refuse to go,
        // the file is still where it was asked to be, and it must not be
        // undone: another node may already be using it under the new name.
        host_calls.unlink(from);
        return 0;
    }
    const int link_error = errno;
    struct stat st;
    if (link_error == EEXIST || host_calls.stat(from, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // No hard links on this file system: the file cannot be renamed safely here.
        errno = link_error == EOPNOTSUPP || link_error == ENOSYS ? EPERM : link_error;
        return -1;
    }
    if (host_calls.stat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return host_calls.rename(from, to);
}

}  // namespace

bool dos_rename(const char* from, const char* to, uint16_t* error) {
    char from_path[PATH_MAX];
    char to_path[PATH_MAX];
    if (!dos_resolve_name(from, from_path, sizeof from_path, false, error)) return false;
    if (!dos_resolve_name(to, to_path, sizeof to_path, true, error)) return false;
    // DOS never replaces an existing file on rename; the host's rename would
    // silently destroy it, so ask the host not to.
    int result = host_calls.rename_noreplace(from_path, to_path);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) result = rename_by_link(from_path, to_path);
    if (result != 0) {
        return fail(error, errno == EEXIST || errno == ENOTEMPTY ? DOS_ACCESS_DENIED : dos_error_from_errno(errno));
    }
    *error = DOS_OK;
    return true;
}

namespace {

// Whether path itself is a symbolic link (looked at without following it).
bool is_link(const char* path) {
    const int fd = open_retrying(path, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st;
    const bool link = host_calls.fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
    host_calls.close(fd);
    return link;
}

// Gives the file at path the permissions and owner of `like`; a failure leaves
// the defaults, which the door can still read and write.
void take_attributes(const char* path, const struct stat& like) {
    int fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return;
    if (host_calls.fchown(fd, like.st_uid, like.st_gid) != 0) {
        // Only root may give a file away; ours keeps its owner then.
    }
    host_calls.fchmod(fd, like.st_mode & 07777);
    host_calls.close(fd);
}

// Commits the directory that holds path, so a rename in it survives a power
// loss. A directory that cannot be opened or synced is left as it is: the
// rename itself has happened.
void commit_directory(const char* path) {
    char dir[PATH_MAX];
    size_t len = strlen(path);
    if (len >= sizeof dir) return;
    memcpy(dir, path, len + 1);
    char* slash = strrchr(dir, '/');
    if (slash == nullptr) {
        dir[0] = '.';
        dir[1] = '\0';
    } else if (slash == dir) {
        dir[1] = '\0';
    } else {
        *slash = '\0';
    }
    int fd = open_retrying(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    while (host_calls.fsync(fd) != 0 && errno == EINTR) {
    }
    host_calls.close(fd);
}

}  // namespace

bool dos_replace(const char* from, const char* to, uint16_t* error) {
    char from_path[PATH_MAX];
    char to_path[PATH_MAX];
    if (!dos_resolve_name(from, from_path, sizeof from_path, false, error)) return false;
    // An existing target is found whatever the case of its name on the host, so
    // it is replaced rather than joined by a second file of another case.
    if (!dos_resolve_name(to, to_path, sizeof to_path, false, error)) {
        if (*error != DOS_FILE_NOT_FOUND) return false;
        if (!dos_resolve_name(to, to_path, sizeof to_path, true, error)) return false;
    }
    struct stat old_target;
    if (host_calls.stat(to_path, &old_target) == 0) {
        if (S_ISDIR(old_target.st_mode)) return fail(error, DOS_ACCESS_DENIED);
        // A link in the target's place is replaced, not followed: what it points at may be
        // any file, and its permissions and owner are not the new file's to take.
        if (!is_link(to_path)) take_attributes(from_path, old_target);
    }
    if (host_calls.rename(from_path, to_path) != 0) return fail(error, dos_error_from_errno(errno));
    commit_directory(to_path);
    *error = DOS_OK;
    return true;
}

bool dos_find_first(const char* name, uint16_t attributes, DosFindResult* out, uint16_t* error) {
    char dir_path[PATH_MAX];
    char path[PATH_MAX];
    const char* pattern = nullptr;
    if (!dos_resolve_parent(name, dir_path, sizeof dir_path, &pattern, error)) return false;
    if (pattern[0] == '\0') return fail(error, DOS_NO_MORE_FILES);
    bool wild = has_wildcards(pattern);
    // A plain name is looked up exactly first; that works even in a directory we may not list.
    if (!wild && join(path, sizeof path, dir_path, pattern) && take_entry(path, pattern, attributes, out)) {
        *error = DOS_OK;
        return true;
    }
    DIR* dir = host_calls.opendir(dir_path);
    if (dir == nullptr) return fail(error, errno == ENOENT || errno == ENOTDIR ? DOS_PATH_NOT_FOUND : dos_error_from_errno(errno));
    // Of several matches the first in byte order wins, so the result does not depend on directory order.
    bool found = false;
    DosFindResult candidate;
    while (struct dirent* entry = host_calls.readdir(dir)) {
        const char* entry_name = entry->d_name;
        if (strcmp(entry_name, ".") == 0 || strcmp(entry_name, "..") == 0) continue;
        if (!pattern_match(pattern, entry_name)) continue;
        if (found && strcmp(entry_name, out->name) >= 0) continue;
        if (!join(path, sizeof path, dir_path, entry_name)) continue;
        if (!take_entry(path, entry_name, attributes, &candidate)) continue;
        *out = candidate;
        found = true;
    }
    host_calls.closedir(dir);
    if (!found) return fail(error, DOS_NO_MORE_FILES);
    *error = DOS_OK;
    return true;
}

bool dos_lock(int16_t handle, uint32_t offset, uint32_t length, bool lock, uint16_t* error) {
    DosHandle* entry = open_handle(handle);
    if (entry == nullptr) return fail(error, DOS_INVALID_HANDLE);
    *error = DOS_OK;
    // The host reads a length of 0 as "to the end of the file and beyond";
    // DOS locks nothing then.
    if (length == 0) return true;
    // Open-file-description locks, not POSIX fcntl locks: a POSIX lock belongs
    // to the process and is dropped when the process closes ANY descriptor of
    // the file, so one module's close of the node file would silently release
    // another module's lock on it; and POSIX locks never conflict within one
    // process. An OFD lock belongs to this handle's open file, conflicts with
    // every other handle (this process or another node's) and lasts until
    // this handle is closed or unlocks it, as a DOS lock does. The host allows
    // an exclusive lock only on a handle open for writing, so a read-only
    // handle takes a shared one, which still keeps out every writer's lock.
    struct flock range;
    memset(&range, 0, sizeof range);
    range.l_type = !lock ? F_UNLCK : (entry->access == DOS_OPEN_READ ? F_RDLCK : F_WRLCK);
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    range.l_pid = 0;   // required for OFD locks
    if (host_calls.fcntl_lock(entry->fd, F_OFD_SETLK, &range) != 0) {
        int err = errno;
        return fail(error, err == EAGAIN || err == EACCES ? DOS_LOCK_VIOLATION : dos_error_from_errno(err));
    }
    return true;
}

bool dos_lock_wait(int16_t handle, uint32_t offset, uint32_t length, uint32_t max_wait_ms, uint16_t* error) {
    // Another node holds such a lock only for the moment of one write, so a
    // short sleep between tries costs nothing; a holder that never lets go
    // (a stopped process) is given up on after max_wait_ms.
    const struct timespec one_ms = {0, 1000000};
    for (uint32_t waited = 0;; ++waited) {
        if (dos_lock(handle, offset, length, true, error)) return true;
        if (*error != DOS_LOCK_VIOLATION || waited >= max_wait_ms) return false;
        nanosleep(&one_ms, nullptr);
    }
}

uint16_t dos_version() { return 0x0500; }
