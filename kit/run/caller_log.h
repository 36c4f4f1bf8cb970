// Messages for the BBS's caller log. The caller log file itself comes later;
// until then a message is only shown, when asked, and log lines go nowhere.
#pragma once

#include <string_view>

#include "kit/files/heap_string.h"

struct CallerLogState {
    HeapString file_name;   // the caller log's name (PCBOARD.DAT, node number appended on a network)
};

extern CallerLogState caller_log;

// Logs text (cut to 128 characters) and, with shown, also shows it to the caller and on the
// local screen as a line of its own. Nothing is written to a log yet.
void log_message(std::string_view text, bool shown);
// Writes one line to the caller log (macros expanded); nothing is written yet.
void log_line(std::string_view text);
// The logoff of a caller who must be dropped (time up, carrier lost); nothing yet.
void hangup_logoff();
