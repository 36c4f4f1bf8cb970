// The warnings the caller's input draws: the automatic-disconnect countdown the line
// editor shows while it waits, and the count of invalid answers that ends the call at a
// prompt's limit.
#pragma once

#include <cstdint>

constexpr int16_t DISCONNECT_WARNING_MINUTES = 5;   // warn below this many minutes left

struct InputWarningState {
    int16_t last_warned_minutes;   // minutes-left value the disconnect warning last looked at; 99 at start
    int16_t input_errors;          // consecutive invalid answers (count_input_error, restore_input_errors)
};

// The one instance, for the whole run.
extern InputWarningState input_warnings;

// Shows "Warning: Automatic disconnect in (N) minute!" (or "minutes!"), in red,
// as a line to the caller and the local screen; negative minutes show as 0.
void warn_disconnect(int16_t minutes);
// For the line input while it waits: with minutes_left below 5, shows the
// disconnect warning once per minute value (only in run mode "-"): clears the
// line, warns and beeps. Returns true when it warned; the caller then cancels
// pending output and keys.
bool check_disconnect_warning(int16_t minutes_left);
// Counts one invalid answer against limit; at the limit logs and shows
// "Excessive Input Errors!" and ends the call. A limit of 0 or less resets the count.
void count_input_error(int16_t limit);
// Puts back a count saved earlier (the More: prompt's own errors do not count afterwards).
void restore_input_errors(int16_t count);
