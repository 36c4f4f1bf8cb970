// Whether output in progress must stop, and the line counter's transitions.
#include "kit/console/paging.h"

#include "kit/console/console_io.h"
#include "kit/state/door_state.h"

PagingState paging = {true};

bool page_check() {
    bool logoff_output = door.line_counter >= LINES_LOGOFF_OUTPUT && door.line_counter < 0;
    return (door.call_ended && !logoff_output) || door.line_counter >= LINES_STOPPED;
}

bool output_aborted() { return door.line_counter >= LINES_ABORT_SHOWN; }

bool abort_mark_pending() { return door.line_counter > LINES_ABORT_PENDING; }

void count_line() { door.line_counter = static_cast<int16_t>(door.line_counter + 1); }

void start_page() { door.line_counter = LINES_PAGE_START; }

void fill_page(uint8_t page_length) { door.line_counter = static_cast<int16_t>(page_length + 1); }

void start_nonstop_output() { door.line_counter = LINES_NONSTOP; }

void start_logoff_output() { door.line_counter = LINES_LOGOFF_OUTPUT; }

void mark_ctrl_k() { door.line_counter = LINES_CTRL_K; }

void mark_abort_shown() { door.line_counter = LINES_ABORT_SHOWN; }

void end_aborted_output() {
    if (output_aborted()) start_page();
}

void disable_flag_choice() { paging.flag_choice = false; }

void end_stopped_output() {
    // An abort not yet shown shows its "^K" first: the output path does that on its next use.
    if (abort_mark_pending()) emit_raw("");
    if (door.line_counter >= LINES_STOPPED) start_page();
}
