// Writers of the drop files other BBSes hand a door, for tests, the demo and sysops trying
// the door's launch lines: DOOR32.SYS (11 lines) and DOOR.SYS (the 52-line form). One
// struct holds the call; each writer puts it in its file's line layout, lines ended by CR LF.
//
// DOOR32.SYS: 1 comm type (0 local, 1 serial, 2 telnet), 2 the comm or socket handle,
// 3 the line's speed, 4 the BBS's name and version, 5 the caller's record number, 6 the
// real name, 7 the alias, 8 the security level, 9 the minutes left, 10 the emulation
// (0 ASCII, 1 ANSI), 11 the node.
//
// DOOR.SYS: 1 "COMn:" (COM0: local), 2 the speed, 3 the data bits, 4 the node, 5 the
// locked port speed, 6-9 the screen, printer, page bell and caller alarm switches (Y/N),
// 10 the caller's full name, 11 where they call from, 12-13 the phones, 14 the password
// (left empty: a sample file carries no secret), 15 the security level, 16 the calls,
// 17 the last call's date, 18 the seconds left, 19 the minutes left, 20 the graphics mode
// (GR or NG), 21 the page length, 22 expert mode, 23 the conferences, 24 the conference
// left for the door, 25 the expiry date, 26 the record number, 27 the protocol, 28-31 the
// uploads, downloads and the day's download figures, 32 the birth date, 33-34 the BBS's
// directories, 35 the sysop's name, 36 the alias, 37 the event time, 38 error correction,
// 39 ANSI in NG mode, 40 record locking, 41 the default colour, 42 the time credits,
// 43 the last new-files scan, 44-45 the times of this and the last call, 46-47 the day's
// file limits, 48-49 the K uploaded and downloaded, 50 the comment, 51 the doors opened,
// 52 the messages left.
#pragma once

#include <string>
#include <string_view>

struct OtherDropFixture {
    int comm_type;           // DOOR32.SYS line 1: 0 local, 1 serial, 2 telnet
    int handle;              // DOOR32.SYS line 2: the descriptor of the line (0 for local)
    int com_port;            // DOOR.SYS line 1: 0 (local) to 8
    long baud;               // the line's speed
    std::string bbs_name;    // DOOR32.SYS line 4
    int record_number;       // the caller's record in the BBS's own user file
    std::string full_name;   // the caller's real name
    std::string alias;       // the caller's alias
    std::string location;    // where the caller calls from (DOOR.SYS only)
    int security;            // security level 0..255
    int minutes_left;        // minutes the caller has left
    bool ansi;               // the caller's terminal takes ANSI
    int node;                // the node number
};

// A remote caller, John Doe of Tallahassee, FL, on COM1 / a telnet socket on descriptor 0,
// security 20, 30 minutes left, ANSI, node 1.
OtherDropFixture default_other_drop();
// Sets a field by name from text, as mkpcb's "field=value" does: comm, handle, port, baud,
// bbs, record, name, alias, location, security, minutes, ansi (yes/no, 1/0), node; false for
// an unknown name or a bad value.
bool other_drop_set_named(OtherDropFixture& drop, std::string_view name, std::string_view value);
// The field names other_drop_set_named knows, for usage texts.
std::string other_drop_field_names();
// The bytes of the DOOR32.SYS for the call.
std::string door32_sys_bytes(const OtherDropFixture& drop);
// The bytes of the 52-line DOOR.SYS for the call.
std::string door_sys_bytes(const OtherDropFixture& drop);
// Writes DOOR32.SYS (or DOOR.SYS) into dir; false when it cannot be written.
bool write_door32_sys(const std::string& dir, const OtherDropFixture& drop);
bool write_door_sys(const std::string& dir, const OtherDropFixture& drop);
