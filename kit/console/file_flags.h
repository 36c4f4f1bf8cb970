// The caller's flagged file names: F at the More: prompt flags names (or, with
// U, unflags them), and the list lasts for the rest of the door run. The list is
// only kept and shown.
//
// Where it lives: flagging is part of the caller's file transfers (kit/files, and
// kit/run/file_checks), but it sits in kit/console because it is the F answer of the
// More: prompt (paging) and asks for the names with the line editor, both on the
// console floor, which kit/files is below.
#pragma once

#include "kit/util/short_string.h"

struct FileFlagState {
    ShortString<255> flagged_files;   // flagged names separated by single blanks (flag_files, unflag_files)
};

// The one instance, for the whole run; empty at start.
extern FileFlagState file_flags;

// Flags the names stacked in door.input_line, or asks for them; the answer U unflags instead.
void flag_files();
// Removes the name in door.input_line (asked for when empty) from the list, or all for "*".
void unflag_files();
// Shows the list, or "No flags present.".
void show_flags();
