// Paging of long output, and the line counter it runs on. The More: prompt is
// not built yet: output runs on without pauses, and this module only answers
// whether output in progress must stop because the call ended or the caller
// cancelled it.
//
// door.line_counter counts the lines sent since the last pause, and its ranges
// carry more than a count. This header names every range once, and the
// operations below are the only code that writes the counter.
#pragma once

#include <cstdint>

// ---- the ranges of line_counter ----
// Non-stop output ($NONSTOP$): counting up from here never reaches a page end.
constexpr int16_t LINES_NONSTOP = -30000;
// The logoff of a dropped caller is shown: no pauses, and the end of the call does not stop
// it (a caller dropped for time is still on the line to read it). Up to 0.
constexpr int16_t LINES_LOGOFF_OUTPUT = -10000;
// A fresh page: the first line of it.
constexpr int16_t LINES_PAGE_START = 1;
// From here up the caller stopped the output: output in progress ends.
constexpr int16_t LINES_STOPPED = 1000;
// From here up the output was aborted with Ctrl-K and "^K" was shown; key waits answer Ctrl-K
// until a prompt ends the aborted output.
constexpr int16_t LINES_ABORT_SHOWN = 2000;
// Above this a Ctrl-K has just come and the next output shows "^K" first.
constexpr int16_t LINES_ABORT_PENDING = 8000;
// What a Ctrl-K from the caller or the sysop sets: above LINES_ABORT_PENDING.
constexpr int16_t LINES_CTRL_K = 9000;

struct PagingState {
    bool flag_choice;   // the More: prompt offers (F)lag (disable_flag_choice)
};

extern PagingState paging;

// ---- what the counter says ----
// True when the output in progress must stop: the call ended (except for the logoff's own
// output), or the output was stopped or aborted (line_counter 1000 and above).
bool page_check();
// True while output aborted with Ctrl-K is still cancelled (the mark shown or pending).
bool output_aborted();
// True when a Ctrl-K came and its "^K" mark has not been shown yet.
bool abort_mark_pending();

// ---- the transitions ----
// One more line was sent (the console's line end).
void count_line();
// A fresh page: counting starts again at 1 (a screen clear, a prompt answered).
void start_page();
// The next page check comes as if the page were full: page_length + 1 lines counted.
void fill_page(uint8_t page_length);
// Output from here never pauses ($NONSTOP$).
void start_nonstop_output();
// The logoff of a dropped caller begins: its output neither pauses nor stops at the call's end.
void start_logoff_output();
// A Ctrl-K aborted the output: the next output shows "^K", and it stays cancelled.
void mark_ctrl_k();
// The "^K" mark was shown: the output stays cancelled without showing it again.
void mark_abort_shown();
// Aborted output (Ctrl-K) is over: a fresh page. Output that was only stopped stays stopped.
void end_aborted_output();
// Takes (F)lag out of the More: prompt's choices.
void disable_flag_choice();
// A prompt that waits for the caller's next key ends the output the caller cancelled
// (Ctrl-K) or stopped: counting starts afresh. Without this every later key wait would
// answer "aborted" at once and never take the key.
void end_stopped_output();
