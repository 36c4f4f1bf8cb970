// Help files with topics (an index, ":" headings, "~" and "~~" section ends)
// that the caller moves through with "Topic:" and "Subtopic:" prompts.
#pragma once

#include <string_view>

#include "kit/util/short_string.h"

// Where one help file's display stands; display_file keeps it and acts on stop and rewind.
struct HelpCursor {
    bool showing;              // lines are shown; false while a topic is searched
    ShortString<40> topic;     // the topic searched or shown, upper case; empty for the index
    bool stop;                 // the caller ended the help: reading stops (set by help_step)
    bool rewind;               // read the file again from its start (set by help_step)
};

// Registers show_help for the caller's "?" at More:.
void help_register_events();
// Records "Getting Help" for the node, then shows the named file in help mode.
void show_help(std::string_view name);
// Takes one line of a help-mode file; true when it showed the line (display_file then ends it).
bool help_step(std::string_view line, HelpCursor* cursor);
