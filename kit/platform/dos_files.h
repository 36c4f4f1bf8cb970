// Files by DOS handle: 16-bit handles over host file descriptors, with DOS's
// results and error codes. Every operation reports a DOS error code in its
// last parameter, 0 on success; names are DOS names (see dos_names.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits.h>
#include <sys/types.h>

constexpr int16_t STDIN_HANDLE = 0;        // DOS's standard input, the host's standard input descriptor too
constexpr int16_t DOS_FIRST_HANDLE = 5;     // 0 to 4 are DOS's standard devices, never handed out here
constexpr int DOS_MAX_OPEN_FILES = 255;     // files open through this module at one time
constexpr int16_t DOS_HANDLE_END = DOS_FIRST_HANDLE + DOS_MAX_OPEN_FILES;  // one past the highest handle

// Attribute bits of directory entries and of dos_create.
constexpr uint8_t DOS_ATTR_READ_ONLY = 0x01;   // may not be written or deleted
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;      // left out of plain directory searches
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;      // left out of plain directory searches
constexpr uint8_t DOS_ATTR_VOLUME = 0x08;      // the volume label; never on the host
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;   // a directory
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;     // changed since the last backup; set on every host file

// Open modes of dos_open: access in bits 0-2, sharing in bits 4-6.
constexpr uint8_t DOS_OPEN_READ = 0;           // read only
constexpr uint8_t DOS_OPEN_WRITE = 1;          // write only
constexpr uint8_t DOS_OPEN_READ_WRITE = 2;     // read and write
constexpr uint8_t DOS_DENY_NONE = 0x40;        // others may read and write the file meanwhile

// Seek origins of dos_seek.
constexpr uint8_t DOS_SEEK_START = 0;
constexpr uint8_t DOS_SEEK_CURRENT = 1;
constexpr uint8_t DOS_SEEK_END = 2;

// One open DOS handle.
struct DosHandle {
    bool in_use;          // the handle is open
    uint8_t access;       // DOS_OPEN_READ, DOS_OPEN_WRITE or DOS_OPEN_READ_WRITE
    int fd;               // the host descriptor behind it
    int32_t write_limit;  // bytes it may add to the file before the disk reads as full (a test fault); -1 none
    uint32_t written;     // bytes it added past the file's end, counted against write_limit
};

// A file made by dos_create_temp, to be removed at the program's end if it still
// stands under its made-up name then (neither renamed nor deleted).
struct DosTempFile {
    bool in_use;          // the entry holds a file
    pid_t owner;          // the process that made it; only that one removes it
    dev_t device;         // the file's device and inode, so a later file of the same
    ino_t inode;          // name (another process's) is never taken for it
    char path[PATH_MAX];  // its host path
};

constexpr int DOS_TEMP_FILES_KEPT = 16;     // made-up files watched at one time

struct DosFiles {
    DosHandle handles[DOS_HANDLE_END];   // by handle number; 0 to 4 stay unused
    DosTempFile temps[DOS_TEMP_FILES_KEPT];   // written by dos_create_temp, read at the program's end
    bool temp_cleanup_installed;         // the end-of-program removal is registered with the run-time
};

extern DosFiles dos_files;

// What a directory search found.
struct DosFindResult {
    uint8_t attribute;    // DOS_ATTR_* bits of the entry
    uint16_t time;        // time of last write, DOS packed: hour << 11 | minute << 5 | second / 2
    uint16_t date;        // date of last write, DOS packed: (year - 1980) << 9 | month << 5 | day
    uint32_t size;        // bytes; 0 for a directory
    char name[256];       // the name as it is on disk
};

// --- Handles (DOS functions 3Ch to 42h) ---

// Creates the file, or empties an existing one, open for reading and writing
// (3Ch); attribute bit 0 makes a new file read-only. A symbolic link in the
// file's place is never followed (DOS has none; on the host another user may
// plant one to have the door write over a file of its own user). Returns the
// handle, or -1 with 3 (missing directory), 4 (no free handle), 5 (read-only,
// a directory, a link, or the attribute asks for a directory or volume label).
int16_t dos_create(const char* name, uint16_t attributes, uint16_t* error);

// Creates the file only when there is none of that name (5Bh), open for
// reading and writing; -1 with 80 when it exists, else as dos_create.
int16_t dos_create_new(const char* name, uint16_t attributes, uint16_t* error);

// Creates a new file under a name of its own in the directory dir (a DOS
// name ending in a separator or a drive's colon, or "" for the current
// directory), open for reading and writing (5Ah). The name is eight letters
// and digits drawn at random and ".$$$"; the file is made only where nothing
// of that name exists, a link included (another name is drawn then), so no
// other process can foresee or plant the file the door writes. name_out
// receives dir and the new name; size is its room. A file made so that still
// stands under its name when the program ends, however it ends, is removed
// then. Returns the handle, or -1 with 3 (a missing directory, or no room in
// name_out), 4, or 5 (the directory may not be written, or no free name).
int16_t dos_create_temp(const char* dir, char* name_out, size_t size, uint16_t* error);

// Opens an existing file (3Dh) with access in mode bits 0-2 and sharing in
// bits 4-6. Returns the handle, or -1 with 2, 3, 4, 5 (denied, a directory)
// or 12 (mode not defined).
int16_t dos_open(const char* name, uint8_t mode, uint16_t* error);

// Closes the handle (3Eh); false with 6 when it is not open, or the host's
// error (the handle is free afterwards either way).
bool dos_close(int16_t handle, uint16_t* error);

// Reads up to count bytes at the handle's position (3Fh); returns the count
// read, less than count only at the end of the file; 0 with 5 (write-only
// handle), 6, or 30 (the disk failed).
uint16_t dos_read(int16_t handle, void* buf, uint16_t count, uint16_t* error);

// Writes count bytes at the handle's position (40h); returns the count
// written, short (with error 0) when the disk is full. A count of 0 cuts the
// file at the current position. 0 with 5 (read-only handle), 6, or the host's error.
uint16_t dos_write(int16_t handle, const void* buf, uint16_t count, uint16_t* error);

// Moves the handle's position to offset from the start, the current position
// or the end (42h, whence 0, 1, 2); returns the new position, or -1 with 1
// (bad whence, a position before the start or past 2 GiB) or 6.
int32_t dos_seek(int16_t handle, int32_t offset, uint8_t whence, uint16_t* error);

// The size of the open file in bytes, without moving the position; -1 with 6.
int32_t dos_file_size(int16_t handle, uint16_t* error);

// Reads up to count bytes at offset from the start, in one positioned read that
// leaves the handle's position alone; the count read (short only at the end of
// the file), or 0 with 5, 6 or 30.
uint16_t dos_read_at(int16_t handle, uint32_t offset, void* buf, uint16_t count, uint16_t* error);

// Writes count bytes at offset from the start in one positioned write that
// leaves the handle's position alone, so a record goes out whole or not at
// all as far as other readers of the file can tell; the count written, short
// (with error 0) when the disk is full, or 0 with 5, 6 or the host's error.
uint16_t dos_write_at(int16_t handle, uint32_t offset, const void* buf, uint16_t count, uint16_t* error);

// Commits the file (68h): everything written through the handle is on the
// disk when it returns true; false with 6 or the host's error.
bool dos_commit(int16_t handle, uint16_t* error);

// --- Names (41h, 56h, 4Eh) ---

// Deletes the file (41h); false with 2, 3, or 5 (read-only, a directory).
bool dos_delete(const char* name, uint16_t* error);

// Renames or moves a file within its drive (56h); false with 2, 3, 5 (the
// target exists: it is never replaced) or 17 (another host file system).
// Where the host cannot rename without replacing, a file takes its new name
// by a hard link, so of several processes renaming onto one name exactly one
// wins; on a file system that has neither, renaming a file fails with 5.
bool dos_rename(const char* from, const char* to, uint16_t* error);

// Puts the file `from` in the place of `to` in one step (not a DOS function:
// 56h never replaces a file), so a reader finds either the old `to` or the
// whole new one, never a mixture, even after a power loss: the rename is
// committed to the disk with the directory. The new file takes the old one's
// permissions and owner where it can. `to` may be missing; both must be on one
// drive. False with 2, 3, 5 or 17; `from` is left in place then.
bool dos_replace(const char* from, const char* to, uint16_t* error);

// Finds the first directory entry matching name (4Eh); the last component may
// hold the wildcards ? (one character) and * (any run; ".*" at the end also
// matches a name without extension). Hidden, system and directory entries are
// found only when attributes includes their bits (63 finds all). False with 3
// (missing directory) or 18 (nothing matches).
bool dos_find_first(const char* name, uint16_t attributes, DosFindResult* out, uint16_t* error);

// --- Locks (5Ch) ---

// Locks (lock true) or unlocks length bytes from offset for the handle,
// without waiting. False with 33 when another handle, in this process or any
// other, holds part of the range; 1 when the file system cannot lock; 6.
bool dos_lock(int16_t handle, uint32_t offset, uint32_t length, bool lock, uint16_t* error);

// Locks length bytes from offset for the handle like dos_lock, but when
// another handle holds part of the range, tries again every millisecond for
// up to max_wait_ms (host time, sleeping in between) before it answers 33.
bool dos_lock_wait(int16_t handle, uint32_t offset, uint32_t length, uint32_t max_wait_ms, uint16_t* error);

// --- System ---

// The DOS version the door runs under as major * 256 + minor: 0x0500 for 5.0.
// (DOS's function 30h gives the two bytes the other way round in AX.)
uint16_t dos_version();
