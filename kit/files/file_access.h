// File access by DOS handle for the BBS's shared files: deny-none opens,
// retried opens and reads, one diagnostic line and a three-second pause for
// every reported DOS failure, and failures handed back as results.
//
// PCBOARD.SYS, the USERS file, the node status file and the display files are
// shared with the BBS and with the other nodes, so opens ask for deny-none
// sharing and an "access denied" (a range another node has locked) is tried
// again. Nothing here ends the door: the must-succeed checks (io_checks.h)
// decide which failures are fatal. No buffering: one operation is one DOS
// call, or one call per attempt.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

constexpr int16_t NO_HANDLE = -1;               // "no handle", and the failure result of the opens
constexpr uint16_t FILE_FAILED = 65535;         // file_write's result, and an open's code, after a reported failure
constexpr int16_t DEFAULT_RETRY_COUNT = 5;      // attempts when RETRY_COUNT is absent, not a number, or 0
constexpr uint16_t FILE_ERROR_PAUSE_MS = 3000;  // the pause after every reported failure
constexpr int16_t FIRST_NAMED_HANDLE = 2;       // handle_names covers handles 2 to 10
constexpr int16_t LAST_NAMED_HANDLE = 10;

// Mode argument of file_open.
constexpr uint8_t FILE_READ = 0;
constexpr uint8_t FILE_WRITE = 1;
constexpr uint8_t FILE_READ_WRITE = 2;

// The operation named in a diagnostic line.
enum FileOperation : uint8_t {
    FILE_OP_OPEN,    // "OPEN"
    FILE_OP_CREAT,   // "CREAT"
    FILE_OP_READ,    // "READ"
    FILE_OP_WRITE,   // "WRITE"
    FILE_OP_RSEEK,   // "RSEEK"
    FILE_OP_LSEEK,   // "LSEEK"
    FILE_OP_LOCK,    // "LOCK"
    FILE_OP_UNLCK,   // "UNLCK"
    FILE_OP_COMMIT,  // "COMMIT": flushing a file to the disk
    FILE_OP_RENAME,  // "RENAME": putting a new file in the place of an old one
};

struct FileAccessState {
    bool initialised;                      // RETRY_COUNT has been read (file_access_init or first use)
    int16_t retry_count;                   // attempts for opens and reads; below 1 every open fails at once
    ShortString<64> current_file_name;     // trimmed name of the latest name-taking call; shown in diagnostics
    uint16_t last_file_error;              // DOS code of the latest reported failure
    uint16_t last_open_result;             // latest open or create: 0, 2 for a silent "not found", 65535 after a report
    ShortString<64> handle_names[LAST_NAMED_HANDLE - FIRST_NAMED_HANDLE + 1];  // name each handle 2..10 was opened under; never cleared
    bool write_short;                      // the latest file_write wrote fewer bytes than asked
    ShortString<64> failure_reason;        // the host's words for the latest reported failure ("" when it gave none)
    bool failure_lasts;                    // the latest reported failure is one trying again cannot mend (no pause, no retry)
    bool quiet_standard_error;             // a set-up check reports failures itself: none of the lines on standard error (door_check)
};

// The one instance, for the whole run.
extern FileAccessState file_access;

// ---- start-up ----
// Reads RETRY_COUNT (a decimal number, leading blanks allowed) into retry_count:
// 5 when it is absent, not a number, outside 16 bits, or 0. Runs by itself on
// first use; later calls read the variable again.
void file_access_init();
// The number of attempts for opens and reads.
int16_t retry_count();

// ---- names ----
// The current file name as the host spells it, for messages: a name with a drive letter
// as the door composed it (C:\PCB\USERS), any other the host path it resolves to
// (/srv/bbs/node1/pcboard.sys), its missing parts as given.
ShortString<128> shown_file_name(std::string_view name);
// Why the latest open or create failed, in words: the host's reason for a reported
// failure, else the DOS error's name ("file not found").
ShortString<64> open_failure_reason();
// The trimmed name of the latest name-taking operation (also set by the text-file device).
const ShortString<64>& current_file_name();
// Makes name, cut to 64 characters and without trailing blanks and control
// characters, the current file name; returns it.
const ShortString<64>& set_current_file_name(std::string_view name);
// The DOS code of the latest reported failure (0 before any).
uint16_t last_file_error();
// The name handle was opened or created under; empty outside 2..10 or when never used.
const ShortString<64>& handle_name(int16_t handle);
// True when the latest file_write wrote fewer bytes than asked.
bool write_short();

// ---- opening and closing ----
// Opens an existing file for reading (0), writing (1) or both (2), deny-none on
// DOS 3 and later. Returns the handle, or -1: at once and silently when the
// file does not exist or retry_count is below 1; after one report when the
// directory does not exist; after retry_count reports and pauses otherwise.
int16_t file_open(std::string_view name, uint8_t mode);
// Creates the file, or empties an existing one, for reading and writing.
// One attempt; returns the handle, or -1 after a report.
int16_t file_create(std::string_view name);
// Creates the file only when it does not exist yet. One attempt; returns the
// handle, or -1: silently when the file exists (another process was first),
// after a report otherwise.
int16_t file_create_new(std::string_view name);
// Creates a new file under a name of its own (eight random letters and digits
// and ".$$$") in the directory of `beside`, the file it is to become or
// replace, for reading and writing; nothing already there, a link included,
// is ever opened, and the file is removed at the program's end if it still
// has that name then. One attempt; returns the handle with the new name in
// *name, or -1 after a report that names the directory and "????????.$$$"
// (that name in *name too). -1 without a report, and *name empty, when the
// directory's name leaves no room for the new one within 64 characters.
int16_t file_create_temp(std::string_view beside, ShortString<64>* name /* OUT */);
// Creates the file (or empties it) and closes it again: an empty marker file.
void file_create_empty(std::string_view name);
// Closes the handle; failures are ignored.
void file_close(int16_t handle);
// Deletes the file; failures (a missing file included) are ignored, an empty name does nothing.
void file_delete(std::string_view name);
// True when a directory search for the name (every kind of entry) finds one; false for an empty name.
bool file_exists(std::string_view name);
// Whether name is an existing directory (file_exists answers true for one too).
bool file_is_directory(std::string_view name);

// ---- reading, writing, seeking ----
// Reads up to count bytes; returns the count read (0 at the end of the file),
// or -1 after reports (an "access denied" is tried retry_count times); -1 at
// once, silently, when retry_count is below 1.
int32_t file_read(int16_t handle, void* buffer, uint16_t count);
// Writes count bytes; returns the count written (short on a full disk, with no
// report), or 65535 after a report. Sets write_short when it differs from count.
uint16_t file_write(int16_t handle, const void* buffer, uint16_t count);
// Moves to offset from the start (0), the current position (1) or the end (2);
// returns the new position, or -1 after a report.
int32_t file_seek(int16_t handle, int32_t offset, uint8_t method);
// Moves to record_number * record_size (32-bit unsigned product) from the
// given origin; returns the new position, or -1 after a report ("RSEEK").
int32_t file_seek_record(int16_t handle, uint16_t record_number, uint16_t record_size, uint8_t method);
// Reads up to count bytes at offset from the start, leaving the position
// alone; the count read, or -1 after reports (retried like file_read).
int32_t file_read_at(int16_t handle, uint32_t offset, void* buffer, uint16_t count);
// Writes count bytes at offset from the start in one positioned write, leaving
// the position alone; the count written (short on a full disk, with no
// report), or 65535 after a report. Sets write_short like file_write.
uint16_t file_write_at(int16_t handle, uint32_t offset, const void* buffer, uint16_t count);
// Commits what was written through the handle to the disk; false after a report.
bool file_commit(int16_t handle);
// Puts the file `from` in the place of `to` in one step, committed to the
// disk: a reader finds the old `to` or the new one, never a mixture. False
// after a report ("RENAME", naming `to`); `from` stays then.
bool file_replace(std::string_view from, std::string_view to);
// Positions the handle for appending to a text file: at the first Ctrl-Z of
// the file's last 128-byte block, or at its end when that block has none.
// Returns the position, or -1 after a report.
int32_t file_seek_text_end(int16_t handle);

// ---- locks (the node status file) ----
// Locks length bytes from offset. True on success and when DOS cannot lock at
// all (nothing to protect then); false silently when the range is held by
// another process (5, 32, 33); false after a report otherwise. No retry.
bool file_lock(int16_t handle, uint32_t offset, uint16_t length);
// Locks length bytes from offset, waiting up to wait_ms while another process
// holds them. True when locked and when DOS cannot lock at all; false silently
// when the other process kept the range all that time; false after a report otherwise.
bool file_lock_wait(int16_t handle, uint32_t offset, uint16_t length, uint32_t wait_ms);
// Unlocks length bytes from offset; 1, 5, 32 and 33 are ignored, other errors reported.
void file_unlock(int16_t handle, uint32_t offset, uint16_t length);

// ---- diagnostics ----
// Records error as last_file_error; when it is not 0, writes the line
// " DOS error [TEXT] on file [current name] during [OPERATION]: reason" (the name
// as the host spells it, the host's reason when it gave one) to the diagnostic
// output, and to standard error when the door runs headless, then pauses three
// seconds unless the failure is one that waiting cannot mend (failure_lasts).
// Returns true when it reported.
bool report_file_error(FileOperation operation, uint16_t error);
// The operation's name as diagnostics show it ("OPEN", "CREAT", ...).
std::string_view file_operation_name(FileOperation operation);
