// The debug file, a copy of everything sent to the caller. The debug file
// comes later; until then it is never open.
#pragma once

#include <string_view>

struct DebugFileState {
    bool debug_file_is_open;   // true while the debug file takes a copy of the caller's output
};

// The one instance, for the whole run.
extern DebugFileState debug_file_state;

// Appends text to the debug file while it is open; it never is yet.
void debug_file_write(std::string_view text);
