// Paging of long output. The More: prompt is not built yet: output runs on
// without pauses, and this module only answers whether output in progress must
// stop because the call ended or the caller cancelled it.
#pragma once

#include <cstdint>

// line_counter while the logoff of a dropped caller is shown: no pauses, and the end of the
// call does not stop it (a caller dropped for time is still on the line to read it).
constexpr int16_t LINES_LOGOFF_OUTPUT = -10000;
// line_counter from this value up: the caller stopped the output (1000) or aborted it with
// Ctrl-K (2000 and up, see console_io.h).
constexpr int16_t LINES_STOPPED = 1000;

struct PagingState {
    bool flag_choice;   // the More: prompt offers (F)lag
};

extern PagingState paging;

// True when the output in progress must stop: the call ended (except for the logoff's own
// output), or the output was stopped or aborted (line_counter 1000 and above).
bool page_check();
// Takes (F)lag out of the More: prompt's choices.
void disable_flag_choice();
// A prompt that waits for the caller's next key ends the output the caller cancelled
// (Ctrl-K) or stopped: counting starts afresh. Without this every later key wait would
// answer "aborted" at once and never take the key.
void end_stopped_output();
