// The door author's face of the kit: the operations it adds over the door-level modules.
#include "kit/door.h"

#include "kit/errors/fatal.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/dos_files.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/local_console.h"
#include "kit/platform/program_context.h"
#include "kit/platform/runtime.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"

void set_door_name(std::string_view name) { set_program_name(name); }

void set_keyboard_timeout(int16_t minutes) { pcb_config.keyboard_timeout_minutes = minutes; }

// One switch drives both fields, so the page bell and the caller alarm end up with the same
// setting.
void set_page_bell(bool on) {
    set_field_flag(pcbsys, pcbsys_fields::page_bell, on);
    set_field_flag(pcbsys, pcbsys_fields::caller_alarm, on);
}

bool file_readable(const char* name) {
    uint16_t error = 0;
    int16_t handle = dos_open(name, DOS_OPEN_READ | DOS_DENY_NONE, &error);
    // A negative handle means the open failed, and nothing is left to close; the error code is not
    // passed on.
    if (handle < 0) return false;
    dos_close(handle, &error);
    return true;
}

std::string_view door_directory(char* buffer, size_t size) {
    // On success the view points into the caller's buffer, so it holds only while that buffer
    // lives unchanged.
    return program_get_cwd(buffer, size) ? std::string_view(buffer) : std::string_view(".");
}

uint32_t hundredths_since_midnight() {
    DosTime now = dos_get_time();
    // 01:02:03.04 gives 3723 seconds, so 372304; the day's last value, 8639999, fits easily.
    return ((now.hour * 60u + now.minute) * 60u + now.second) * 100u + now.hundredths;
}

void report_setup_problem(std::string_view text) {
    // Set before the report, because the message is only the mark that this parameter fills.
    set_message_param3(text);
    report_setup_error("$3$");
}

bool running_headless() { return host_headless(); }

void keep_terminal_off() { local_console_keep_off(); }

void write_standard_output(std::string_view text) { host_write_stdout(text); }

// The header declares this [[noreturn]], so runtime_halt must not come back.
void end_program(int exit_code) { runtime_halt(exit_code); }
