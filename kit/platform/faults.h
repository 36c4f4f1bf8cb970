// Faults on demand for tests: KESFAULTS names host operations that should fail
// the way a disk, a share or a line does, because tests run as root where
// permissions cannot produce these failures. Read once, on first use.
//
// KESFAULTS is a comma-separated list of entries:
//   deny-open:NAME:N       the next N opens or creates of a file whose last
//                          name component is NAME (any case) answer access denied;
//                          a NAME "*.EXT" is every file of that extension
//   deny-write:NAME:N      the same for the next N opens for writing (or both ways)
//                          and creates only, as of a read-only file; opens for
//                          reading go through
//   disk-full:NAME:BYTES   a handle of that file may add BYTES bytes to the
//                          file, then its writes come back short as on a full
//                          disk (bytes written over the file's own bytes still
//                          go: overwriting needs no room); NAME "*" is every
//                          file, a disk that is full for all of them
//   drop-carrier:COMn:BYTES  the line of port n loses carrier after BYTES bytes
// An entry that does not parse, or of an unknown kind, is ignored: a test
// switch must never stop the door.
#pragma once

#include <cstdint>

enum class FaultKind : uint8_t {
    deny_open,      // opens answer access denied, count times
    deny_write,     // opens for writing and creates answer access denied, count times
    disk_full,      // writes stop short once a handle has added amount bytes to its file
    drop_carrier,   // the line drops carrier after amount bytes
};

struct FaultEntry {
    FaultKind kind;   // what fails
    char name[64];    // file name (last component) or "COMn"
    int32_t amount;   // opens still to deny, or bytes before the failure
};

struct Faults {
    bool loaded;               // KESFAULTS (or faults_load) has been taken in
    uint8_t count;             // entries in use
    FaultEntry entries[16];    // the faults in force, in the order given; extra entries are ignored
};

extern Faults faults;

// Replaces the faults in force with those listed in text (KESFAULTS syntax; nullptr or "" for none).
void faults_load(const char* text);

// Whether an open or create of the named file (DOS or host form) must answer
// access denied now; consumes one of the entry's denials when it does.
bool fault_open_denied(const char* dos_or_host_name);
// The same for an open that writes (or a create) of the named file: deny-open and deny-write.
bool fault_write_open_denied(const char* dos_or_host_name);

// How many bytes one handle of the named file may add to it before the disk reads as full; -1 for no limit.
int32_t fault_write_limit(const char* name);

// After how many bytes sent the line of COM port `port` (1 for COM1) drops carrier; -1 for never.
int32_t fault_carrier_drop_after(int port);
