// The caller log's lines: the BBS's caller log is a text file of fixed-width lines
// (62 characters and CR LF) that records who called, what happened and when they left;
// every floor from the console up writes its lines here, and the door opens, appends and
// closes the file for every line. The serial line's lost carrier and CTS lock-up are
// logged here too (log_lines_register_events).
#pragma once

#include <string_view>

// Every caller-log line has exactly this many characters before its CR LF.
constexpr int CALLER_LOG_WIDTH = 62;
// Messages stand this many blanks in from the left edge of the log.
constexpr int CALLER_LOG_INDENT = 6;
// Messages are cut to this many characters before they are shown and logged.
constexpr int CALLER_LOG_MESSAGE_LENGTH = 128;

// Appends text, macros expanded and cut or padded to 62 characters, as one line of the
// caller log (PCBOARD.DAT's caller_log_file); with the printer flag of PCBOARD.SYS on, the
// expanded text also goes to the printer. No caller log configured, or one that cannot be
// opened: the line is lost silently. A write or close failure ends the door as a run-time error.
void log_line(std::string_view text);
// Logs text (cut to 128 characters) six blanks in; with shown, the caller and the local
// screen also see it in white as a line of its own.
void log_message(std::string_view text, bool shown);
// Registers for the serial line's events that the caller log records: a lost carrier
// (a line end, then "Carrier Lost ..." shown and logged) and a CTS lock-up ("[CTS
// LOCKUP!]" and five bells on the sysop's screen, "CTS LOCKUP!" logged).
void log_lines_register_events();
