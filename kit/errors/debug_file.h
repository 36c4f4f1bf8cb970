// The debug file: while it is open, a copy of everything sent to the caller
// (emit_raw writes into it) and the diagnostic lines of the file and memory
// layers. The sysop can open and close it any number of times during a run.
#pragma once

#include <string_view>

#include "kit/files/text_file.h"
#include "kit/util/short_string.h"

struct DebugFileState {
    bool debug_file_is_open;           // true while the debug file takes a copy of the caller's output
    ShortString<50> debug_file_name;   // the file's name, set at start-up (DEBUG.OUT, DEBUGn.OUT or CAPFILE)
    TextFile file;                     // the open stream while debug_file_is_open
    bool writing;                      // a write into the file is under way: a diagnostic it causes goes to the screen
};

// The one instance, for the whole run.
extern DebugFileState debug_file_state;

// Sets the name the next debug_file_open uses (cut to 50 characters).
void set_debug_file_name(std::string_view name);
// The name the debug file is opened under.
const ShortString<50>& debug_file_name();
// True while the debug file is open.
bool debug_file_is_open();
// Opens the debug file for appending (created when missing). On success the
// file is open, trace_enabled is true and diagnostics go into it; on failure
// (the file layer has reported why) it stays closed and trace_enabled is false.
// Does nothing when it is already open.
void debug_file_open();
// Closes the debug file when it is open: trace_enabled false, diagnostics back
// on the local screen. Does nothing when it is closed.
void debug_file_close();
// Appends text to the debug file while it is open; nothing otherwise. Write
// failures are not reported (the copy is a convenience, never a reason to stop).
void debug_file_write(std::string_view text);
