// The debug file over the text-file device.
#include "kit/errors/debug_file.h"

#include "kit/errors/fatal.h"

DebugFileState debug_file_state;

void set_debug_file_name(std::string_view name) { debug_file_state.debug_file_name = name; }

const ShortString<50>& debug_file_name() { return debug_file_state.debug_file_name; }

bool debug_file_is_open() { return debug_file_state.debug_file_is_open; }

void debug_file_open() {
    if (debug_file_state.debug_file_is_open) return;
    assign_text(&debug_file_state.file, debug_file_state.debug_file_name.view());
    const bool opened = text_append(&debug_file_state.file) == 0;
    debug_file_state.debug_file_is_open = opened;
    fatal_state.trace_enabled = opened;
    if (opened) fatal_state.diagnostic_output = DIAGNOSTICS_DEBUG_FILE;
}

void debug_file_close() {
    if (!debug_file_state.debug_file_is_open) return;
    // Diagnostics leave the file first: a failure while closing it is reported on the screen.
    debug_file_state.debug_file_is_open = false;
    fatal_state.trace_enabled = false;
    fatal_state.diagnostic_output = DIAGNOSTICS_LOCAL_SCREEN;
    text_close(&debug_file_state.file);
    text_io_result(&debug_file_state.file);
}

void debug_file_write(std::string_view text) {
    if (!debug_file_state.debug_file_is_open) return;
    debug_file_state.writing = true;
    text_write(&debug_file_state.file, text);
    text_io_result(&debug_file_state.file);
    debug_file_state.writing = false;
}
