// The caller's time limit and the time-charge category. The minutes-left
// reckoning and the scheduled events come later; until then the time never
// runs out, and only the category is kept.
#pragma once

struct TimeLimitState {
    char current_time_category;   // the category the caller's time is charged to, '0' to '['; on the status line
};

// The one instance, for the whole run.
extern TimeLimitState time_limits;

// Ends the call when the caller has no time left; the time does not run out yet.
void check_time_limit();
// Makes letter the current category and redraws the status line when it changed.
void select_time_category(char letter);
// Shortens the caller's time before a scheduled event; true when the event limits the call.
// No events are kept yet: never.
bool check_event_limit(int mode);
