// The door author's face of the kit: the one header a door includes. It brings in the
// kit's door-level modules, whose operations a door calls as they stand, and adds the few
// operations a door needs of the lower floors (its files, the clock, the sysop's settings,
// the process) under names that say what the door wants, so a door never reaches into
// kit/platform or sets another module's state. The layer check holds app/ and examples/
// to this header.
//
// What a door takes from the modules included here:
//   kit_start, door_open, door_close                        start, open and close the door (door_run.h)
//   take_door_board_name                                    the BBS's name from the door's own file (door_run.h)
//   emit_text, emit_line, emit_newline                      text to the caller, codes and macros expanded (console_io.h)
//   emit_unexpanded, emit_unexpanded_line                   the caller's own text, shown as typed (console_io.h)
//   await_key, await_key_for, key_waiting, last_wait_ran_out  keys from the caller or the sysop (console_io.h)
//   cursor_to, erase_screen, emit_default_colour            the cursor and the colours (colours.h)
//   start_page, pause_if_output, end_stopped_output         paging and More: (paging.h)
//   prompt_line_none, take_word, line_input_state           questions on the line editor, stacked answers (line_input.h)
//   ansi_detect, charset_detect                             what the caller's terminal takes (ansi_detect.h)
//   show_file, display_file                                 display files with paging (display_file.h)
//   assign_text, text_reset, text_read_line, text_close ... the door's own text files (text_file.h)
//   file_exists                                             whether a file is there (file_access.h)
//   local_clear, local_console_write                        the sysop's screen only (local_screen.h)
//   pause_ms                                                a wait that gives time slices (door_clock.h)
//   int_text                                                a number as text (numbers.h)
//   check_start, check_line, door_check                     the set-up check without a caller (door_check.h)
//   door                                                    the door-wide flags a door reads: call_ended,
//                                                           ansi_mode, input_line, input_word (door_state.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/console/ansi_detect.h"
#include "kit/console/colours.h"
#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/console/local_screen.h"
#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/files/file_access.h"
#include "kit/files/text_file.h"
#include "kit/run/door_check.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/util/door_clock.h"
#include "kit/util/numbers.h"
#include "kit/util/short_string.h"

// --- The door's own name and the sysop's settings for this call ---

// Sets the name the door goes by in its logs and screens, after door_open.
void set_door_name(std::string_view name);
// Sets the caller's inactivity limit for the rest of the call, in minutes (0: none).
void set_keyboard_timeout(int16_t minutes);
// Switches the sysop's page bell and the caller alarm in PCBOARD.SYS on or off; the BBS
// finds them so when the door returns.
void set_page_bell(bool on);

// --- Files, the clock and the process ---

// True when the file can be opened for reading, others sharing it; no message either way.
bool file_readable(const char* name);
// The door's directory (the current one) written into buffer; "." when it cannot be read
// or does not fit in size bytes.
std::string_view door_directory(char* buffer, size_t size);
// The PC's time of day in hundredths of a second since midnight, as a seed for a door's
// random numbers.
uint32_t hundredths_since_midnight();
// Tells the sysop about a problem of the set-up the door lives with: the text (shown as it
// stands) goes into the error file, and to standard error when headless.
void report_setup_problem(std::string_view text);
// True when the door runs without a local screen of its own (nobody reads it).
bool running_headless();
// Keeps the sysop's terminal out of the door's hands for the run, for a command that
// reports on standard output; call it before kit_start.
void keep_terminal_off();
// Writes text to standard output as it is (the set-up check's summary, --help).
void write_standard_output(std::string_view text);
// Ends the program at once with the exit code, before or without door_close.
[[noreturn]] void end_program(int exit_code);
