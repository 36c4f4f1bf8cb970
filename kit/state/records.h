// The BBS's two caller records, held byte for byte as read: the drop file
// image (PcbSysRecord) and the caller's USERS record (UserRecord), with their
// named fields as offsets. Bytes the door does not interpret go back unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// A field of a fixed-layout record: where it starts and how many bytes it has.
struct RecordField {
    uint16_t offset;   // from the start of the record
    uint16_t width;    // bytes
};

// The first 144 bytes of PCBOARD.SYS. Two-character flags read "-1" on, " 0" off;
// text fields are blank padded; numbers are little-endian. Read from the file, then kept
// current as the call goes on (the caller's minutes, graphics, flags). Written by
// drop_file, other_drop_files, door_run, time_limits, caller_log, fatal, ansi_detect,
// local_screen, sysop_keys, chat and kit/door.
struct PcbSysRecord {
    static constexpr uint16_t SIZE = 144;
    uint8_t bytes[SIZE];
};

// One 400-byte record of the USERS file; 8-byte counters are MBF doubles. Written by
// drop_file, other_drop_files, caller_log and sysop_keys.
struct UserRecord {
    static constexpr uint16_t SIZE = 400;
    uint8_t bytes[SIZE];
};

namespace pcbsys_fields {
inline constexpr RecordField display{0, 2};                  // flag: the local screen shows the call
inline constexpr RecordField printer{2, 2};                  // flag: log lines also go to the printer
inline constexpr RecordField page_bell{4, 2};                // flag
inline constexpr RecordField caller_alarm{6, 2};             // flag: blank first character drops a leading bell
inline constexpr RecordField sysop_flag{8, 1};               // blank, "N" (sysop next) or "X" (exit to DOS after the call)
// Everything after the sysop flag up to the 128th byte: the caller's part of the record,
// blanked when the caller leaves the node.
inline constexpr RecordField caller_part{9, 119};
inline constexpr RecordField error_corrected{9, 2};          // flag: the connection is error-corrected
inline constexpr RecordField graphics{11, 1};                // "Y" ANSI, "N" none, "7" seven-bit line
inline constexpr RecordField port_speed{13, 5};              // computer to modem speed, text
inline constexpr RecordField connect_speed{18, 5};           // connection speed text, "Local" for a local call
inline constexpr RecordField user_number{23, 2};             // caller's USERS record number from 1; "  " or "-1" = nobody
inline constexpr RecordField first_name{25, 15};             // caller's first name
inline constexpr RecordField logon_minute{52, 2};            // minutes after midnight at logon
inline constexpr RecordField minutes_used{54, 2};            // minutes used earlier today
inline constexpr RecordField logon_time{56, 5};              // logon time HH:MM
inline constexpr RecordField minutes_allowed{61, 2};         // signed: time allowed today
inline constexpr RecordField kbytes_allowed{63, 2};          // signed: download allowance in K, 32767 unlimited
inline constexpr RecordField conference{65, 1};              // conference the caller is in, 0..254
inline constexpr RecordField conference_add_minutes{76, 2};  // extra minutes for the conference
inline constexpr RecordField credit_minutes{78, 2};          // upload and chat credit
inline constexpr RecordField language{80, 4};                // language file extension, blanks for default
inline constexpr RecordField full_name{84, 25};              // caller's full name
inline constexpr RecordField minutes_left{109, 2};           // signed: minutes remaining, kept current
inline constexpr RecordField conference_number{142, 2};      // conference number, for conferences above 255

// The two-byte texts of user_number that mean no caller is logged in.
inline constexpr uint16_t NO_CALLER_BLANKS = 8224;   // "  "
inline constexpr uint16_t NO_CALLER_MINUS1 = 12589;  // "-1"
}  // namespace pcbsys_fields

namespace user_fields {
inline constexpr RecordField full_name{0, 25};               // the caller's name as the BBS keeps it
inline constexpr RecordField city{25, 24};
inline constexpr RecordField password{49, 12};               // never shown, logged or stored elsewhere
inline constexpr RecordField business_phone{61, 13};
inline constexpr RecordField home_phone{74, 13};
inline constexpr RecordField last_date_on{87, 6};            // YYMMDD
inline constexpr RecordField last_time_on{93, 5};            // HH:MM
inline constexpr RecordField expert_mode{98, 1};             // "Y" for expert mode
inline constexpr RecordField security{107, 1};               // security level
inline constexpr RecordField times_on{108, 2};               // number of calls
inline constexpr RecordField page_length{110, 1};            // lines per page
inline constexpr RecordField uploads{111, 2};                // files uploaded
inline constexpr RecordField downloads{113, 2};              // files downloaded
inline constexpr RecordField bytes_today{115, 8};            // MBF double: bytes downloaded today
inline constexpr RecordField comment1{123, 30};
inline constexpr RecordField comment2{153, 30};
inline constexpr RecordField minutes_today{183, 2};          // minutes used today
inline constexpr RecordField expiry_date{185, 6};            // YYMMDD; first character "0" = none
inline constexpr RecordField expired_security{191, 1};       // security level after expiry
inline constexpr RecordField last_conference{192, 1};        // 0 and 255 send the reader to last_conference_word
inline constexpr RecordField total_downloaded{208, 8};       // MBF double
inline constexpr RecordField total_uploaded{216, 8};         // MBF double
inline constexpr RecordField conference_byte{393, 1};        // conference shown by $CONF$
inline constexpr RecordField scratch_number{394, 1};         // names the caller's work files
inline constexpr RecordField extra_kbytes{396, 2};           // download allowance added to kbytes_allowed
inline constexpr RecordField last_conference_word{398, 2};   // conference when last_conference is 0 or 255
}  // namespace user_fields

// The field's bytes as text (blank padding included).
template <class Record>
std::string_view field_text(const Record& r, RecordField f) {
    return std::string_view(reinterpret_cast<const char*>(r.bytes + f.offset), f.width);
}
// Fills the field with blanks, then copies the first width characters of text into it.
template <class Record>
void set_field_text(Record& r, RecordField f, std::string_view text) {
    std::memset(r.bytes + f.offset, ' ', f.width);
    std::memcpy(r.bytes + f.offset, text.data(), text.size() < f.width ? text.size() : f.width);
}
// The field's first byte.
template <class Record>
uint8_t field_byte(const Record& r, RecordField f) { return r.bytes[f.offset]; }
template <class Record>
void set_field_byte(Record& r, RecordField f, uint8_t v) { r.bytes[f.offset] = v; }
// A little-endian 16-bit field.
template <class Record>
uint16_t field_word(const Record& r, RecordField f) {
    return static_cast<uint16_t>(r.bytes[f.offset] | (r.bytes[f.offset + 1] << 8));
}
template <class Record>
void set_field_word(Record& r, RecordField f, uint16_t v) {
    r.bytes[f.offset] = static_cast<uint8_t>(v & 0xFF);
    r.bytes[f.offset + 1] = static_cast<uint8_t>(v >> 8);
}
// The first character of a two-character flag is "-" when it is on.
template <class Record>
bool field_flag_on(const Record& r, RecordField f) { return r.bytes[f.offset] == '-'; }
template <class Record>
void set_field_flag(Record& r, RecordField f, bool on) { set_field_text(r, f, on ? "-1" : " 0"); }

// The caller's records, one instance each for the whole run.
extern PcbSysRecord pcbsys;
extern UserRecord user_record;
