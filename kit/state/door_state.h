// The door-wide flags and values that every part of the kit and the
// application share, in one record. Each field names the files that write it
// (scripts/check_writers.py checks it).
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

// Values behind the message macros $2$ to $8S$: a module that shows a message
// with variable parts sets them (set_message_param2 ...), then shows a fixed text
// naming them.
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
    bool call_ended;                 // the call is over; set once by end_call, never cleared (written by port)
    bool ansi_mode;                  // the caller's terminal takes ANSI: the drop file, a local start, detection; off by the sysop's printer key; set through set_ansi_mode (written by door_state)
    bool local_mode;                 // no remote caller on the line (written by drop_file and other_drop_files)
    int16_t line_counter;            // lines since the last pause; its ranges mean more, paging.h names them (written by paging)
    ShortString<20> program_name;    // the door's name in logs and screens: the kit's start-up, then the door's own main; set through set_program_name, a door through set_door_name (written by door_state)
    char run_mode;                   // the run-mode letter from the command line (written by door_run)
    ShortString<37> kit_version;     // the kit's version text (written by door_run)
    ShortString<8> kit_short_version;  // the short form of it, "3.5", on the sysop's help row (written by door_run)
    MessageParams message_params;    // values of the message macros: any module sets them through the setters below, before a message (written by door_state)
    ShortString<255> input_line;     // the latest answer line; may hold several stacked words; others go through line_input's setters (written by line_input)
    ShortString<255> input_word;     // the word most recently taken from input_line (written by line_input)
};

// Whether the caller's terminal takes ANSI from now on; the one way into door.ansi_mode.
void set_ansi_mode(bool on);
// The door's name in logs and screens (as much as fits); the way into door.program_name.
void set_program_name(const ShortString<20>& name);

// The values the next message shows for its macros; the one way into door.message_params.
void set_message_param2(const ShortString<128>& text);
void set_message_param3(const ShortString<128>& text);
void set_message_param4(const ShortString<128>& text);
// Adds text to the end of the value of $3$ (as far as it has room).
void append_message_param3(const ShortString<128>& text);
void set_message_param5(uint16_t value);
void set_message_param6(uint16_t value);
void set_message_param7(int32_t value);

// The one instance; zeroed when the program loads. "Kestrel" and '-' are the
// values in force before start-up sets anything.
extern DoorState door;
