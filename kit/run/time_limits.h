// The caller's time limit: minutes left from the drop file's time fields, the
// scheduled event that may cut them short, the sysop's time adjustments, the
// time-charge category, and handing a due event to the BBS at hang-up.
#pragma once

#include <cstdint>

// Minutes to the event when no event is configured.
constexpr int16_t NO_EVENT_MINUTES = 1000;

struct TimeLimitState {
    char current_time_category;   // the category the caller's time is charged to, '0' to '['; on the status line
    bool event_notice_pending;    // the "Time limit reduced" notice has not been shown yet (shown once a run)
    bool limit_check_running;     // check_time_limit is on the stack: its own message came back to it
    bool adjustment_running;      // adjust_time is on the stack
};

// The one instance, for the whole run.
extern TimeLimitState time_limits;

// ---- minutes ----
// The caller's minutes left (0 for security level 0), also stored in minutes_left of
// PCBOARD.SYS, in 16-bit arithmetic; never fails.
int16_t compute_minutes_left();
// Minutes from now until the scheduled event, 0 once within the event buffer, NO_EVENT_MINUTES
// when no event is configured. An event time earlier than the logon is tomorrow's; an hour or
// minute that is not a number counts as 0.
int16_t minutes_to_event();

// Registers the caller's time for the events of the floors below: the console's time
// checks and its time category (asked, and given back after a key wait), and the
// sysop's time keys.
void time_limits_register_events();

// ---- limits ----
// Cuts the caller's time to the minutes before a hard event (with the notice the first time).
// Mode 1 answers whether the caller's time reaches the event; any other mode whether the
// event is due now.
bool check_event_limit(uint8_t mode);
// Ends the call ("Time Limit Exceeded!", shown and logged) when a remote caller (run mode
// '-' or 'N') outside the sysop chat has no minutes left; also keeps minutes_left current.
void check_time_limit();
// Shows "(used, left)" with with_used, else "(left)", in the paging prompt's colours.
void show_time_left(bool with_used);
// Adds seconds / 60 whole minutes (negative takes time away) to the caller's credit; a
// credit never carries the caller past a hard event.
void adjust_time(int32_t seconds);
// Makes letter the current category and redraws the status line when it changed.
void select_time_category(char letter);

// ---- hang-up ----
// When the event is due: logs that it ran, copies EVENT.SYS to EVENT.BAT in the BBS's
// directory (so the BBS runs it) and asks for the modem off hook at exit. A copy that
// fails leaves no EVENT.BAT behind.
void run_event_if_due();
