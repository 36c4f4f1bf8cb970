// Fills the lower layers' hook records with the higher layers' operations.
#include "kit/run/kit_hooks.h"

#include "kit/console/console_hooks.h"
#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/console/local_screen.h"
#include "kit/console/macros.h"
#include "kit/console/paging.h"
#include "kit/display/display_hooks.h"
#include "kit/display/help.h"
#include "kit/errors/error_hooks.h"
#include "kit/errors/fatal.h"
#include "kit/files/file_hooks.h"
#include "kit/input/sysop_key_hooks.h"
#include "kit/input/sysop_keys.h"
#include "kit/run/caller_log.h"
#include "kit/run/time_limits.h"
#include "kit/run/translation.h"
#include "kit/serial/port.h"
#include "kit/serial/serial_hooks.h"
#include "kit/sysop/node_status.h"
#include "kit/sysop/status_line.h"

namespace {

void local_write(std::string_view text) { local_console_write(text); }

bool logoff_done() { return caller_log.logoff_done; }

char time_category() { return time_limits.current_time_category; }

// A caller's Ctrl-K reached the line's driver: the output in progress is cancelled, and
// the keys typed ahead at the console and the answers stacked in the line go with it.
void output_aborted() {
    mark_ctrl_k();
    console_io.local_keys.clear();
    clear_answer_line();
}

}  // namespace

void install_kit_hooks() {
    file_hooks = FileHooks{diagnostic_line, local_write};
    error_hooks = ErrorHooks{
        emit_text,   emit_unexpanded_line, emit_newline, beep,        clear_line, expand_macros,
        local_write, local_key_pressed,    log_message,  port_close,  end_call,
    };
    serial_hooks = SerialHooks{
        local_write, local_plain_write, local_where_x, emit_newline, log_message, logoff_done, output_aborted,
    };
    console_hooks = ConsoleHooks{
        sysop_key,      check_time_limit, time_category, select_time_category, check_chat_request,
        draw_status_line, held_view_ends, log_message, show_help,          translate_answer,
    };
    sysop_key_hooks = SysopKeyHooks{adjust_time};
    display_hooks = DisplayHooks{set_node_activity};
}
