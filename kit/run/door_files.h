// The door's file names that depend on the caller and the node (work files,
// the result file, the debug file), and the one-line command file that a
// program run by the door may leave behind.
#pragma once

#include "kit/state/door_run_state.h"
#include "kit/util/short_string.h"

// Fixes the names above and the debug file's name; once at start-up, after the user record.
void compute_door_file_names();
// Takes the first line of $DOOR.CMD in the system directory as the caller's next answer,
// then deletes the file.
void read_door_cmd();
