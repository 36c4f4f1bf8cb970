// The sysop's keys at the local console: the PC's function keys, Alt
// combinations and cursor keys act on the call at once, wherever the door is
// (writing output or waiting for a key). They switch the BBS's caller toggles,
// add or take time, lock the caller out or disconnect, shell out, chat, show
// the node list, read keys from a file, open the debug copy, echo to the
// printer and type the BBS's function-key macros. The status line is redrawn
// after every key, in the view that Home, PgUp or PgDn choose.
#pragma once

#include <cstdint>

#include "kit/platform/pc_keyboard.h"
#include "kit/state/records.h"

// Scan codes of the sysop's keys (the byte after an extended key's 0) that the PC
// keyboard's own list (Home, the arrows, PgUp, PgDn, F1, Shift-F1) does not name.
constexpr uint8_t SCAN_ALT_I = 0x17;
constexpr uint8_t SCAN_ALT_P = 0x19;
constexpr uint8_t SCAN_ALT_F = 0x21;
constexpr uint8_t SCAN_ALT_X = 0x2D;
constexpr uint8_t SCAN_ALT_B = 0x30;
constexpr uint8_t SCAN_ALT_N = 0x31;
constexpr uint8_t SCAN_ALT_M = 0x32;
constexpr uint8_t SCAN_F2 = SCAN_F1 + 1;
constexpr uint8_t SCAN_F3 = SCAN_F1 + 2;
constexpr uint8_t SCAN_F4 = SCAN_F1 + 3;
constexpr uint8_t SCAN_F5 = SCAN_F1 + 4;
constexpr uint8_t SCAN_F7 = SCAN_F1 + 6;
constexpr uint8_t SCAN_F8 = SCAN_F1 + 7;
constexpr uint8_t SCAN_F9 = SCAN_F1 + 8;
constexpr uint8_t SCAN_F10 = SCAN_F1 + 9;
constexpr uint8_t SCAN_SHIFT_F10 = SCAN_SHIFT_F1 + 9;

constexpr int32_t TIME_KEY_SECONDS = 300;        // the Up and Down arrows add or take five minutes
constexpr int32_t TIME_KEY_LOW_SECONDS = 60;     // Down takes one minute when fewer than five are left
constexpr int MACRO_KEYS_LENGTH = 128;           // a Shift-F macro and its CR are cut to this

// Registers sysop_key for the extended keys the console's key wait and output find waiting.
void sysop_keys_register_events();
// Reads the scan code that follows an extended key's 0 from the local keyboard and hands
// it to handle_sysop_key. The key wait and the output path call it.
void sysop_key();
// Acts on the sysop's key with this scan code (unknown keys do nothing), then redraws the
// status line: the help view for Home, the areas for PgUp, the caller's data for PgDn,
// the normal view for any other key. The caller's count of invalid answers starts again.
void handle_sysop_key(uint8_t scan);
// A two-character switch of PCBOARD.SYS becomes " 0" when it is on ("-" first), "-1" otherwise.
void toggle_switch(RecordField field);
// The sysop flag of PCBOARD.SYS becomes a blank when it holds letter, and letter otherwise.
void toggle_sysop_next(char letter);
// F2: for a remote caller, security 0 in the USERS record written back at exit, "Automatic
// Lock-Out completed!" logged and shown, and the call ended. Nothing in a local call.
void lock_out_caller();
