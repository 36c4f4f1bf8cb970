// The drop files other BBS programs write for a door, DOOR32.SYS, DOOR.SYS and DORINFOn.DEF,
// as an alternative start to PCBOARD.SYS and USERS: the caller's name, location, security
// level, minutes left, terminal and node, and from DOOR32.SYS the kind of line and its handle.
// These BBSes read nothing back, so a door started from them writes no drop file or user
// record at its end.
//
// DOOR32.SYS, one value a line: 1 comm type (0 local, 1 serial, 2 telnet), 2 the comm or
// socket handle (-1 when the BBS hands the line over otherwise: KESCOM1 then names it),
// 3 the line's speed, 4 the BBS's name and version, 5 the caller's record number, 6 the
// caller's real name, 7 the alias, 8 the security level, 9 the minutes left, 10 the
// emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 full graphics), 11 the node.
//
// DOOR.SYS, one value a line (20 at least, usually 31 or 52): 1 "COMn:" (COM0: local),
// 2 the speed, 4 the node, 10 the caller's full name, 11 where they call from, 15 the
// security level, 19 the minutes left, 20 the graphics mode (GR ANSI, RIP, NG none, 7E).
//
// DORINFOn.DEF (n the node: 1 to 9, then A to Z for 10 to 35), one value a line, 12 at
// least: 1 the BBS's name (not used: the door's configuration names the BBS), 2 and 3 the
// sysop's first and last name, 4 "COMn" (COM0 local), 5 the speed with its parity
// ("2400 BAUD,N,8,1", or the speed alone), 6 the network type, 7 and 8 the caller's first
// and last name, 9 where they call from, 10 the graphics (0 ASCII, 1 ANSI, 2 ANSI with
// Avatar), 11 the security level (above 255 counts as 255), 12 the minutes left, 13
// (optional) -1 when the BBS uses a FOSSIL. It names no descriptor, record number, alias or
// logon time; the line is the one KESCOMn sets for its COM port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

enum class OtherDropKind : uint8_t {
    none,      // not a drop file of another BBS: the PCBoard start
    door32,    // DOOR32.SYS
    door_sys,  // DOOR.SYS
    dorinfo,   // DORINFOn.DEF
};

// The drop files the door reads, for a message about one it does not know.
constexpr const char* OTHER_DROP_KINDS = "DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or a PCBoard directory";

// Kinds of line DOOR32.SYS names.
constexpr uint8_t DROP_COMM_LOCAL = 0;
constexpr uint8_t DROP_COMM_SERIAL = 1;
constexpr uint8_t DROP_COMM_TELNET = 2;

// What a drop file of another BBS tells of the caller.
struct OtherDropFile {
    uint8_t comm_type;            // DROP_COMM_...; DOOR.SYS: local for COM0:, else serial
    int32_t handle;               // DOOR32.SYS: the inherited descriptor of the line; -1 none
    int16_t com_port;             // the COM port of the line: 0 local, 1..8
    int32_t baud;                 // the line's speed, 0 when not given or local
    ShortString<25> full_name;    // the caller's name, as the BBS keeps it (blanks inside)
    ShortString<24> location;     // where the caller calls from; empty in DOOR32.SYS
    uint8_t security;             // security level 0..255
    int16_t minutes_left;         // minutes the caller has left, 0 and up
    bool ansi;                    // the caller's terminal takes ANSI
    int16_t node;                 // the node number, 0 when not given
};

// The room for the text of what is wrong with a drop file.
using DropProblem = ShortString<96>;

// The kind of drop file path names, by its last name part (any case): DOOR32.SYS, DOOR.SYS
// or DORINFOn.DEF; none for anything else (a directory, for the PCBoard start).
OtherDropKind other_drop_kind(std::string_view path);
// The node a DORINFOn.DEF's name gives (1 to 9, A to Z for 10 to 35); 0 for other names.
int16_t dorinfo_node(std::string_view path);
// Parses the n bytes of a DOOR32.SYS (lines end in CR LF, LF or CR; a Ctrl-Z ends the
// file) into out; false with what is wrong, naming the line, in problem. With handle_wanted
// false (the sysop's KESCOM1 names the line) line 2 is not read and handle stays -1;
// otherwise a handle of -1 is a problem.
bool parse_door32_sys(const uint8_t* bytes, size_t n, OtherDropFile* out, DropProblem* problem,
                      bool handle_wanted = true);
// Parses the n bytes of a DOOR.SYS the same way.
bool parse_door_sys(const uint8_t* bytes, size_t n, OtherDropFile* out, DropProblem* problem);
// Parses the n bytes of a DORINFOn.DEF the same way; node is the node its name gives (0 none).
bool parse_dorinfo_def(const uint8_t* bytes, size_t n, int16_t node, OtherDropFile* out, DropProblem* problem);
// Reads the drop file at path and takes the caller from it into the door's records (the
// drop file image, the user record, the caller's values, the line's port), as door_open
// does from PCBOARD.SYS; a file that cannot be read or does not parse ends the door
// through fatal_error with a message naming the file and what is wrong. A local caller
// (comm type 0, COM0:) with KESCOM1 set is a remote caller on COM1: a BBS that hands the
// connection over on standard input and output may write the line as local. DOOR32.SYS's
// socket (comm type 2) speaks telnet unless KESDOOR32=raw says the BBS has decoded it.
void take_other_drop_file(std::string_view path, OtherDropKind kind);
