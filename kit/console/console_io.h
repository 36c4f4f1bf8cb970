// The console core: the single output path (emit_raw) that copies every text
// to the caller, the debug file, the printer and the local screen, and the
// single key wait (await_key) that keeps the call alive while it waits: time
// limit, carrier, keyboard inactivity, status line, chat requests and time
// slices. Around them sit the small writers and the timed waits.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/files/text_file.h"
#include "kit/util/door_clock.h"
#include "kit/util/short_string.h"

struct ConsoleIoState {
    ShortString<255> current_line;   // text sent since the last text that began with CR; the line editor reads it
    ShortString<255> local_keys;     // local keys typed during output, oldest first; await_key takes them first
    bool sysop_keys_enabled;         // a local extended key goes to the sysop keys instead of the caller's input
    bool input_from_file;            // keys are read from the sysop's key file until its end (start/stop_key_file)
    TextFile key_file;               // the sysop's key file while input_from_file
    bool key_from_remote;            // await_key was polling the line (cleared by a local or file key); read by chat
    bool chat_active;                // the sysop chat runs: the inactivity count restarts every minute (chat only)
    bool local_input_only;           // a question for the sysop alone: key waits leave the line unread (set_local_input_only)
    bool wait_ran_out;               // the last await_key_for ended because its time ran out (await_key_for)
    bool caller_key_seen;            // the caller has typed a key in this run (wait_for_key)
    uint32_t caller_key_ms;          // now_ms when the caller's last key came (wait_for_key)
};

// The one instance, for the whole run.
extern ConsoleIoState console_io;

// Registers for the caller's Ctrl-K that the line's driver reports: the output in
// progress is cancelled (the line counter marks it) and the keys typed ahead at the
// console go with it.
void console_io_register_events();

// ---- writers ----
// The single output path: polls the local keyboard once (even for an empty text), then sends
// s to the caller, the debug file, the printer echo, the current-line copy and the local
// screen. With the caller alarm off a leading BEL reaches only the caller, debug file and printer.
void emit_raw(std::string_view s);
template <int N>
void emit_raw(const ShortString<N>& s) { emit_raw(s.view()); }
// emit_raw of one character.
void emit_char(char c);
// Ends the line: waits for room on the line, checks the carrier, sends CR LF and counts the line.
void emit_newline();
// Sends s through the translation step but without macro expansion.
void emit_unexpanded(std::string_view s);
// emit_unexpanded, then a line end.
void emit_unexpanded_line(std::string_view s);
// Sends s after translation and macro expansion (macros and @X colour codes).
void emit_text(std::string_view s);
// emit_text, then a line end.
void emit_line(std::string_view s);
// Sends one BEL.
void beep();
// Sends n spaces (nothing for 0).
void emit_spaces(uint8_t n);
// Sends one space.
void emit_space();
// Blanks the caller's current line (with ANSI by erasing it, otherwise by overwriting its
// characters and extra more with spaces) and returns to the default colour.
void clear_line(uint8_t extra);

// ---- readers ----
// True when a key can be read without waiting (a lost carrier counts, so the reader notices);
// the sysop's key file does not count, as its keys were not typed ahead.
bool key_waiting();
// Waits for one key and services the call meanwhile. Returns the character; 0 then the scan
// code for a local extended key with the sysop keys off; 11 when output was aborted; 255 for
// no key (a sysop key was handled); 227 (NO_CHAR) when the call is over.
uint8_t await_key();
// As await_key, waiting at most ms milliseconds (it ends when the clock reaches the end);
// 255 when no key came in time or midnight passed. A key of the sysop's key file is taken at once.
uint8_t await_key_for(int16_t ms);
// True when the last await_key_for came back with no key because its time ran out, not
// because a sysop key ended it: only such waits count as the caller's missed ones.
bool last_wait_ran_out();
// Seconds since the caller's last key on the door's clock (across midnight too); -1 before
// the caller's first key.
int32_t caller_idle_seconds();
// Ends the call for keyboard inactivity: shows and logs "Keyboard Time Expired!".
void keyboard_time_expired();

// ---- the sysop's hand on the input ----
// Cancels the output in progress and the keys typed ahead at the console: the next key
// wait answers Ctrl-K (11), so an interrupted screen or prompt starts again cleanly.
void cancel_output();
// While on, key waits take keys from the local keyboard (and its keys typed ahead) only: the
// caller's bytes stay on the line until it is off again. For questions meant for the sysop.
void set_local_input_only(bool on);
// Replaces the keys typed ahead at the console with keys (cut to 255), which the next
// key waits then take as if the sysop had typed them.
void type_local_keys(std::string_view keys);
// Opens the named file as the sysop's key file: from now on await_key takes its keys from
// it, one character per key, until its end. False (and no key file) when it does not open.
bool start_key_file(std::string_view name);
// Stops reading keys from the key file and closes it; nothing when none is open.
void stop_key_file();
