// The one way the door stops on an error it cannot recover from (fatal_exit),
// the routes into it (fatal_error, fatal_open_error, the run-time error exit
// procedure), the diagnostic output the file and memory layers write to, and
// the Ctrl-Break handler that does nothing.
//
// fatal_exit appends two lines to "$door.err" in the current directory, logs
// the message in the caller log and shows it, tells a remote caller, releases
// the line, gives the sysop fifteen seconds to read the screen and ends the
// process with exit code 99. Nothing is written back on this path: the BBS
// finds PCBOARD.SYS and the USERS file as they were.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/platform/runtime.h"
#include "kit/state/door_state.h"
#include "kit/util/short_string.h"

constexpr int FATAL_DELAY_PASSES = 150;      // the sysop's delay: 150 waits ...
constexpr int FATAL_DELAY_PASS_MS = 100;     // ... of 100 ms, 15 seconds without a key
constexpr int FATAL_MESSAGE_LENGTH = 128;    // fatal_error and runtime error texts are cut here

// Where diagnostic lines go.
enum DiagnosticOutput : uint8_t {
    DIAGNOSTICS_LOCAL_SCREEN,   // the sysop's local screen (the start and whenever the debug file is closed)
    DIAGNOSTICS_DEBUG_FILE,     // the debug file, while it is open
};

// The steps of the fatal sequence, in their order. A step that fails (a run-time error or
// another fatal error inside it) is skipped and the sequence goes on with the next, so the
// door always ends with exit code 99 and as much of the sequence done as can be.
enum FatalStep : uint8_t {
    FATAL_STEP_ERROR_FILE,     // two lines appended to "$door.err"
    FATAL_STEP_STANDARD_ERROR, // headless: the same two lines on standard error
    FATAL_STEP_SCREEN_HEADER,  // a line end to the caller, the header line on the sysop's screen
    FATAL_STEP_CALLER_LOG,     // the message logged in the caller log and shown
    FATAL_STEP_TELL_CALLER,    // "Fatal Error!  Returning to system..." to a remote caller
    FATAL_STEP_RELEASE_LINE,   // the caller's line released
    FATAL_STEP_DEBUG_FILE,     // the debug file closed
    FATAL_STEP_DELAY,          // the sysop's fifteen seconds to read the screen
    FATAL_STEP_COUNT,
};

// Where a check run reports a fatal error in place of the fatal sequence.
using FatalReport = void (*)(std::string_view message);

struct FatalState {
    DiagnosticOutput diagnostic_output;   // where diagnostic_line writes
    bool trace_enabled;                   // KESDEBUG is "ON" (exactly); later follows the debug file's open state
    bool exiting;                         // fatal_exit has begun: nothing returns any more
    uint8_t step;                         // the FatalStep running now (fatal_exit)
    ShortString<255> message;             // the fatal message, macros expanded (fatal_exit)
    ShortString<255> header;              // the error file's and the screen's header line (fatal_exit)
    bool exit_proc_installed;             // install_runtime_error_exit has run
    ExitProc saved_exit_proc;             // the exit procedure runtime_error_exit replaced and puts back
    FatalReport report_instead;           // a check run's report (fatal_report_instead); nullptr: the sequence
};

// The one instance, for the whole run.
extern FatalState fatal_state;

// ---- diagnostics ----
// Run once at program start: diagnostics go to the local screen; trace_enabled
// := KESDEBUG equals "ON" exactly (upper case).
void diagnostics_init();
// Registers diagnostic_line for the file layer's diagnostics (file_events.h).
void diagnostics_register_events();
// Writes one diagnostic line (CR LF added) to the local screen, or to the debug
// file while it is open. Never fails.
void diagnostic_line(std::string_view text);
// True when KESDEBUG asked for the debug file, or later while it is open.
bool trace_enabled();

// ---- fatal errors ----
// Writes two bells and CR LF to the local screen, then runs fatal_exit with
// "Error: " and the message cut to 128 characters. Never returns.
[[noreturn]] void fatal_error(std::string_view message);
// A file the door needs did not open: $3$ := the current file name as the host
// spells it, $5W$ := place, then fatal_error("[$5W$] Can't open: $3$ (reason)"),
// the reason the host's words for the failure. Never returns.
[[noreturn]] void fatal_open_error(uint16_t place);
// The fatal-error sequence: error file, screen, caller log, notice to the caller,
// line released, debug file closed, the fifteen-second delay, exit code 99. The
// message's macros are expanded once, here. Never returns; a fatal error inside
// it ends the process at once with exit code 99.
[[noreturn]] void fatal_exit(std::string_view message);
// Shows "(15 second delay) Press (Enter): " and two bells on the local screen,
// then waits 150 times 100 ms; a waiting local key (not read) ends it at once. A headless
// door (no local console) does not wait at all.
void fatal_delay();
// The class word and text of a DOS, I/O, critical or run-time error code:
// "DOS: File not found" for 2, "FATAL: Range check" for 201, "DOS: 7" for a code
// without a text, "UNKNOWN: 0" for codes outside the classes.
ShortString<64> describe_error_code(int16_t code);

// A problem of the sysop's set-up that the door lives with (the caller is told on the
// screen and sent back): the two lines fatal_exit writes, the header and the message
// (macros expanded), appended to "$door.err", and on standard error when headless.
void report_setup_error(std::string_view message);

// A check of the door's set-up, with no caller: from now on fatal_exit hands its message
// (macros expanded, without the "Error: " of fatal_error) to report and ends with exit
// code 99 at once, writing no error file, logging nothing and not waiting.
void fatal_report_instead(FatalReport report);

// ---- hooks ----
// The exit procedure that turns every run-time error into the fatal sequence
// ("Runtime error: " + the description + " PC=SSSS:OOOO", exit code 99). It puts
// back the procedure it replaced first, so it runs once; a normal end passes.
void runtime_error_exit();
// Keeps the exit procedure in force and installs runtime_error_exit in its
// place (the start-up hooks call this once).
void install_runtime_error_exit();
// The Ctrl-Break / Ctrl-C routine (vector 23h): returns at once, so neither key stops the door.
void ignore_break();
