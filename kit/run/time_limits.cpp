// The time-charge category; the time limit itself comes later.
#include "kit/run/time_limits.h"

#include "kit/sysop/status_line.h"

TimeLimitState time_limits = {'0'};

void check_time_limit() {}

void select_time_category(char letter) {
    if (letter == time_limits.current_time_category) return;
    time_limits.current_time_category = letter;
    draw_status_line(0);
}

bool check_event_limit(int) { return false; }
