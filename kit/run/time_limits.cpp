// The caller's minutes left, the scheduled event and the time-charge category.
#include "kit/run/time_limits.h"

#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/files/file_access.h"
#include "kit/input/sysop_key_events.h"
#include "kit/run/caller_log.h"
#include "kit/run/door_run.h"
#include "kit/run/drop_file.h"
#include "kit/run/file_checks.h"
#include "kit/serial/port.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/sysop/status_line.h"
#include "kit/util/dates.h"
#include "kit/util/paths.h"

TimeLimitState time_limits = {'0', true, false, false};

namespace {

constexpr int16_t MINUTES_PER_DAY = 1440;

int16_t word16(RecordField f) { return static_cast<int16_t>(field_word(pcbsys, f)); }
void set_word16(RecordField f, int16_t v) { set_field_word(pcbsys, f, static_cast<uint16_t>(v)); }

// 16-bit sums and differences, wrapping as the stored fields do.
int16_t add16(int16_t a, int16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)); }
int16_t sub16(int16_t a, int16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a) - static_cast<uint16_t>(b)); }

// Two characters of the event time as a decimal number: blanks before the digits are
// allowed; anything else that is not a digit makes the value 0.
int16_t two_digit_value(char a, char b) {
    if (a == ' ') a = '0';
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return static_cast<int16_t>((a - '0') * 10 + (b - '0'));
}

bool time_runs_out_in_this_mode() { return door.run_mode == '-' || door.run_mode == 'N'; }

}  // namespace

int16_t compute_minutes_left() {
    int16_t left = 0;
    if (caller.security_level != 0) {
        left = sub16(word16(pcbsys_fields::minutes_allowed), minutes_online());
        left = add16(left, word16(pcbsys_fields::conference_add_minutes));
        left = add16(left, word16(pcbsys_fields::credit_minutes));
        // The BBS stores the minutes used earlier today so that adding them is right.
        left = add16(left, word16(pcbsys_fields::minutes_used));
    }
    set_word16(pcbsys_fields::minutes_left, left);
    return left;
}

int16_t minutes_to_event() {
    if (!pcb_config.event_active) return NO_EVENT_MINUTES;
    const ShortString<7>& t = pcb_config.event_time;
    int16_t event = static_cast<int16_t>(two_digit_value(t.at(1), t.at(2)) * 60 + two_digit_value(t.at(4), t.at(5)));
    int16_t on = word16(pcbsys_fields::logon_minute);
    // Seen from the logon, an event earlier in the day is tomorrow's.
    if (event < on) event = add16(event, MINUTES_PER_DAY);
    int16_t now = now_minutes();
    if (now < on) now = add16(now, MINUTES_PER_DAY);
    int16_t result = sub16(event, now);
    if (result < pcb_config.event_buffer_minutes) result = 0;
    return result;
}

bool check_event_limit(uint8_t mode) {
    if (!pcb_config.event_active) return false;
    if (!pcb_config.event_soft) {
        int16_t to_event = minutes_to_event();
        int16_t left = compute_minutes_left();
        if (to_event < left) {
            if (time_limits.event_notice_pending) {
                set_message_param5(static_cast<uint16_t>(to_event));
                // $TIME$ still holds the minutes left before the cut.
                emit_line("$WHITE$Time limit reduced from ($TIME$) because an event is scheduled in $5W$ minutes.");
                time_limits.event_notice_pending = false;
            }
            // From now on the minutes left equal the minutes to the event and run down with them.
            int16_t extra = word16(pcbsys_fields::conference_add_minutes);
            set_word16(pcbsys_fields::conference_add_minutes, sub16(add16(extra, to_event), left));
        }
    }
    if (mode == 1) return compute_minutes_left() >= minutes_to_event();
    return add16(minutes_to_event(), pcb_config.event_buffer_minutes) < 1;
}

void check_time_limit() {
    if (time_limits.limit_check_running) return;
    time_limits.limit_check_running = true;
    // Computed on every pass so that minutes_left stays current for the macros and the
    // status line, in every run mode.
    int16_t left = compute_minutes_left();
    if (time_runs_out_in_this_mode() && !console_io.chat_active && left <= 0 && !door.call_ended) {
        end_call();
        emit_newline();
        log_message("Time Limit Exceeded!", true);
    }
    time_limits.limit_check_running = false;
}

void show_time_left(bool with_used) {
    if (with_used)
        emit_text("$YELLOW$($GREEN$@TIMEUSED@ used, $RED$@TIMELEFT@ left$YELLOW$) ");
    else
        emit_text("$YELLOW$($RED$@TIMELEFT@ left$YELLOW$) ");
}

void adjust_time(int32_t seconds) {
    if (time_limits.adjustment_running) return;
    time_limits.adjustment_running = true;
    int16_t m = static_cast<int16_t>(seconds / 60);   // truncated towards zero; the low 16 bits count
    set_word16(pcbsys_fields::credit_minutes, add16(word16(pcbsys_fields::credit_minutes), m));
    if (m > 0) check_event_limit(1);
    time_limits.adjustment_running = false;
}

void select_time_category(char letter) {
    if (letter == time_limits.current_time_category) return;
    time_limits.current_time_category = letter;
    draw_status_line(0);
}

void run_event_if_due() {
    if (!check_event_limit(0)) return;
    log_message("Scheduled Event ran at @SYSTIME@", false);
    log_line(CALLER_LOG_SEPARATOR);
    ShortString<50> event_sys = join_path(door_run.pcb_dir, "EVENT.SYS");
    ShortString<50> event_bat = join_path(door_run.pcb_dir, "EVENT.BAT");
    copy_file(event_sys, event_bat);
    door_run.off_hook_wanted = true;
}

void time_limits_register_events() {
    console_events_register({
        .time_check_due = check_time_limit,
        .charged_category = [] { return time_limits.current_time_category; },
        .charge_category = select_time_category,
    });
    sysop_key_events_register({.time_changed = adjust_time});
}
