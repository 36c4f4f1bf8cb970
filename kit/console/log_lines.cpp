// The caller log's lines, and the serial line's events that are logged.
#include "kit/console/log_lines.h"

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/console/macros.h"
#include "kit/files/text_file.h"
#include "kit/serial/serial_events.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/texts.h"

namespace {

void log_carrier_lost() {
    emit_newline();
    log_message("Carrier Lost ...", true);
}

// Logged with shown off because show_cts_lockup puts its own notice on the sysop's screen.
void log_cts_lockup() { log_message("CTS LOCKUP!", false); }

}  // namespace

void log_line(std::string_view text) {
    ShortString<255> line = text;
    expand_macros(line);
    if (field_flag_on(pcbsys, pcbsys_fields::printer)) {
        printer_echo(line.view());
        // Sent in a call of its own: printer_echo copies at most 128 characters per call, so a
        // line end appended to a longer text would be cut off.
        printer_echo("\r\n");
    }
    std::string_view name = heap_view(pcb_config.caller_log_file);
    if (name.empty()) return;
    TextFile log;
    assign_text(&log, name);
    if (text_append(&log) != 0) return;
    // The six blanks log_message puts in front count towards the 62, so at most 56 characters of a
    // message reach the file.
    text_write_line(&log, pad_to(line, CALLER_LOG_WIDTH).view());
    text_close(&log);
    text_check_io(&log);
}

void log_message(std::string_view text, bool shown) {
    // At 128 characters, the text still fits the 255-character buffers below with the colour name
    // or the indent in front.
    text = text.substr(0, CALLER_LOG_MESSAGE_LENGTH);
    if (shown) {
        ShortString<255> white = "$WHITE$";
        white += text;
        emit_line(white.view());
    }
    ShortString<255> indented = "      ";
    indented += text;
    log_line(indented.view());
}

void log_lines_register_events() {
    serial_events_register({.cts_locked_up = log_cts_lockup, .carrier_lost = log_carrier_lost});
}
