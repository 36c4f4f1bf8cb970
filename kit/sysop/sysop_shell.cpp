// The sysop's shell: the caller-log lines around it, the command processor with an
// empty command line, and the door's directory back afterwards.
#include "kit/sysop/sysop_shell.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/console/log_lines.h"
#include "kit/console/paging.h"
#include "kit/platform/command_processor.h"
#include "kit/platform/program_context.h"
#include "kit/platform/runtime.h"
#include "kit/serial/port.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"

namespace {

constexpr uint16_t PATH_NOT_FOUND = 3;   // the run-time error of a directory that cannot be entered
constexpr size_t HOST_PATH_MAX = 4096;

}  // namespace

void sysop_shell() {
    local_window_full();
    local_clear();
    emit_newline();
    emit_newline();
    log_message("Sysop exited to DOS at @SYSTIME@", true);
    port_drain();
    ShortString<64> note = "\r\nType EXIT to return to ";
    note += door.program_name;
    note += "\r\n";
    local_console_write(note.view());

    // The directory to come back to: the door's own, where it stood at the start. It is
    // taken whole here; start_directory keeps only 50 characters of it.
    static char directory[HOST_PATH_MAX];
    if (!program_get_cwd(directory, sizeof directory)) {
        std::string_view start = door_run.start_directory.view();
        std::memcpy(directory, start.data(), start.size());
        directory[start.size()] = '\0';
    }
    // A command processor that cannot start leaves the door going on as if it had run.
    uint16_t error = 0;
    run_command_processor("", &error);
    if (!program_set_cwd(directory))
        runtime_error(PATH_NOT_FOUND, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));

    local_clear();
    start_page();
    emit_newline();
    emit_newline();
    log_message("Sysop back from DOS at @SYSTIME@", true);
    emit_newline();
    cancel_output();
}
