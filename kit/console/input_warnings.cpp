// The disconnect countdown and the input-error counter.
#include "kit/console/input_warnings.h"

#include "kit/console/console_io.h"
#include "kit/console/log_lines.h"
#include "kit/serial/port.h"
#include "kit/state/door_state.h"

// Keeps two pieces of state between calls: the minute value last looked at, so that a waiting
// editor can ask on every pass, and a running count of bad answers that ends the call at the
// limit.
InputWarningState input_warnings = {99, 0};

void warn_disconnect(int16_t minutes) {
    set_message_param5(static_cast<uint16_t>(minutes < 0 ? 0 : minutes));
    emit_text("$RED$Warning: Automatic disconnect in ($5W$) minute");
    emit_unexpanded_line(minutes == 1 ? "! " : "s! ");
}

bool check_disconnect_warning(int16_t minutes_left) {
    if (minutes_left == input_warnings.last_warned_minutes || door.run_mode != '-') return false;
    // Stored even when no warning is due: going from 4 to 10 and back to 4 minutes warns again.
    input_warnings.last_warned_minutes = minutes_left;
    if (minutes_left >= DISCONNECT_WARNING_MINUTES) return false;
    clear_line(0);
    warn_disconnect(minutes_left);
    beep();
    return true;
}

void count_input_error(int16_t limit) {
    if (limit <= 0) {
        input_warnings.input_errors = 0;
        return;
    }
    input_warnings.input_errors = static_cast<int16_t>(input_warnings.input_errors + 1);
    // With a limit of 3, the first two errors return here and the third ends the call.
    if (input_warnings.input_errors < limit) return;
    emit_newline();
    log_message("Excessive Input Errors!", true);
    end_call();
}

void restore_input_errors(int16_t count) { input_warnings.input_errors = count; }
