// The BBS's system configuration as the door keeps it: the values taken from
// PCBOARD.DAT by line number. Fields not read from the file keep their initial
// value; a start from another BBS's drop file fills the few it knows.
#pragma once

#include <cstdint>

#include "kit/util/heap_string.h"
#include "kit/util/short_string.h"

// Written by pcboard_dat, door_run and other_drop_files.
struct PcbConfig {
    HeapString sysop_name;                 // line 2: shown by $SYSOP$
    bool local_graphics;                   // line 5: a local caller is taken to have ANSI
    HeapString users_file;                 // line 29: full name of the USERS file
    HeapString caller_log_file;            // line 30: caller log, empty for none; node number appended on a network
    HeapString file_security_list;         // line 33: list consulted before a file is shown or sent
    HeapString node_status_file;           // line 41: the nodes' shared status file (".DAT" becomes ".XXX")
    HeapString logoff_display_file;        // line 47: display file of the logoff
    int16_t port_number;                   // line 52: 0 none, else COM1..COM8
    HeapString modem_off_hook_command;     // line 56: takes the modem off hook
    bool cts_ignored;                      // line 57: CTS does not gate transmission
    bool off_hook_on_exit;                 // line 61: take the modem off hook when the door exits
    bool keep_high_ascii_input;            // line 71: false strips control and extended characters from input
    bool exit_to_dos_after_call;           // line 78: an empty sysop flag becomes "X" at logoff
    bool subscription_mode;                // line 81: the expiry date decides the security level
    bool allow_esc_in_input;               // line 82: line input may take ESC
    int16_t keyboard_timeout_minutes;      // line 89: caller inactivity limit, 0 none (written by pcboard_dat, door_run and kit/door)
    bool network_mode;                     // line 90: several nodes
    HeapString node_number;                // line 91: this node's number as text
    int16_t node_update_seconds;           // line 93: interval of the node status check
    HeapString board_name;                 // line 94: @BOARDNAME@ (a start from another BBS's drop file: the kit
                                           // configuration's line 2; else the door's own, by door_run)
    ShortString<4> archive_extension;      // line 96: packed mail extension, ".ZIP" to begin with
    HeapString function_key_macros[11];    // lines 97-106: Shift-F1..F10 texts, indexed 1..10
    ShortString<12> default_attributes;    // lines 110-111: ANSI attributes of the default colour, "0" to begin with
    bool event_active;                     // line 112: a scheduled event is configured
    ShortString<7> event_time;             // line 113: HH:MM
    int16_t event_buffer_minutes;          // line 114: minutes before the event
    bool event_soft;                       // line 116: soft event
    int16_t printer_port;                  // line 119: printer for log lines and the output echo, 0 none
    int16_t highest_conference;            // no conference table is read: always 0
};

// The one instance, for the whole run.
extern PcbConfig pcb_config;
