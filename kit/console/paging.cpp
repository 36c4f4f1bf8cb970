// The More: prompt, the standard prompts, and the line counter's transitions.
#include "kit/console/paging.h"

#include "kit/console/colours.h"
#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/file_flags.h"
#include "kit/console/input_warnings.h"
#include "kit/console/line_input.h"
#include "kit/console/local_screen.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"
#include "kit/util/texts.h"

PagingState paging = {true};

namespace {

constexpr int PROMPT_PART_MAX = 80;               // question and options are each cut to this
constexpr uint8_t PAGING_OFF_AT_OR_BELOW = 5;     // a page length this short never pauses
constexpr int16_t RESYNC_COUNT_MAX = 99;          // above this a cursor row is not taken as the count

uint8_t page_length() { return field_byte(user_record, user_fields::page_length); }

// Both ends of the logoff range are tested so that non-stop output, counting up from -30000, still
// stops once the call has ended.
bool output_must_stop() {
    const bool logoff_output = door.line_counter >= LINES_LOGOFF_OUTPUT && door.line_counter < 0;
    return (door.call_ended && !logoff_output) || door.line_counter >= LINES_STOPPED;
}

// The More: prompt until an answer lets the output go on or stops it; true for a stop.
// OUT saved_line: the typed-ahead commands after N, when there are any.
bool ask_more(ShortString<255>* saved_line) {
    for (;;) {
        count_input_error(MORE_PROMPT_LIMIT);
        start_page();
        if (door.run_mode != 'K') emit_text("$YELLOW$($RED$@TIMELEFT@ left$YELLOW$) ");
        show_prompt("More:", "(Enter) or (Y)es, (N)o, (NS)non-stop? ");
        start_page();
        take_word();
        const char first = door.input_word.at(1);
        if (door.input_word.empty() || first == 'Y') return false;
        if (first != 'N' && first != 'F' && first != '?') {
            // A command typed at More: stops the output and stays for the next prompt.
            put_back_word();
            set_answer_word("NO");
        }
        if (door.input_word.at(1) == 'N' || door.call_ended) {
            if (door.input_word.at(2) == 'S') {
                start_nonstop_output();
                return false;
            }
            stop_output();
            if (!door.input_line.empty()) *saved_line = door.input_line;
            return true;
        }
        if (door.input_word == "?") console_events.help_asked("KESMORE");
        if (first == 'F') flag_files();
    }
}

}  // namespace

// ---- the prompts ----

bool page_check() {
    ShortString<255> saved_line = door.input_line;
    ShortString<255> saved_word = door.input_word;
    ShortString<30> saved_colour = colours.last_colour;
    const int16_t saved_errors = input_warnings.input_errors;
    count_input_error(0);
    console_events.time_check_due();
    if (output_must_stop()) return true;
    if (local_screen.cursor_moved) {
        const uint8_t row = local_where_y();
        if (row > 1 && row < local_screen.local_rows - 2 && door.line_counter >= 2 &&
            door.line_counter <= RESYNC_COUNT_MAX)
            count_to_row(row);
    }
    const uint8_t length = page_length();
    if (door_run.nonstop_output || length >= door.line_counter || length <= PAGING_OFF_AT_OR_BELOW) return false;

    const bool result = ask_more(&saved_line);
    restore_input_errors(saved_errors);
    set_answer_line(saved_line.view());
    set_answer_word(saved_word.view());
    restore_colour(saved_colour.view());
    local_screen.cursor_moved = false;
    return result;
}

// The two cuts keep the text whole: 8 + 80 + 8 + 80 characters make 176 at most, within the 255 it
// can hold.
void prompt_text(std::string_view question, std::string_view options) {
    ShortString<255> text = "$YELLOW$";
    text += question.substr(0, PROMPT_PART_MAX);
    text += " $GREEN$";
    text += options.substr(0, PROMPT_PART_MAX);
    emit_text(text.view());
}

void show_prompt(std::string_view question, std::string_view options) {
    prompt_text(question, options);
    read_prompt_answer(1);
    console_events.answer_taken("KESXMORE");
    start_page();
}

void show_sysop_prompt(std::string_view question, std::string_view options) {
    const bool was_only = console_io.local_input_only;
    set_local_input_only(true);
    show_prompt(question, options);
    set_local_input_only(was_only);
}

void read_prompt_answer(int16_t width) {
    read_answer_line();
    if (width > 0) {
        clear_line(static_cast<uint8_t>(door.input_line.length()));
    } else {
        emit_newline();
    }
    int p = door.input_line.find(" NS");
    if (p == 0) p = door.input_line.find(";NS");
    if (p > 0 && p == door.input_line.length() - 2) {
        cut_answer_line(p - 1);
        start_nonstop_output();
    }
}

void wait_enter() {
    emit_newline();
    set_answer_word("");
    clear_answer_line();
    show_prompt("Press (Enter) to continue:", "");
}

// The flag is cleared first because page_check could otherwise pull the count back to the cursor's
// row. Page lengths of 5 or less still do not pause.
void force_more() {
    local_screen.cursor_moved = false;
    fill_page(page_length());
}

void pause_if_output() {
    const bool expert = field_byte(user_record, user_fields::expert_mode) == 'Y';
    // A count of 1 is a fresh page with nothing to wait for; negative counts are non-stop or
    // logoff output.
    if (!expert && door.line_counter >= 2 && door.line_counter < LINES_STOPPED && !door_run.nonstop_output)
        wait_enter();
}

// ---- what the counter says ----

bool output_stopped() { return door.line_counter >= LINES_STOPPED; }

bool output_aborted() { return door.line_counter >= LINES_ABORT_SHOWN; }

bool abort_mark_pending() { return door.line_counter > LINES_ABORT_PENDING; }

bool reprompt_due_at_start() { return door.line_counter > LINES_REPROMPT_AT_START; }

bool output_cancelled() { return door.line_counter >= LINES_ABORT_SHOWN; }

// ---- the transitions ----

// Non-stop output stays non-stop however many lines it runs to: counting up from
// LINES_NONSTOP would reach the logoff's range and then a page end.
void count_line() {
    if (door.line_counter < LINES_LOGOFF_OUTPUT) return;
    door.line_counter = static_cast<int16_t>(door.line_counter + 1);
}

void start_page() { door.line_counter = LINES_PAGE_START; }

void fill_page(uint8_t page_length) { door.line_counter = static_cast<int16_t>(page_length + 1); }

void start_nonstop_output() { door.line_counter = LINES_NONSTOP; }

void start_logoff_output() { door.line_counter = LINES_LOGOFF_OUTPUT; }

void mark_ctrl_k() { door.line_counter = LINES_CTRL_K; }

void mark_abort_shown() { door.line_counter = LINES_ABORT_SHOWN; }

void stop_output() { door.line_counter = LINES_STOPPED; }

// Only counts 1000 to 1999 are reset, so an abort, from 2000 up, stays cancelled.
void end_answered_stop() {
    if (door.line_counter >= LINES_STOPPED && door.line_counter < LINES_ABORT_SHOWN) start_page();
}

void count_to_row(uint8_t row) { door.line_counter = row; }

void end_aborted_output() {
    if (output_aborted()) start_page();
}

void disable_flag_choice() { paging.flag_choice = false; }

// The mark must come before the reset: start_page sets the count to 1, and a pending "^K" would be
// forgotten.
void end_stopped_output() {
    // An abort not yet shown shows its "^K" first: the output path does that on its next use.
    if (abort_mark_pending()) emit_raw("");
    if (door.line_counter >= LINES_STOPPED) start_page();
}
