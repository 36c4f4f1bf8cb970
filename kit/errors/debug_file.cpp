// The debug file, never open yet.
#include "kit/errors/debug_file.h"

DebugFileState debug_file_state;

void debug_file_write(std::string_view) {}
