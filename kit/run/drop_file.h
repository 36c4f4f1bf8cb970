// The caller as the BBS hands it over: reading PCBOARD.SYS and checking that
// someone is logged in, loading and storing the caller's USERS record, and the
// values derived from them.
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

struct CallerState {
    ShortString<8> connect_speed_text;   // the connection speed, trimmed ("Local" at the console)
    ShortString<20> user_first_name;     // the caller's first name, trimmed
    ShortString<30> user_full_name;      // the caller's full name, trimmed
    ShortString<4> user_language;        // the language file extension, blank for the default
    uint16_t security_level;             // the security level in force (after any expiry)
    uint16_t current_conference;         // the conference the caller is in
};

extern CallerState caller;

// Reads up to 144 bytes of PCBOARD.SYS into the record (ends the door when it cannot be
// opened) and keeps the count for the write-back.
void read_pcbsys();
// Reads PCBOARD.SYS and takes the caller from it; ends the door when nobody is logged in.
void check_caller();
// Writes the record back to PCBOARD.SYS, exactly as many bytes as were read.
void write_pcbsys();
// Loads the caller's USERS record and the security level and conference that follow from it.
void load_user();
// Writes the caller's USERS record back in its place (nothing when no record number is set).
void store_user_record();
// True when the caller chose expert mode.
bool expert_mode();
// K the caller may still download today, 0 to 65535.
uint16_t kbytes_left();
// Minutes since the caller logged on (across midnight too).
int16_t minutes_online();
