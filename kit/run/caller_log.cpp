// The caller log's lines and the hang-up logoff.
#include "kit/run/caller_log.h"

#include <cstring>

#include "kit/console/colours.h"
#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/console/macros.h"
#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/files/file_access.h"
#include "kit/files/text_file.h"
#include "kit/platform/attach_point.h"
#include "kit/platform/program_context.h"
#include "kit/run/door_run.h"
#include "kit/run/external_command.h"
#include "kit/run/time_limits.h"
#include "kit/serial/port.h"
#include "kit/serial/serial_events.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/dates.h"
#include "kit/util/numbers.h"
#include "kit/util/paths.h"
#include "kit/util/texts.h"

// Writes the caller log and carries out the logoff of a dropped caller. Text for the log ends in
// log_line, which opens, appends to and closes the file for a single line; log_message adds the
// indent and the on-screen copy before calling it. hangup_logoff first brings the user record up
// to date, then runs the logoff output, with logoff_message writing the closing lines, and last
// handles the exit to DOS.
CallerLogState caller_log = {pcb_config.caller_log_file, false};

namespace {

constexpr int16_t MINUTES_PER_DAY = 1440;

int16_t word16(const PcbSysRecord& r, RecordField f) { return static_cast<int16_t>(field_word(r, f)); }
int16_t user_word16(RecordField f) { return static_cast<int16_t>(field_word(user_record, f)); }

bool logged_off() { return caller_log.logoff_done; }

// Someone not allowed tried to attach to the door: the sysop finds who in the caller log.
void log_refused_attach(uint32_t uid) {
    ShortString<64> line = "Attach refused: user ";
    line += long_text(static_cast<int32_t>(uid > 0x7FFFFFFF ? 0x7FFFFFFF : uid));
    log_message(line.view(), false);
}

}  // namespace

void caller_log_register_events() {
    serial_events_register({.carrier_loss_expected = logged_off});
    attach_point_register_events({.refused = log_refused_attach});
}

void logoff_message(int16_t minutes) {
    emit_newline();
    set_message_param7(minutes);
    log_message("Minutes Used: $7L$", true);
    emit_newline();
    // The BBS's logoff batch file, when there is one: run_command runs a first word that
    // names an existing batch file through the command processor, its name quoted.
    ShortString<50> batch = join_path(door_run.pcb_dir, "$$logoff.bat");
    if (file_exists(batch.view())) run_command(batch.view());
    emit_default_colour();
    ShortString<255> line = "@SYSDATE@ (@SYSTIME@) ";
    if (pcb_config.network_mode) line += "($NODE$)";
    line += " $NAME$ Off ";
    line += door.run_mode == 'G' ? "Automatically" : "Abnormally";
    log_line(line.view());
    log_line(CALLER_LOG_SEPARATOR);
}

void hangup_logoff() {
    const char* no_logoff = program_env("PCB-G");
    // A variable that is set but empty counts as unset. This early return leaves logoff_done
    // false.
    if (no_logoff != nullptr && no_logoff[0] != '\0') return;
    const bool automatic = door.input_line.at(1) == 'Q' || door.run_mode == 'G';

    ShortString<6> today = today_yymmdd();
    // On the first call of a new day the daily total restarts at 0, which must happen before this
    // call's minutes are added below.
    if (field_text(user_record, user_fields::last_date_on) != today.view()) {
        set_field_text(user_record, user_fields::last_date_on, today.view());
        set_field_word(user_record, user_fields::minutes_today, 0);
    }
    set_field_text(user_record, user_fields::last_time_on, field_text(pcbsys, pcbsys_fields::logon_time));

    // Minutes of the call, and of it the part that fell on today: from midnight when the
    // call began yesterday.
    int16_t on = word16(pcbsys, pcbsys_fields::logon_minute);
    int16_t now = now_minutes();
    // Both the first and the last minute count. With on = 1430 and now = 10 this gives -1419,
    // adding 1440 makes 21, and on = 0 then leaves 11 minutes for today before the credit.
    int16_t used = static_cast<int16_t>(now - on + 1);
    if (now < on) {
        used = static_cast<int16_t>(used + MINUTES_PER_DAY);
        on = 0;
    }
    // A credit larger than today's part makes this negative, which lowers the stored total.
    int16_t today_part = static_cast<int16_t>(now - on + 1 - word16(pcbsys, pcbsys_fields::credit_minutes));
    set_field_word(user_record, user_fields::minutes_today,
                   static_cast<uint16_t>(user_word16(user_fields::minutes_today) + today_part));

    start_logoff_output();
    if (automatic) {
        set_field_text(pcbsys, pcbsys_fields::connect_speed, field_text(pcbsys, pcbsys_fields::port_speed));
    } else {
        std::string_view screen = heap_view(pcb_config.logoff_display_file);
        if (!screen.empty()) display_file(screen, DISPLAY_COMMENT);
    }
    logoff_message(used);
    run_event_if_due();
    caller_log.logoff_done = true;

    // The sysop asked to leave the BBS for DOS after this call.
    if (field_byte(pcbsys, pcbsys_fields::sysop_flag) == 'X') {
        ShortString<64> end_pcb = door_run.pcb_dir;
        end_pcb += "\\ENDPCB";
        file_create_empty(end_pcb.view());
    }
    // Only a blank flag is replaced; another value already there is kept.
    if (pcb_config.exit_to_dos_after_call && field_byte(pcbsys, pcbsys_fields::sysop_flag) == ' ')
        set_field_byte(pcbsys, pcbsys_fields::sysop_flag, 'X');
}
