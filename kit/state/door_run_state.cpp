// The one instance of each start-up record.
#include "kit/state/door_run_state.h"

DoorRunState door_run;
DoorFilesState door_files;
