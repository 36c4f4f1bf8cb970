// What the serial layer asks of the layers above it: the flow-control and
// hang-up texts on the sysop's screen and the line end to the caller (console),
// the caller-log lines of a lost carrier and a CTS lock-up (run), and what a
// caller's Ctrl-K does to the console's output and key-ahead. The serial layer
// sits below them, so it calls them through this record, which install_kit_hooks
// fills at start-up. Until then the calls do nothing.
#pragma once

#include <cstdint>
#include <string_view>

struct SerialHooks {
    void (*local_write)(std::string_view text);         // the sysop's screen, through the ANSI interpreter (console)
    void (*local_plain_write)(std::string_view text);   // the sysop's screen, plain characters (console)
    uint8_t (*local_column)();                          // the local cursor's column, from 1 (console)
    void (*emit_newline)();                             // a line end to caller and screen (console)
    void (*log_message)(std::string_view text, bool shown);   // a caller-log line (run)
    bool (*logoff_done)();                              // the door has logged the caller off itself (run)
    void (*output_aborted)();                           // a caller's Ctrl-K: output cancelled, key-ahead emptied (console)
};

// The one instance; written only by install_kit_hooks.
extern SerialHooks serial_hooks;
