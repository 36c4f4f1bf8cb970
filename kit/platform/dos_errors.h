// DOS error codes and the one place where a host errno becomes one.
#pragma once

#include <cstdint>

constexpr uint16_t DOS_OK = 0;                      // no error
constexpr uint16_t DOS_INVALID_FUNCTION = 1;        // bad function or method; also "locking not supported here"
constexpr uint16_t DOS_FILE_NOT_FOUND = 2;          // the last name component does not exist
constexpr uint16_t DOS_PATH_NOT_FOUND = 3;          // a directory of the name does not exist or is not a directory
constexpr uint16_t DOS_TOO_MANY_OPEN_FILES = 4;     // no free handle, in the door or on the host
constexpr uint16_t DOS_ACCESS_DENIED = 5;           // permissions, read-only, a directory where a file was meant
constexpr uint16_t DOS_INVALID_HANDLE = 6;          // the handle is not open
constexpr uint16_t DOS_NOT_ENOUGH_MEMORY = 8;       // the host ran out of memory
constexpr uint16_t DOS_INVALID_ACCESS = 12;         // an open mode DOS does not define
constexpr uint16_t DOS_NOT_SAME_DEVICE = 17;        // rename across drives (host file systems)
constexpr uint16_t DOS_NO_MORE_FILES = 18;          // a directory search found nothing (more)
constexpr uint16_t DOS_WRITE_FAULT = 29;            // the disk would not take the data
constexpr uint16_t DOS_READ_FAULT = 30;             // the disk would not give the data
constexpr uint16_t DOS_GENERAL_FAILURE = 31;        // any host failure without a closer DOS meaning
constexpr uint16_t DOS_SHARING_VIOLATION = 32;      // the file is in use in a way that excludes this access
constexpr uint16_t DOS_LOCK_VIOLATION = 33;         // the byte range is locked by another handle or process
constexpr uint16_t DOS_SHARING_BUFFER_EXCEEDED = 36;  // no room left for another lock
constexpr uint16_t DOS_FILE_EXISTS = 80;            // the file already exists

// The DOS error code for host errno err. ENOENT gives 2 (file not found): the
// name resolver, which walks the name one directory at a time, reports 3
// itself when a directory component is missing. 0 gives 0.
// The host errno of the failure is kept for dos_failure_reason and dos_failure_lasts.
uint16_t dos_error_from_errno(int err);

// The host's own words for the last failure turned into a DOS code ("Permission
// denied", "Is a directory"), "" before the first.
const char* dos_failure_reason();

// Forgets the last failure's host errno: a DOS code made afterwards without one has no reason.
void dos_forget_failure();

// Whether the last failure, met on the file or directory host_path names, is one that
// trying again cannot mend: the name is a directory, the file system is read-only, or
// permission was refused on a file the door's user does not own (only its owner can
// change that). A failure of another kind, or on a file the door owns, may pass.
bool dos_failure_lasts(const char* host_path);

// A short English name for a DOS error code ("file not found"), for test
// messages and diagnostics; "unknown error" for codes not listed above.
const char* dos_error_name(uint16_t code);
