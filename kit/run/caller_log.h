// The BBS's caller log and the logoff of a dropped caller (the caller log's lines
// themselves are written by kit/console/log_lines.h, for every floor from the console
// up): when the door has to drop a caller (carrier lost, time up, keyboard time-out,
// lock-out) it does the BBS's logoff itself: the caller's record, the logoff lines, the
// logoff batch file and screen, a due event and the sysop's request to leave the BBS
// after this call.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/console/log_lines.h"
#include "kit/util/heap_string.h"
// The line that closes a call's entries.
inline constexpr std::string_view CALLER_LOG_SEPARATOR =
    "**************************************************************";

struct CallerLogState {
    HeapString& file_name;   // the caller log's name: PCBOARD.DAT's caller_log_file itself (one copy only)
    bool logoff_done;        // hangup_logoff has run: a carrier loss is no longer logged
};

// The one instance, for the whole run.
extern CallerLogState caller_log;

// Registers for the serial line's question before it reports a lost carrier: once the
// door has logged the caller off itself, the carrier's going is no news.
void caller_log_register_events();
// The closing part of a logoff: "Minutes Used" shown and logged, the BBS's $$LOGOFF.BAT run
// when it exists, then the logoff line and the separator.
void logoff_message(int16_t minutes);
// The whole logoff of a caller the door drops: the USERS record's last date, time and
// minutes today, the logoff screen (or the automatic logoff's speed), the logoff lines, a
// due scheduled event, ENDPCB for the sysop's exit flag. Does nothing when PCB-G is set.
void hangup_logoff();
