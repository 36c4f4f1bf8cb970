// Whether output in progress must stop.
#include "kit/console/paging.h"

#include "kit/console/console_io.h"
#include "kit/state/door_state.h"

PagingState paging = {true};

bool page_check() {
    bool logoff_output = door.line_counter >= LINES_LOGOFF_OUTPUT && door.line_counter < 0;
    return (door.call_ended && !logoff_output) || door.line_counter >= LINES_STOPPED;
}

void disable_flag_choice() { paging.flag_choice = false; }

void end_stopped_output() {
    // An abort not yet shown shows its "^K" first: the output path does that on its next use.
    if (door.line_counter > LINES_ABORT_PENDING) emit_raw("");
    if (door.line_counter >= LINES_STOPPED) door.line_counter = 1;
}
