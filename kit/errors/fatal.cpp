// The fatal-error sequence, the run-time error exit procedure, diagnostics and
// the Ctrl-Break handler.
#include "kit/errors/fatal.h"

#include <cstring>

#include "kit/errors/debug_file.h"
#include "kit/errors/error_events.h"
#include "kit/files/file_access.h"
#include "kit/files/file_events.h"
#include "kit/files/text_file.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/program_context.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/door_clock.h"
#include "kit/util/numbers.h"

FatalState fatal_state;

namespace {

constexpr const char* ERROR_FILE = "$door.err";

struct ErrorText {
    int16_t code;       // the error code
    const char* text;   // what the sysop reads for it
};

// Texts of the codes DOS, the I/O layer, the critical-error handler and the
// run-time report; a code not listed is shown by its number.
constexpr ErrorText ERROR_TEXTS[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {8, "Not enough memory"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
    {208, "Overlay Manager not initialized"},
    {209, "Error accessing overlay"},
};

const char* class_word(int16_t code) {
    if (code >= 1 && code <= 99) return "DOS";
    if (code >= 100 && code <= 149) return "I/O";
    if (code >= 150 && code <= 199) return "CRITICAL";
    if (code >= 200 && code <= 249) return "FATAL";
    return "UNKNOWN";
}

void local_line(std::string_view text) {
    error_events.sysop_screen_text(text);
    error_events.sysop_screen_text("\r\n");
}

}  // namespace

// ---- diagnostics ----

void diagnostics_init() {
    fatal_state.diagnostic_output = DIAGNOSTICS_LOCAL_SCREEN;
    const char* value = program_env("KESDEBUG");
    fatal_state.trace_enabled = value != nullptr && std::strcmp(value, "ON") == 0;
}

void diagnostics_register_events() { file_events_register({.diagnostic = diagnostic_line}); }

void diagnostic_line(std::string_view text) {
    // A failing write into the debug file reports itself here; that report goes
    // to the screen rather than back into the file that failed.
    if (fatal_state.diagnostic_output == DIAGNOSTICS_DEBUG_FILE && debug_file_state.debug_file_is_open &&
        !debug_file_state.writing) {
        debug_file_state.writing = true;
        text_write_line(&debug_file_state.file, text);
        text_io_result(&debug_file_state.file);
        debug_file_state.writing = false;
        return;
    }
    local_line(text);
}

bool trace_enabled() { return fatal_state.trace_enabled; }

// ---- fatal errors ----

void fatal_error(std::string_view message) {
    error_events.sysop_screen_text("\a\a\r\n");
    ShortString<255> text = "Error: ";
    text += message.substr(0, FATAL_MESSAGE_LENGTH);
    fatal_exit(text.view());
}

void fatal_open_error(uint16_t place) {
    // The name as the host spells it, and why: a Linux sysop looks for that file.
    set_message_param3(shown_file_name(current_file_name().view()));
    set_message_param5(place);
    ShortString<128> message = "[$5W$] Can't open: $3$ (";
    message += open_failure_reason();
    message += ")";
    fatal_error(message.view());
}

namespace {

// The error file's and the screen's header line: when, which node, who, which program.
void compose_header() {
    // Before the BBS has named the node (a drop file that cannot be read) the node stays empty.
    fatal_state.header = pcb_config.node_number.block != nullptr ? "@SYSDATE@ @SYSTIME@ ($NODE$) @USER@ in "
                                                                  : "@SYSDATE@ @SYSTIME@ () @USER@ in ";
    fatal_state.header += door.program_name;
    fatal_state.header += " ";
    fatal_state.header += door.kit_version;
    error_events.expand_message(fatal_state.header);
}

void write_error_file() {
    // The error file is appended to and never truncated; when it cannot be
    // opened its lines are lost and everything else still happens.
    TextFile error_file;
    assign_text(&error_file, ERROR_FILE);
    if (text_append(&error_file) != 0) return;
    text_write_line(&error_file, fatal_state.header.view());
    text_write(&error_file, " ");
    text_write_line(&error_file, fatal_state.message.view());
    text_close(&error_file);
    text_io_result(&error_file);
}

// Without a local console nobody reads the screen: the error file's two lines go to
// standard error as well, where the BBS or the service manager keeps them.
void tell_standard_error() {
    if (!host_headless()) return;
    host_error_line(fatal_state.header.view());
    ShortString<255> line = " ";
    line += fatal_state.message;
    host_error_line(line.view());
}

// The parts of the end that the floors above carry out: the header shown, the message
// logged, the caller told, the line released.
void ending_part(FatalEndingPart part) {
    error_events.ending_door(part, fatal_state.header.view(), fatal_state.message.view().substr(0, FATAL_MESSAGE_LENGTH));
}

void show_screen_header() { ending_part(FATAL_ENDING_SHOW_HEADER); }

void log_fatal_message() { ending_part(FATAL_ENDING_LOG_MESSAGE); }

void tell_caller() { ending_part(FATAL_ENDING_TELL_CALLER); }

void release_line() { ending_part(FATAL_ENDING_RELEASE_LINE); }

constexpr void (*FATAL_STEPS[FATAL_STEP_COUNT])() = {
    write_error_file, tell_standard_error, show_screen_header, log_fatal_message, tell_caller, release_line, debug_file_close, fatal_delay,
};

[[noreturn]] void run_fatal_steps();

// A step failed: it is given up where it stands and the sequence goes on with the next.
[[noreturn]] void skip_failed_step(uint16_t) {
    ++fatal_state.step;
    run_fatal_steps();
}

[[noreturn]] void run_fatal_steps() {
    runtime_set_error_trap(skip_failed_step);
    while (fatal_state.step < FATAL_STEP_COUNT) {
        FATAL_STEPS[fatal_state.step]();
        ++fatal_state.step;
    }
    runtime_set_error_trap(nullptr);
    runtime_halt(FATAL_EXIT_CODE);
}

}  // namespace

void fatal_exit(std::string_view message) {
    // A fatal error inside the sequence itself: the step it came from is skipped.
    if (fatal_state.exiting) skip_failed_step(0);
    fatal_state.exiting = true;
    fatal_state.step = FATAL_STEP_ERROR_FILE;
    // The sysop always sees why the door stopped, even when the drop file that switches the
    // local display on could not be read (nothing is written back on this path).
    set_field_flag(pcbsys, pcbsys_fields::display, true);

    fatal_state.message = message;
    error_events.expand_message(fatal_state.message);
    if (fatal_state.report_instead != nullptr) {
        std::string_view text = fatal_state.message.view();
        if (text.substr(0, 7) == "Error: ") text.remove_prefix(7);
        fatal_state.report_instead(text);
        runtime_halt(FATAL_EXIT_CODE);
    }
    compose_header();
    run_fatal_steps();
}

void fatal_report_instead(FatalReport report) { fatal_state.report_instead = report; }

void report_setup_error(std::string_view message) {
    if (fatal_state.exiting) return;
    fatal_state.message = message;
    error_events.expand_message(fatal_state.message);
    compose_header();
    write_error_file();
    tell_standard_error();
}

void fatal_delay() {
    // Nobody can read the screen or press a key on a headless door: no wait.
    if (host_headless()) return;
    error_events.sysop_screen_text("(15 second delay) Press (Enter): \a\a");
    for (int pass = 0; pass < FATAL_DELAY_PASSES; ++pass) {
        // A waiting key is left where it is: it only lets the remaining passes go by.
        if (!error_events.sysop_key_waiting()) pause_ms(FATAL_DELAY_PASS_MS);
    }
}

ShortString<64> describe_error_code(int16_t code) {
    ShortString<64> text = class_word(code);
    text += ": ";
    for (const ErrorText& entry : ERROR_TEXTS) {
        if (entry.code == code) {
            text += entry.text;
            return text;
        }
    }
    text += int_text(code);
    return text;
}

// ---- hooks ----

void runtime_error_exit() {
    runtime_set_exit_proc(fatal_state.saved_exit_proc);
    const uint32_t address = runtime_error_address();
    if (address == 0) return;
    // A run-time error inside the fatal sequence: the step it came from is skipped.
    if (fatal_state.exiting) skip_failed_step(static_cast<uint16_t>(runtime_exit_code()));
    ShortString<255> text = "Runtime error: ";
    text += describe_error_code(static_cast<int16_t>(runtime_exit_code()));
    text += " PC=";
    text += hex_word(static_cast<uint16_t>(address >> 16));
    text += ":";
    text += hex_word(static_cast<uint16_t>(address & 0xFFFFu));
    text.set_length(text.length() < FATAL_MESSAGE_LENGTH ? text.length() : FATAL_MESSAGE_LENGTH);
    runtime_clear_error_address();
    fatal_exit(text.view());
}

void install_runtime_error_exit() {
    if (fatal_state.exit_proc_installed) return;
    fatal_state.exit_proc_installed = true;
    fatal_state.saved_exit_proc = runtime_exit_proc();
    runtime_set_exit_proc(runtime_error_exit);
}

void ignore_break() {}
