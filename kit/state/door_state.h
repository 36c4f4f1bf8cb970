// The door-wide flags and values that every part of the kit and the
// application share, in one record. Each field names the module that sets it.
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

// Values behind the message macros $2$ to $8S$: a module that shows a message
// with variable parts stores them here, then shows a fixed text naming them.
struct MessageParams {
    ShortString<128> param2;   // $2$, shown unchanged
    ShortString<128> param3;   // $3$, shown unchanged
    ShortString<128> param4;   // $4$, shown unchanged
    uint16_t param5;           // $5W$, grouped decimal
    uint16_t param6;           // $6W$, grouped decimal
    int32_t param7;            // $7L$, grouped decimal
    uint8_t param8[4];         // $8S$, a 4-byte MBF single, shown as the nearest whole number
};

// The exit code of every fatal end (the fatal sequence, and DOS memory running out).
constexpr int FATAL_EXIT_CODE = 99;

// Key values that await_key hands back besides plain character codes.
constexpr uint8_t KEY_EXTENDED = 0;    // a local extended key: the scan code follows
constexpr uint8_t KEY_ABORTED = 11;    // output was aborted with Ctrl-K
constexpr uint8_t KEY_NONE = 255;      // no key: a sysop key was handled, or the wait ran out
constexpr uint8_t NO_CHAR = 227;       // the call is over

struct DoorState {
    bool call_ended;                 // the call is over; set once, never cleared (port: end_call only)
    bool ansi_mode;                  // the caller's terminal takes ANSI (drop_file, door_run's local start, ansi_detect; off by the sysop's printer key)
    bool local_mode;                 // no remote caller on the line (drop_file: check_caller, take_local_sysop)
    int16_t line_counter;            // lines since the last pause; its ranges mean more (paging.h names them; paging's operations only)
    ShortString<20> program_name;    // the door's name in logs and screens (door_run at start-up; the app's own name)
    char run_mode;                   // the run-mode letter from the command line (door_run)
    ShortString<37> kit_version;     // the kit's version text (door_run)
    ShortString<8> kit_short_version;  // the short form of it, "3.5", on the sysop's help row (door_run)
    MessageParams message_params;    // values of the message macros (any module, before a message)
    ShortString<255> input_line;     // the latest answer line; may hold several stacked words (line input)
    ShortString<255> input_word;     // the word most recently taken from input_line (line input)
};

// The one instance; zeroed when the program loads. "Kestrel" and '-' are the
// values in force before start-up sets anything.
extern DoorState door;
