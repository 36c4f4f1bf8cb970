// DOS names to host paths: drive map, separators, case-insensitive lookup, and the
// directories found, remembered for the run.
#include "kit/platform/dos_names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits.h>

#include "kit/platform/dos_errors.h"
#include "kit/platform/host_calls.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the len bytes at a equal the NUL-terminated b, ignoring ASCII case.
bool same_ignoring_case(const char* a, size_t len, const char* b) {
    for (size_t i = 0; i < len; ++i) {
        if (b[i] == '\0' || ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return b[len] == '\0';
}

// A host path being built: text in buf, len bytes used, size the capacity with the NUL.
struct PathBuilder {
    char* buf;     // NUL-terminated path so far ("" stands for the current directory)
    size_t len;    // bytes in use
    size_t size;   // capacity including the NUL
};

// Sets the path to text; false when it does not fit.
bool path_set(PathBuilder* p, const char* text) {
    size_t n = strlen(text);
    if (n + 1 > p->size) return false;
    memcpy(p->buf, text, n + 1);
    p->len = n;
    return true;
}

// Appends "/" and the len bytes of comp; false (path unchanged) when it does not fit.
bool path_append(PathBuilder* p, const char* comp, size_t len) {
    bool need_slash = p->len > 0 && p->buf[p->len - 1] != '/';
    size_t total = p->len + (need_slash ? 1 : 0) + len;
    if (total + 1 > p->size) return false;
    if (need_slash) p->buf[p->len++] = '/';
    memcpy(p->buf + p->len, comp, len);
    p->len = total;
    p->buf[total] = '\0';
    return true;
}

// Cuts the path back to len bytes.
void path_truncate(PathBuilder* p, size_t len) {
    p->len = len;
    p->buf[len] = '\0';
}

bool is_directory(const char* path) {
    struct stat st;
    return host_calls.stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks up the component comp (len bytes) in the directory p names and, when
// found, appends the name as it is on disk. need_dir asks for a directory.
// Returns 0 found, DOS_FILE_NOT_FOUND for no such entry (path unchanged), or
// another DOS code when the lookup itself failed.
uint16_t path_lookup(PathBuilder* p, const char* comp, size_t len, bool need_dir) {
    if (len > NAME_MAX) return DOS_PATH_NOT_FOUND;
    size_t dir_len = p->len;
    if (!path_append(p, comp, len)) return DOS_PATH_NOT_FOUND;
    struct stat st;
    if (host_calls.stat(p->buf, &st) == 0) {
        if (need_dir && !S_ISDIR(st.st_mode)) {
            path_truncate(p, dir_len);
            return DOS_PATH_NOT_FOUND;
        }
        return DOS_OK;
    }
    int stat_errno = errno;
    path_truncate(p, dir_len);
    if (stat_errno != ENOENT) return dos_error_from_errno(stat_errno);

    // No exact match: search the directory for the name in another case.
    DIR* dir = host_calls.opendir(dir_len > 0 ? p->buf : ".");
    if (dir == nullptr) {
        int err = errno;
        return (err == ENOENT || err == ENOTDIR) ? DOS_PATH_NOT_FOUND : dos_error_from_errno(err);
    }
    char best[NAME_MAX + 1];
    best[0] = '\0';
    uint16_t result = DOS_FILE_NOT_FOUND;
    for (;;) {
        errno = 0;
        struct dirent* entry = host_calls.readdir(dir);
        if (entry == nullptr) {
            if (errno != 0 && result != DOS_OK) result = dos_error_from_errno(errno);
            break;
        }
        if (!same_ignoring_case(comp, len, entry->d_name)) continue;
        if (result == DOS_OK && strcmp(entry->d_name, best) >= 0) continue;
        if (need_dir) {
            bool dir_entry = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                size_t keep = p->len;
                dir_entry = path_append(p, entry->d_name, len) && is_directory(p->buf);
                path_truncate(p, keep);
            }
            if (!dir_entry) continue;
        }
        memcpy(best, entry->d_name, len + 1);
        result = DOS_OK;
    }
    host_calls.closedir(dir);
    if (result != DOS_OK) return result;
    return path_append(p, best, len) ? DOS_OK : DOS_PATH_NOT_FOUND;
}

// Sets p to the directory a name counts from and returns the rest of the
// name after the drive and the leading separators.
const char* path_start(const char* dos_name, PathBuilder* p, bool* fits) {
    const char* rest = dos_name;
    *fits = true;
    if (((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) && rest[1] == ':') {
        char var[] = "KESDRIVE_X";
        var[9] = ascii_upper(rest[0]);
        const char* base = getenv(var);
        *fits = path_set(p, (base != nullptr && base[0] != '\0') ? base : "/");
        rest += 2;
    } else if (is_separator(rest[0])) {
        *fits = path_set(p, "/");
    } else {
        *fits = path_set(p, "");
    }
    while (is_separator(*rest)) ++rest;
    return rest;
}

bool fail(uint16_t* error, uint16_t code) {
    *error = code;
    return false;
}

constexpr int FOUND_DIRS = 16;         // directories remembered
constexpr size_t FOUND_KEY = 256;      // longest DOS directory text remembered, with its NUL
constexpr size_t FOUND_PATH = 512;     // longest host directory remembered, with its NUL

// A directory of a DOS name that was found on the host: the directory part of the
// name as it was given, the drive's host directory it counted from, and what it is on disk.
struct FoundDir {
    char dos_dir[FOUND_KEY];     // the name up to its last separator, "" for a free entry
    char base[FOUND_KEY];        // the drive's host directory when the name has a drive, else ""
    char host_dir[FOUND_PATH];   // the host directory it resolved to
};

// The directories found so far, kept for the run: written by dos_resolve_parent only.
struct FoundDirs {
    FoundDir entries[FOUND_DIRS];
    int next;   // the entry the next new directory takes, round the table
};

FoundDirs found_dirs;

// The drive's host directory a name counts from, "" when it has no drive letter.
const char* drive_base(const char* dos_name) {
    if (!(((dos_name[0] >= 'A' && dos_name[0] <= 'Z') || (dos_name[0] >= 'a' && dos_name[0] <= 'z')) &&
          dos_name[1] == ':'))
        return "";
    char var[] = "KESDRIVE_X";
    var[9] = ascii_upper(dos_name[0]);
    const char* base = getenv(var);
    return base != nullptr ? base : "";
}

// The remembered directory for the first dir_len bytes of dos_name, when it is still a
// directory on the host; nullptr otherwise.
FoundDir* find_found_dir(const char* dos_name, size_t dir_len, const char* base) {
    for (FoundDir& entry : found_dirs.entries) {
        if (entry.dos_dir[0] == '\0' || strlen(entry.dos_dir) != dir_len || memcmp(entry.dos_dir, dos_name, dir_len) != 0 ||
            strcmp(entry.base, base) != 0)
            continue;
        if (is_directory(entry.host_dir)) return &entry;
        entry.dos_dir[0] = '\0';   // gone since: looked up afresh
        return nullptr;
    }
    return nullptr;
}

void remember_found_dir(const char* dos_name, size_t dir_len, const char* base, const char* host_dir) {
    if (dir_len == 0 || dir_len >= FOUND_KEY || strlen(base) >= FOUND_KEY || strlen(host_dir) >= FOUND_PATH) return;
    FoundDir& entry = found_dirs.entries[found_dirs.next];
    found_dirs.next = (found_dirs.next + 1) % FOUND_DIRS;
    memcpy(entry.dos_dir, dos_name, dir_len);
    entry.dos_dir[dir_len] = '\0';
    strcpy(entry.base, base);
    strcpy(entry.host_dir, host_dir);
}

// Bytes of dos_name before its last component (up to and with the last separator).
size_t directory_part(const char* dos_name) {
    size_t len = 0;
    for (size_t i = 0; dos_name[i] != '\0'; ++i)
        if (is_separator(dos_name[i])) len = i + 1;
    return len;
}

}  // namespace

bool dos_resolve_parent(const char* dos_name, char* host_dir, size_t size, const char** last, uint16_t* error) {
    *error = DOS_OK;
    if (size == 0) return fail(error, DOS_PATH_NOT_FOUND);
    host_dir[0] = '\0';
    if (dos_name == nullptr || dos_name[0] == '\0') return fail(error, DOS_PATH_NOT_FOUND);
    PathBuilder p{host_dir, 0, size};
    // A directory found before is not looked for again: the names of one BBS share a few
    // directories, and each look-up that has to search a directory reads all of it.
    const size_t dir_len = directory_part(dos_name);
    const char* base = drive_base(dos_name);
    if (const FoundDir* known = find_found_dir(dos_name, dir_len, base)) {
        if (!path_set(&p, known->host_dir)) return fail(error, DOS_PATH_NOT_FOUND);
        *last = dos_name + dir_len;
        return true;
    }
    bool fits;
    const char* rest = path_start(dos_name, &p, &fits);
    if (!fits) return fail(error, DOS_PATH_NOT_FOUND);
    for (;;) {
        const char* end = rest;
        while (*end != '\0' && !is_separator(*end)) ++end;
        if (*end == '\0') break;  // rest is the last component
        uint16_t code = path_lookup(&p, rest, static_cast<size_t>(end - rest), true);
        if (code == DOS_FILE_NOT_FOUND) code = DOS_PATH_NOT_FOUND;
        if (code != DOS_OK) return fail(error, code);
        rest = end;
        while (is_separator(*rest)) ++rest;
    }
    *last = rest;
    if (p.len == 0) return path_set(&p, ".") || fail(error, DOS_PATH_NOT_FOUND);
    remember_found_dir(dos_name, dir_len, base, host_dir);
    return true;
}

bool dos_resolve_name(const char* dos_name, char* host_path, size_t size, bool for_create, uint16_t* error) {
    const char* last = nullptr;
    if (!dos_resolve_parent(dos_name, host_path, size, &last, error)) return false;
    if (last[0] == '\0') return true;  // the name is a directory itself ("C:\", "X\")
    PathBuilder p{host_path, strlen(host_path), size};
    if (strcmp(host_path, ".") == 0) path_truncate(&p, 0);
    size_t len = strlen(last);
    uint16_t code = path_lookup(&p, last, len, false);
    if (code == DOS_FILE_NOT_FOUND && for_create) {
        // A new file keeps the case it was given.
        code = (len <= NAME_MAX && path_append(&p, last, len)) ? DOS_OK : DOS_PATH_NOT_FOUND;
    }
    if (code != DOS_OK) return fail(error, code);
    return true;
}

void dos_host_spelling(const char* dos_name, char* out, size_t size) {
    if (size == 0) return;
    uint16_t error = DOS_OK;
    if (dos_name != nullptr && dos_name[0] != '\0' && dos_resolve_name(dos_name, out, size, true, &error)) {
        if (out[0] == '.' && out[1] == '/') memmove(out, out + 2, strlen(out + 2) + 1);
        return;
    }
    // A directory on the way is missing: the name as given, on the drive's host directory,
    // with the host's separator.
    PathBuilder p{out, 0, size};
    bool fits = true;
    const char* rest = dos_name == nullptr ? "" : path_start(dos_name, &p, &fits);
    if (!fits) path_truncate(&p, 0);
    for (const char* c = rest; *c != '\0'; ++c) {
        const char* end = c;
        while (*end != '\0' && !is_separator(*end)) ++end;
        if (end > c && !path_append(&p, c, static_cast<size_t>(end - c))) break;
        if (*end == '\0') break;
        c = end;
    }
}

bool dos_real_name(const char* dos_name, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    char host[PATH_MAX];
    uint16_t error = 0;
    if (!dos_resolve_name(dos_name, host, sizeof host, false, &error)) return false;
    char real[PATH_MAX];
    if (realpath(host, real) == nullptr) return false;
    const size_t n = strlen(real);
    if (n + 1 > size) return false;
    memcpy(out, real, n + 1);
    return true;
}

bool dos_same_file(const char* a, const char* b) {
    char host_a[PATH_MAX];
    char host_b[PATH_MAX];
    uint16_t error = 0;
    if (!dos_resolve_name(a, host_a, sizeof host_a, false, &error)) return false;
    if (!dos_resolve_name(b, host_b, sizeof host_b, false, &error)) return false;
    struct stat st_a;
    struct stat st_b;
    if (host_calls.stat(host_a, &st_a) != 0 || host_calls.stat(host_b, &st_b) != 0) return false;
    return st_a.st_dev == st_b.st_dev && st_a.st_ino == st_b.st_ino;
}
bool dos_host_name(const char* dos_name, char* out, size_t size) {
    char path[PATH_MAX];
    uint16_t error = DOS_OK;
    if (!dos_resolve_name(dos_name, path, sizeof path, true, &error)) return false;
    size_t used = 0;
    if (path[0] != '/') {
        // A name that counts from the current directory: a program may run elsewhere.
        if (!dos_get_cwd(out, size)) return false;
        used = strlen(out);
        if (used > 0 && out[used - 1] == '/') --used;
        if (used + 1 >= size) return false;
        out[used++] = '/';
    }
    const char* rest = path;
    if (used > 0 && rest[0] == '.' && rest[1] == '/') rest += 2;
    const size_t len = strlen(rest);
    if (used + len + 1 > size) return false;
    memcpy(out + used, rest, len + 1);
    return true;
}

const char* dos_last_component(const char* name) {
    const char* last = name;
    for (const char* c = name; *c != '\0'; ++c) {
        if (is_separator(*c) || (*c == ':' && c == name + 1)) last = c + 1;
    }
    return last;
}

bool dos_same_name(const char* a, const char* b) { return same_ignoring_case(a, strlen(a), b); }

bool dos_get_cwd(char* out, size_t size) {
    if (size == 0) return false;
    if (host_calls.getcwd(out, size) == nullptr) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool dos_set_cwd(const char* dos_name, uint16_t* error) {
    char path[PATH_MAX];
    if (!dos_resolve_name(dos_name, path, sizeof path, false, error)) {
        if (*error == DOS_FILE_NOT_FOUND) *error = DOS_PATH_NOT_FOUND;
        return false;
    }
    if (host_calls.chdir(path) != 0) {
        int err = errno;
        *error = (err == ENOENT || err == ENOTDIR) ? DOS_PATH_NOT_FOUND : dos_error_from_errno(err);
        return false;
    }
    *error = DOS_OK;
    return true;
}
