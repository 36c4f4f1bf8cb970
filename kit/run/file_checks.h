// File transfer checks: the BBS's file security list (minimum security levels and
// passwords per directory and name pattern), the password question, and the two
// file-moving operations of the logoff (a copy that never leaves a truncated file
// behind, and a move that renames where it can and copies where it must).
//
// Where it lives: these are file checks and file moves, but they sit in kit/run rather
// than with file access in kit/files, because the security list is read with
// PCBOARD.DAT's line reader (pcboard_dat), the password is asked with the line editor,
// and a wrong password or a failed copy goes into the caller log, all on floors above
// kit/files.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

constexpr uint16_t PLACE_SECURITY_LIST = 701;     // the open of the file security list
constexpr uint16_t COPY_BUFFER_MAX = 32768;       // copy_file's buffer, when DOS memory allows it
constexpr uint16_t COPY_BUFFER_RESERVE = 2048;    // DOS memory copy_file leaves for others
constexpr int PASSWORD_ANSWER_MAX = 20;           // characters of a typed password
constexpr uint16_t MOVE_READ_FAILED = 100;        // move_file's result when the moved file gives no byte
constexpr uint16_t MOVE_WRITE_FAILED = 101;       // ... when its first byte cannot be written back
constexpr uint16_t MOVE_COPY_FAILED = 102;        // ... when the copy across drives failed (source kept)

// True when the caller may have the file at path under the security list named list:
// the first entry whose directory and name pattern fit decides (its level, then its
// password); no fitting entry grants access. A list that does not open ends the door
// ("[701] Can't open: list").
bool check_file_security(const ShortString<128>& path, const ShortString<50>& list);
// True when the caller passes: a security level below required is refused with
// refusal + " (name)" logged and shown; with a password, the caller is asked for it
// (masked, at most 20 characters, upper-cased) and a wrong answer is logged as
// "Incorrect password () for (name)". The typed answer is never shown, logged or
// written to the debug file.
bool check_password(std::string_view name, uint16_t required, std::string_view password, std::string_view refusal);
// Copies source to destination. A copy that did not receive every byte (the disk is full,
// or the source could not be read) is deleted again, and the reason is logged and shown.
void copy_file(const ShortString<65>& source, const ShortString<65>& destination);
// copy_file that answers whether destination now holds the whole source.
bool copy_file_checked(const ShortString<65>& source, const ShortString<65>& destination);
// Moves source to destination: a rename that gives the file the current date and time,
// or a copy and a delete where the rename cannot go (another drive). 0 on success,
// otherwise an I/O error code; a failed copy keeps the source.
uint16_t move_file(const ShortString<65>& source, const ShortString<65>& destination);
