// The BBS's caller log and the logoff of a dropped caller. The caller log is a
// text file of fixed-width lines (62 characters and CR LF) that records who
// called, what happened and when they left; the door opens, appends and closes
// it for every line. When the door has to drop a caller (carrier lost, time up,
// keyboard time-out, lock-out) it does the BBS's logoff itself: the caller's
// record, the logoff lines, the logoff batch file and screen, a due event and
// the sysop's request to leave the BBS after this call.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/heap_string.h"

// Every caller-log line has exactly this many characters before its CR LF.
constexpr int CALLER_LOG_WIDTH = 62;
// Messages stand this many blanks in from the left edge of the log.
constexpr int CALLER_LOG_INDENT = 6;
// Messages are cut to this many characters before they are shown and logged.
constexpr int CALLER_LOG_MESSAGE_LENGTH = 128;
// The line that closes a call's entries.
inline constexpr std::string_view CALLER_LOG_SEPARATOR =
    "**************************************************************";

struct CallerLogState {
    HeapString& file_name;   // the caller log's name: PCBOARD.DAT's caller_log_file itself (one copy only)
    bool logoff_done;        // hangup_logoff has run: a carrier loss is no longer logged
};

// The one instance, for the whole run.
extern CallerLogState caller_log;

// Appends text, macros expanded and cut or padded to 62 characters, as one line of the
// caller log; with the printer flag of PCBOARD.SYS on, the expanded text also goes to the
// printer. No caller log configured, or one that cannot be opened: the line is lost
// silently. A write or close failure ends the door as a run-time error.
void log_line(std::string_view text);
// Logs text (cut to 128 characters) six blanks in; with shown, the caller and the local
// screen also see it in white as a line of its own.
void log_message(std::string_view text, bool shown);
// The closing part of a logoff: "Minutes Used" shown and logged, the BBS's $$LOGOFF.BAT run
// when it exists, then the logoff line and the separator.
void logoff_message(int16_t minutes);
// The whole logoff of a caller the door drops: the USERS record's last date, time and
// minutes today, the logoff screen (or the automatic logoff's speed), the logoff lines, a
// due scheduled event, ENDPCB for the sysop's exit flag. Does nothing when PCB-G is set.
void hangup_logoff();
