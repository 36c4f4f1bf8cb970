// Caller-log messages, shown but not yet logged.
#include "kit/run/caller_log.h"

#include "kit/console/console_io.h"

CallerLogState caller_log;

void log_message(std::string_view text, bool shown) {
    if (shown) emit_line(text.substr(0, 128));
}

void log_line(std::string_view) {}

void hangup_logoff() {}
