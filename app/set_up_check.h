// quinpick --check CONFIG_FILE SYSTEM_DIR [LOCAL]: the door's set-up tried without a
// caller: its own files (QUINPICK.CNF and its BBS name, QUINPICK.SCR, the sysop's display
// files KESCHAT and KESDUMP), then everything the kit's start-up reads and checks for a
// call, one line per check on standard output (see kit/run/door_check.h).
#pragma once

// True when the command line asks for the check (its first parameter is --check).
bool check_requested(int argc, char** argv);
// Runs the check and ends the process: 0 when a call can start, 99 at the first failure.
[[noreturn]] void run_set_up_check(int argc, char** argv);
