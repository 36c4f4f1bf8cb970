// Paging of long output, and the line counter it runs on: the More: prompt
// when a page is full (with its answers Enter, Y, N, NS, F, ? or a command
// typed ahead), the door's two standard prompts in its prompt colours, and
// whether output in progress must stop because the call ended or the caller
// stopped or cancelled it.
//
// door.line_counter counts the lines sent since the last pause, and its ranges
// carry more than a count. This header names every range once, and the
// operations below are the only code that writes the counter.
#pragma once

#include <cstdint>
#include <string_view>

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

// Above this the line editor shows its prompt again as it starts.
constexpr int16_t LINES_REPROMPT_AT_START = 3000;
// The More: prompts one page check may show before the call ends for input errors.
constexpr int16_t MORE_PROMPT_LIMIT = 20;

// ---- the prompts ----
// True when the output in progress must stop: the call ended (except for the logoff's own
// output), or the output was stopped or aborted (line_counter 1000 and above). When the page
// is full it asks More: first and acts on the answer.
bool page_check();
// Shows the question in yellow, a blank and the options in green (plain text with ANSI off).
void prompt_text(std::string_view question, std::string_view options);
// Shows the prompt, reads the upper-cased answer into door.input_line, erases the prompt
// line, lets the answer translation change it and starts a fresh page.
void show_prompt(std::string_view question, std::string_view options);
// show_prompt for a question meant for the sysop alone: only the local keyboard answers it,
// and what the caller types meanwhile waits on the line for the door's next key waits.
void show_sysop_prompt(std::string_view question, std::string_view options);
// Reads the answer line into door.input_line, upper-cased; erases the prompt line when width
// is above 0, otherwise ends the line. An answer ending in " NS" or ";NS" loses it and makes
// the output non-stop.
void read_prompt_answer(int16_t width);
// A new line and "Press (Enter) to continue:", waiting for the answer.
void wait_enter();
// The next page check asks More: (as if the page were full, the cursor taken as unmoved).
void force_more();
// wait_enter when lines were shown since the last pause (not for expert callers or non-stop runs).
void pause_if_output();

// ---- what the counter says ----
// True when the caller stopped or cancelled the output (line_counter 1000 and above); asks nothing.
bool output_stopped();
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
// The output was stopped by the caller's answer at More:.
void stop_output();
// A stop answered at More: ends with the next word taken from the answer: a fresh page.
void end_answered_stop();
// Output that positioned the cursor is counted by screen row: the count becomes row.
void count_to_row(uint8_t row);
// True when the line editor must show its prompt again as it starts.
bool reprompt_due_at_start();
// True when output was cancelled or aborted (line_counter 2000 and above).
bool output_cancelled();
// Takes (F)lag out of the More: prompt's choices.
void disable_flag_choice();
// A prompt that waits for the caller's next key ends the output the caller cancelled
// (Ctrl-K) or stopped: counting starts afresh. Without this every later key wait would
// answer "aborted" at once and never take the key.
void end_stopped_output();
