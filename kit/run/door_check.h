// The set-up check: everything a call will need, tried without a caller, by the same
// start-up readers and checks door_open runs, in its order (the drop file, PCBOARD.DAT,
// the kit configuration file, the caller's USERS record, the caller's line setting, the
// files the end of the call writes back, the caller log and the door's directory). Each
// check prints one line on standard output:
//   ok    WHAT: what was found
//   note  WHAT: what will not stop a call but may not be what the sysop wants
//   FAIL  WHAT: why a call would end here
// and the first failure ends the run with exit code 99 (the fatal errors of the readers
// are reported in place of the fatal sequence: no error file, no caller log, no wait).
// A door adds checks of its own files with check_line.
#pragma once

#include <cstdint>
#include <string_view>

enum class CheckResult : uint8_t { ok, note, fail };

struct DoorCheckState {
    char subject[64];   // what the running check looks at: the WHAT of a failure's line
    int notes;          // note lines printed so far
};

extern DoorCheckState door_check_state;

// Starts a check run: the door's fatal errors are reported as failed checks from now on.
void check_start();
// Names what the next steps look at, for the line of a failure among them.
void check_subject(std::string_view subject);
// Prints one check line; a failure ends the run with exit code 99.
void check_line(CheckResult result, std::string_view subject, std::string_view detail);
// Runs the kit's checks of a call in door_open's order; returns when none failed.
void door_check();
