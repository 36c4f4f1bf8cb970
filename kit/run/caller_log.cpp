// Caller-log messages, shown but not yet logged.
#include "kit/run/caller_log.h"

#include "kit/console/console_io.h"

void log_message(std::string_view text, bool shown) {
    if (shown) emit_line(text.substr(0, 128));
}
