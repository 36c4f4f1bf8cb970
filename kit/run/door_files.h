// The door's file names that depend on the caller and the node (work files,
// the result file, the debug file), and the one-line command file that a
// program run by the door may leave behind.
#pragma once

#include "kit/util/short_string.h"

struct DoorFilesState {
    ShortString<50> scratch_file;   // the caller's work archive: scratch number + archive extension ($SCRATCH$)
    ShortString<50> mail_file;      // the caller's mail archive, named the same way ($MAIL$)
    ShortString<50> door_res_file;  // "\$DOOR.RES": a result another program may leave for the door ($R$)
};

extern DoorFilesState door_files;

// Fixes the names above and the debug file's name; once at start-up, after the user record.
void compute_door_file_names();
// Takes the first line of $DOOR.CMD in the system directory as the caller's next answer,
// then deletes the file.
void read_door_cmd();
