// Must-succeed file operations for the shared files the door cannot do
// without (PCBOARD.SYS, the USERS file, the node status file): any failure
// ends the door through fatal_error with a message naming the file and the
// numbers involved.
//
// The messages fill the message parameters and are expanded when the fatal
// sequence starts: $4$ the file name, $5W$ and $6W$ 16-bit numbers, $7L$ a
// 32-bit position.
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

constexpr uint16_t PLACE_WRITE_RECORD = 9998;       // the open in write_record
constexpr uint16_t PLACE_READ_RECORD = 9999;        // the open in read_record
// ---- must-succeed file operations ----
// $4$ := the name behind the handle: for handles 2 to 10 the name it was opened
// under (which also becomes the current file name), otherwise the current file name.
void handle_file_name(int16_t handle);
// Opens the file (name cut to 64 characters; mode 0 read, 1 write, 2 both) and
// returns the handle; ends the door with "[place] Can't open: NAME" when it fails.
int16_t open_or_fail(const ShortString<128>& name, uint8_t mode, uint16_t place);
// Writes count bytes; ends the door with "WRITE FAILURE, FN=name AX=written CX=count"
// when fewer went out (AX 65535 after a DOS error).
void write_exact(int16_t handle, const void* buffer, uint16_t count);
// Ends the door with "WRITE FAILURE, FN=name AX=written CX=count" for a write
// through handle that came out short (for callers that tidy up first).
[[noreturn]] void write_failure(int16_t handle, uint16_t written, uint16_t count);
// Reads count bytes starting at byte position; ends the door with "READ
// FAILURE, FN=name B=count N=read P=position" when fewer came (N 65535 after a DOS error).
void read_exact(int16_t handle, void* buffer, uint16_t count, int32_t position);
// Reads record n (from 0) of size bytes of a file that must exist: fatal when
// it does not open (place 9999), when n lies past the record count ("ATTEMPTED
// READ BEYOND EOF") or when the record is not all there (READ FAILURE).
void read_record(const ShortString<128>& name, uint16_t n, void* buffer, uint16_t size);
// Writes record n (from 0) in one positioned write and commits it to the disk;
// n equal to the record count appends one. Fatal when the file does not open
// (place 9998), when n lies past the count ("ATTEMPTED WRITE BEYOND EOF") or
// when the write comes out short (WRITE FAILURE): the record's old bytes are
// put back first (an appended record is cut off again), so the file never
// holds a record that is part old, part new.
void write_record(const ShortString<128>& name, uint16_t n, const void* buffer, uint16_t size);
