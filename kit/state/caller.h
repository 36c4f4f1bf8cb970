// The caller as the BBS handed them over: the values the door derives from
// PCBOARD.SYS and the USERS record, kept beside the records themselves. Written
// by drop_file when it reads them (other_drop_files for another BBS's drop file);
// read by the macros, the display files and the door.
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

// Written by drop_file and other_drop_files.
struct CallerState {
    ShortString<8> connect_speed_text;   // the connection speed, trimmed ("Local" at the console)
    ShortString<20> user_first_name;     // the caller's first name, trimmed
    ShortString<30> user_full_name;      // the caller's full name, trimmed
    ShortString<4> user_language;        // the language file extension, blank for the default
    uint16_t security_level;             // the security level in force (after any expiry)
    uint16_t current_conference;         // the conference the caller is in
};

extern CallerState caller;

// K the caller may still download today, 0 to 65535.
uint16_t kbytes_left();
// Minutes since the caller logged on (across midnight too).
int16_t minutes_online();
