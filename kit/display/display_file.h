// Display files: the BBS's screens (text or ANSI art with @X colour codes and
// macros), chosen by variant for the caller's terminal, language and security
// level, read in blocks and shown line by line.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

enum DisplayMode : uint8_t {
    DISPLAY_PLAIN = 1,     // lines expanded and shown as they are
    DISPLAY_COMMENT = 2,   // a leading ";" shows as a blank; lines go through emit_line
    DISPLAY_HELP = 4,      // a help file with topics; also entered by a $HELPFILE$ line
    DISPLAY_RESULT = 5,    // the door result file: local paths hidden from remote callers
};

// Resets the display state at program start.
void display_file_init();
// Shows the best variant of the named file in the given mode; nothing happens (and nothing
// is reported) when no variant exists or it cannot be opened.
void display_file(std::string_view name, DisplayMode mode);
// Shows a file in plain mode, leaving the caller's typed-ahead answer as it was.
void show_file(std::string_view name);
// Finds the variant of `name` that display_file would show; false when none exists.
bool choose_display_variant(std::string_view name, ShortString<50>* chosen);
