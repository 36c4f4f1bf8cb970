// Whether output in progress must stop.
#include "kit/console/paging.h"

#include "kit/run/door_state.h"

PagingState paging = {true};

bool page_check() { return door.call_ended || door.line_counter >= 1000; }

void disable_flag_choice() { paging.flag_choice = false; }
