// The caller as the BBS hands it over: reading PCBOARD.SYS and checking that
// someone is logged in, loading and storing the caller's USERS record, and the
// values derived from them.
#pragma once

#include <cstdint>

#include "kit/state/caller.h"
#include "kit/util/short_string.h"

// Reads up to 144 bytes of PCBOARD.SYS into the record (ends the door when it cannot be
// opened) and keeps the count for the write-back.
void read_pcbsys();
// Reads PCBOARD.SYS and takes the caller from it; ends the door when nobody is logged in.
void check_caller();
// True when the PCBOARD.SYS read names no caller: a blank or control first character of the
// name, or a record number of two blanks or "-1".
bool pcbsys_names_nobody();
// The caller's values that PCBOARD.SYS gives (local or remote, ANSI, names, language),
// from the record read; check_caller's last step.
void take_pcbsys_caller();
// The sysop is the caller (a LOCAL start): no remote caller on the line, no ANSI until
// the BBS's local graphics switch says so, and the name SYSOP.
void take_local_sysop();
// Writes the record back to PCBOARD.SYS, exactly as many bytes as were read.
void write_pcbsys();
// Loads the caller's USERS record and the security level and conference that follow from it.
void load_user();
// Writes the caller's USERS record back in its place (nothing when no record number is set).
void store_user_record();
// True when the caller chose expert mode.
bool expert_mode();
