// Writers of a PCBoard system directory for tests and the demo: PCBOARD.DAT,
// PCBOARD.SYS, the USERS file, the node status file and an empty caller log.
//
// Each file is a plain struct filled with a sensible default and changed with
// setters, then written in the BBS's byte layout. Paths in the fixture are
// host paths: the configuration names the directory's absolute host path with
// the BBS's file names in upper case ("/tmp/pcbX/USERS"), which the door finds
// because it resolves DOS names without regard to case. Keep the directory
// short: the door holds the system directory and the names joined to it in 50
// characters, so a directory of more than 38 characters loses "PCBOARD.SYS".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/state/records.h"
#include "kit/sysop/node_file.h"

// ---------------------------------------------------------------- PCBOARD.DAT

// The line numbers of PCBOARD.DAT that the door reads.
namespace dat_line {
inline constexpr int version = 1;                 // version text; characters 21-22 "14" and 24 "5" read all lines
inline constexpr int sysop_name = 2;
inline constexpr int local_graphics = 5;          // flag: a local caller has ANSI
inline constexpr int users_file = 29;
inline constexpr int caller_log = 30;             // the node number is appended on a network
inline constexpr int file_security_list = 33;
inline constexpr int node_status_file = 41;       // ".DAT" in it becomes ".XXX" for the door's own file
inline constexpr int logoff_display_file = 47;
inline constexpr int com_port = 52;               // "NONE" or "COM1".."COM8"
inline constexpr int modem_off_hook = 56;
inline constexpr int cts_ignored = 57;            // flag
inline constexpr int off_hook_on_exit = 61;       // flag
inline constexpr int keep_high_ascii = 71;        // flag
inline constexpr int exit_to_dos = 78;            // flag
inline constexpr int subscription_mode = 81;      // flag
inline constexpr int allow_esc = 82;              // flag
inline constexpr int keyboard_timeout = 89;       // minutes, 0 none
inline constexpr int network_mode = 90;           // flag
inline constexpr int node_number = 91;
inline constexpr int node_update_seconds = 93;
inline constexpr int board_name = 94;
inline constexpr int archive_extension = 96;
inline constexpr int function_key_1 = 97;         // Shift-F1; Shift-F10 is line 106
inline constexpr int default_colour = 110;        // ANSI colour number, for example "37"
inline constexpr int default_intensity = 111;     // "1" bright, "0" normal
inline constexpr int event_active = 112;          // flag
inline constexpr int event_time = 113;            // HH:MM
inline constexpr int event_buffer = 114;          // minutes
inline constexpr int event_soft = 116;            // flag
inline constexpr int printer_port = 119;          // 0 none
inline constexpr int last = 183;                  // the last line a version 14.5 file has
}  // namespace dat_line

// PCBOARD.DAT as a table of line texts; lines[n] is line n (lines[0] unused).
struct PcbDatFixture {
    std::array<std::string, dat_line::last + 1> lines;   // line texts without line ends
    int line_count;                                      // lines written, 0..183 (a short file for tests)
    bool ctrl_z_at_end;                                  // a Ctrl-Z byte follows the last line end
};

// A PCBOARD.DAT for one node whose files all lie in dir (an absolute host path).
PcbDatFixture default_pcboard_dat(const std::string& dir);
// Sets line n to text (longer line_count when n is past it); false when n is outside 1..183.
bool set_dat_line(PcbDatFixture& dat, int n, std::string_view text);
// Sets line n to the BBS's flag texts "-1" or "0"; false when n is outside 1..183.
bool set_dat_flag(PcbDatFixture& dat, int n, bool on);
// Writes dir/PCBOARD.DAT: line_count lines, each ending in CR LF; false when it cannot be written.
bool write_pcboard_dat(const std::string& dir, const PcbDatFixture& dat);
// Reads dir/PCBOARD.DAT back into *out (lines past 183 dropped); false when it cannot be read.
bool load_pcboard_dat_fixture(const std::string& dir, PcbDatFixture* out);
// The caller log the door appends to: line 30, with line 91 appended when line 90 is on; empty for none.
std::string door_caller_log_path(const PcbDatFixture& dat);
// The node status file the door uses: line 41 with the letters after ".DAT" turned into "XXX".
std::string door_node_file_path(const PcbDatFixture& dat);

// ---------------------------------------------------------------- PCBOARD.SYS

// Fields of PCBOARD.SYS that the BBS writes but the door does not read.
namespace pcbsys_host_fields {
inline constexpr RecordField password{40, 12};   // the caller's password, blank padded
inline constexpr RecordField node{111, 1};       // the node number, one binary byte
}  // namespace pcbsys_host_fields

// The drop file: the 144-byte record and how many bytes of file to write.
struct PcbSysFixture {
    PcbSysRecord record;   // the record, byte for byte
    int size;              // bytes written: fewer than 144 cut the record, more pad it with blanks
};

// How a drop file says that nobody is logged in.
enum class NoCaller : uint8_t {
    blank_number,    // user_number holds two blanks
    minus1_number,   // user_number holds the text "-1"
    blank_name,      // full_name is all blanks
};

// A local call of JOHN DOE (USERS record 3) on node 1: ANSI, logon 10:00, 60 minutes, 144 bytes.
PcbSysFixture default_pcboard_sys();
// Sets the full name and, from its first word, the first name.
void pcbsys_set_caller(PcbSysFixture& sys, std::string_view full_name);
// Sets the first name alone.
void pcbsys_set_first_name(PcbSysFixture& sys, std::string_view first_name);
// Sets the caller's password.
void pcbsys_set_password(PcbSysFixture& sys, std::string_view password);
// Sets the caller's USERS record number (from 1).
void pcbsys_set_user_number(PcbSysFixture& sys, uint16_t record_number);
// Marks the drop file as naming no caller, in one of the BBS's ways.
void pcbsys_set_no_caller(PcbSysFixture& sys, NoCaller how);
// Sets the logon minute after midnight and the matching HH:MM logon time.
void pcbsys_set_logon(PcbSysFixture& sys, int minute_of_day);
// Sets the minutes allowed today and the minutes used earlier today; minutes_left becomes allowed - used.
void pcbsys_set_minutes(PcbSysFixture& sys, int16_t allowed, int16_t used_earlier);
// Sets the node number byte.
void pcbsys_set_node(PcbSysFixture& sys, uint8_t node);
// Sets the graphics letter: 'Y' ANSI, 'N' none, '7' seven-bit line.
void pcbsys_set_graphics(PcbSysFixture& sys, char letter);
// Sets a two-character flag ("-1" or " 0"), for example pcbsys_fields::display.
void pcbsys_set_flag(PcbSysFixture& sys, RecordField flag, bool on);
// Sets the conference: the byte (255 above 254) and the 16-bit number.
void pcbsys_set_conference(PcbSysFixture& sys, uint16_t conference);
// Sets the connection speed text ("Local" makes a local call) and the port speed text.
void pcbsys_set_speeds(PcbSysFixture& sys, std::string_view connect_speed, std::string_view port_speed);
// Sets a field by name from text, as mkpcb's "field=value" does; false for an unknown name or a bad value.
bool pcbsys_set_named(PcbSysFixture& sys, std::string_view name, std::string_view value);
// The names pcbsys_set_named takes, one per line, for usage texts.
std::string pcbsys_field_names();
// Writes dir/PCBOARD.SYS with exactly sys.size bytes; false when it cannot be written.
bool write_pcboard_sys(const std::string& dir, const PcbSysFixture& sys);
// Reads dir/PCBOARD.SYS back (size = the file's size, bytes past 144 dropped); false when unreadable.
bool load_pcboard_sys_fixture(const std::string& dir, PcbSysFixture* out);

// ---------------------------------------------------------------- USERS

// The USERS file: records[k] is record k + 1.
struct UsersFixture {
    std::vector<UserRecord> records;   // 400 bytes each
};

// A plausible record for a caller: city, password, phones, dates, counters; security 20 (110 for SYSOP).
UserRecord default_user(int record_number, std::string_view full_name);
// count records: 1 SYSOP, 2 JANE SMITH, 3 JOHN DOE, then "CALLER n".
UsersFixture default_users(int count);
// Record number n (from 1), adding default records up to n when the file is shorter; n < 1 aborts.
UserRecord& users_record(UsersFixture& users, int n);
// Sets the name, city or password text field.
void user_set_name(UserRecord& user, std::string_view full_name);
void user_set_city(UserRecord& user, std::string_view city);
void user_set_password(UserRecord& user, std::string_view password);
// Sets the security level and the level after the subscription expires.
void user_set_security(UserRecord& user, uint8_t security, uint8_t expired_security);
// Sets a YYMMDD date field (last_date_on, expiry_date); false unless text is six characters.
bool user_set_date(UserRecord& user, RecordField field, std::string_view yymmdd);
// Sets the number of calls.
void user_set_times_on(UserRecord& user, uint16_t times_on);
// Stores value as an 8-byte MBF double in a counter field; false when MBF cannot hold it.
bool user_set_counter(UserRecord& user, RecordField field, double value);
// Sets the last conference: the byte (0 when above 254, sending the reader to the word) and the word.
void user_set_last_conference(UserRecord& user, uint16_t conference);
// Sets a field by name from text, as mkpcb's "n.field=value" does; false for an unknown name or a bad value.
bool user_set_named(UserRecord& user, std::string_view name, std::string_view value);
// The names user_set_named takes, for usage texts.
std::string user_field_names();
// Writes dir/USERS; false when it cannot be written.
bool write_users(const std::string& dir, const UsersFixture& users);
// Writes the USERS file at path: records.size() × 400 bytes; false when it cannot be written.
bool write_users_file(const std::string& path, const UsersFixture& users);

// ---------------------------------------------------------------- MBF numbers

// value as an 8-byte Microsoft Binary Format double into out; false (out zeroed) for NaN,
// infinity or a magnitude of 2^127 or more. Magnitudes below 2^-128 become zero.
bool encode_mbf_double(double value, uint8_t out[8]);
// value, rounded to single precision, as a 4-byte MBF single; false (out zeroed) when out of range.
bool encode_mbf_single(double value, uint8_t out[4]);

// ---------------------------------------------------------------- node status file

// One node record, as many bytes as the door reads; its fields are the kit's node_fields.
using NodeRecordBytes = NodeRecord;

// The node status file: header, first bitmap (zeros), in-use bitmap, records.
struct NodeFileFixture {
    uint16_t signature;                     // 145 in a proper file
    uint16_t record_size;                   // bytes per record, 104; more pads each record with zeros
    std::vector<NodeRecordBytes> records;   // records[n - 1] is node n; node_count = records.size()
    std::vector<bool> in_use;               // in-use bit per node, kept by node_set_status
    int32_t header_count;                   // the node count the header gives; -1 gives records.size() (a damaged file says more)
    int64_t cut_to;                         // bytes written; -1 the whole file (a cut file)
};

// node_count empty nodes (status 0, bits clear).
NodeFileFixture default_node_file(int node_count);
// Fills node n's record (adding empty nodes up to n) and sets its in-use bit when status is not 0.
void node_set_status(NodeFileFixture& nodes, int node, uint8_t status, std::string_view name,
                     std::string_view city, std::string_view text);
// Puts a chat request from node `from` into node n's record (adding empty nodes up to n).
void node_set_chat_request(NodeFileFixture& nodes, int node, uint16_t from);
// Sets a field of node n by name from text, as mkpcb's "n.field=value" does: status (a letter,
// "space" or "none"), request, name, city, text; false for an unknown name or a bad value.
bool node_set_named(NodeFileFixture& nodes, int node, std::string_view name, std::string_view value);
// Writes the node status file at path; false when it cannot be written.
bool write_node_file(const std::string& path, const NodeFileFixture& nodes);
// Reads a node status file back: the header's signature, count and record size, the first 104
// bytes of every record the file holds whole and the in-use bits; cut_to is the file's size.
// False when the file cannot be read or holds no whole header.
bool read_node_file(const std::string& path, NodeFileFixture* out);

// ---------------------------------------------------------------- the whole directory

struct BbsFixture {
    PcbDatFixture dat;       // PCBOARD.DAT; lines 29, 30, 33, 41, 47 name where the other files go
    PcbSysFixture sys;       // PCBOARD.SYS
    UsersFixture users;      // the USERS file named by line 29
    NodeFileFixture nodes;   // the node file; not written while it has no records
    std::string logoff_screen;  // contents of the logoff display file (line 47), not written when empty
    std::string door_bat;       // contents of $DOOR.BAT, not written when empty
};

// One node, no network, port NONE, caller JOHN DOE in record 3 of 3 users, no node file.
BbsFixture default_bbs(const std::string& dir);
// The demo board: default_bbs on a two-node network (node 1), with a node file listing node 2.
BbsFixture demo_bbs(const std::string& dir);
// Makes USERS record n hold full_name and points PCBOARD.SYS at it (number, names, password).
void bbs_set_caller(BbsFixture& bbs, int record_number, std::string_view full_name);
// Makes the call remote on COM port 1..8 at the connection speed text (line 52 and the speeds).
void bbs_set_remote(BbsFixture& bbs, int com_port, std::string_view connect_speed);
// Turns the network on (lines 90, 91) and names this node in PCBOARD.SYS.
void bbs_set_network(BbsFixture& bbs, int node);
// Writes PCBOARD.DAT and PCBOARD.SYS into dir (made when missing) and the other files where the
// configuration names them: USERS, an empty caller log, an empty file security list, the node
// file, the logoff screen, $DOOR.BAT. False when any cannot be written.
bool write_bbs_dir(const std::string& dir, const BbsFixture& bbs);

// A new empty directory with a short upper-case name under /tmp (/tmp/PCBxxxxxx); empty when it
// cannot be made.
std::string make_bbs_temp_dir();
// Removes dir and everything in it; false when something stayed.
bool remove_bbs_dir(const std::string& dir);
// The absolute, normalised form of a host path, without a trailing slash.
std::string absolute_dir(const std::string& dir);
