// The line editor, the prompts built on it and the stacked-answer word splitter.
#include "kit/console/line_input.h"

#include "kit/console/colours.h"
#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/input_warnings.h"
#include "kit/console/local_screen.h"
#include "kit/console/paging.h"
#include "kit/serial/port.h"
#include "kit/serial/uart.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/control_chars.h"
#include "kit/util/texts.h"

LineInputState line_input_state = {};

namespace {

constexpr int TAB_STOP = 4;
constexpr uint8_t TAB = 9;
constexpr int WORD_MAX = 128;
constexpr uint8_t LAST_COLUMN = 80;
constexpr uint8_t KEY_DEL = 127;
constexpr uint8_t KEY_CTRL_E = 5;
constexpr uint8_t KEY_CTRL_X = 24;
// A short mark for a control key that is not taken: it erases itself.
constexpr std::string_view REFUSED_KEY_MARK = "\x18\x18\x18\b\b\b   \b\b\b";
// The line is full: a bell and a mark that erases itself.
constexpr std::string_view LINE_FULL_MARK = "\a\x18\b \b";
constexpr std::string_view RUB_OUT = "\b \b";

// One line_input call.
struct EditRun {
    ShortString<255>* text;
    int16_t max_length;
    bool echo;
    bool auto_enter;
    ShortString<255> saved_prompt;   // what was on the caller's line when input began
    uint8_t key;                     // the last key; 13 ends the line
};

// The text as the caller's line shows it: each character a dot when the echo is masked.
ShortString<255> shown_text(const EditRun& run) {
    if (run.echo) return *run.text;
    ShortString<255> dots;
    for (int i = 0; i < run.text->length(); ++i) dots.append('.');
    return dots;
}

// The prompt (and, through the caller, the text typed so far) again, over the line's start.
void reprompt(const EditRun& run) {
    console_io.local_keys.clear();
    emit_char(CR);
    // The copy of the line starts after its last CR: a line feed that opened the line is
    // not sent again, so the prompt comes back on the line the cursor is on.
    std::string_view prompt = run.saved_prompt.view();
    while (!prompt.empty() && prompt.front() == LF) prompt.remove_prefix(1);
    emit_raw(prompt);
    start_page();
}

void rub_out_last(EditRun& run) {
    run.text->set_length(run.text->length() - 1);
    emit_raw(RUB_OUT);
}

void add_char(EditRun& run, uint8_t key) {
    filter_input_char(key);
    if (key == 0) return;
    if (run.text->length() >= run.max_length) {
        emit_raw(LINE_FULL_MARK);
        return;
    }
    if (local_where_x() >= LAST_COLUMN) emit_newline();
    run.text->append(static_cast<char>(key));
    emit_char(run.echo ? static_cast<char>(key) : '.');
    if (run.auto_enter && run.text->length() >= run.max_length) run.key = CR;
}

// Acts on one key; false when the call is over and line_input returns at once.
bool act_on_key(EditRun& run) {
    const uint8_t key = run.key;
    switch (key) {
        case CR:
        case LF:
        case KEY_NONE:
        case KEY_CTRL_E:
        case KEY_CTRL_X: return true;
        case BS:
        case KEY_DEL:
            if (!run.text->empty()) rub_out_last(run);
            return true;
        case ESC:
            if (pcb_config.allow_esc_in_input && run.auto_enter) {
                add_char(run, key);
            } else {
                while (!run.text->empty()) rub_out_last(run);
            }
            return true;
        case TAB:
            do {
                add_char(run, ' ');
            } while (run.text->length() < run.max_length && run.text->length() % TAB_STOP != 0 && run.key != CR);
            return true;
        case CTRL_K:
            // The key wait also answers Ctrl-K while aborted output is still cancelled: that
            // abort has happened already, and a second one would show its "^K" mark twice.
            // The line driver's routine runs only when the door idles, never inside this call,
            // so the abort needs no guard here. The next pass shows the prompt again.
            if (!output_cancelled()) abort_output();
            return true;
        case NO_CHAR:
            check_carrier();
            *run.text = std::string_view("\xe3", 1);
            return false;
        case KEY_EXTENDED:
            // From the caller's line a 0 is a control key like any other, and the key after
            // it is the caller's next. Locally (the sysop keys off) it starts an extended key:
            // its scan code follows and is no text.
            if (console_io.key_from_remote) {
                emit_raw(REFUSED_KEY_MARK);
                return true;
            }
            (void)await_key();
            return true;
        default: break;
    }
    if (key >= ' ') {
        add_char(run, key);
    } else {
        emit_raw(REFUSED_KEY_MARK);
    }
    return true;
}

bool is_blank(char c) { return static_cast<uint8_t>(c) <= ' '; }

template <int N>
void trim_blanks(ShortString<N>& s) {
    int start = 1;
    while (start <= s.length() && is_blank(s.at(start))) ++start;
    s.erase(1, start - 1);
    int end = s.length();
    while (end > 0 && is_blank(s.at(end))) --end;
    s.set_length(end);
}

}  // namespace

void line_input(ShortString<255>& text, int16_t max_length, bool echo, bool auto_enter) {
    EditRun run{};
    run.text = &text;
    run.max_length = max_length > text.capacity() ? static_cast<int16_t>(text.capacity()) : max_length;
    run.echo = echo;
    run.auto_enter = auto_enter;
    run.saved_prompt = console_io.current_line;
    local_screen.cursor_moved = false;
    if (reprompt_due_at_start()) reprompt(run);
    start_page();
    emit_default_colour();
    emit_raw(shown_text(run));
    console_events.chat_check_due();
    for (;;) {
        if (check_disconnect_warning(static_cast<int16_t>(field_word(pcbsys, pcbsys_fields::minutes_left))))
            cancel_output();
        if (output_cancelled()) {
            reprompt(run);
            emit_default_colour();
            emit_raw(shown_text(run));
        }
        run.key = await_key();
        emit_default_colour();
        if (!act_on_key(run)) return;
        if (run.key == CR || door.call_ended) break;
    }
    console_io.current_line = run.saved_prompt;
    console_io.current_line += shown_text(run);
    local_screen.cursor_moved = false;
}

void line_input_plain(ShortString<255>& text, int16_t max_length) {
    text.clear();
    line_input(text, max_length, true, false);
}

void filter_input_char(uint8_t& c) {
    if (pcb_config.keep_high_ascii_input) return;
    const bool refused = c <= 7 || (c >= 10 && c <= 12) || (c >= 14 && c <= 26) || c == 30 ||
                         (c >= 128 && c <= 168) || (c >= 224 && c <= 246) || c >= 251;
    if (refused) c = 0;
}

void prompt_line(std::string_view question, std::string_view options) {
    prompt_text(question.substr(0, 80), options.substr(0, 80));
    read_prompt_answer(0);
}

void prompt_line_none(std::string_view question, std::string_view options) {
    ShortString<255> with_none = options.substr(0, 80);
    with_none += "(Enter)=none? ";
    prompt_line(question, with_none.view());
}

void prompt_none(std::string_view question) { prompt_line(question, "(Enter)=none? "); }

ShortString<128> next_word(ShortString<255>& s) {
    trim_blanks(s);
    int end = 1;
    while (end <= s.length()) {
        const char c = s.at(end);
        if (is_blank(c) || c == ';' || c == ',') break;
        ++end;
    }
    ShortString<128> word = s.view().substr(0, static_cast<size_t>(end - 1 < WORD_MAX ? end - 1 : WORD_MAX));
    s.erase(1, end);   // the word and the one separator after it
    return word;
}

void take_word() {
    end_answered_stop();
    door.input_word = next_word(door.input_line);
    // 16-bit arithmetic, as the value is kept: a longer number wraps, it never overflows.
    uint16_t value = 0;
    for (char c : door.input_word.view())
        if (c >= '0' && c <= '9') value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
    line_input_state.input_word_value = static_cast<int16_t>(value);
}

void put_back_word() {
    if (!door.input_word.empty()) {
        ShortString<255> line = door.input_word;
        line += " ";
        line += door.input_line;
        door.input_line = line;
    }
    int end = door.input_line.length();
    while (end > 0 && is_blank(door.input_line.at(end))) --end;
    door.input_line.set_length(end);
}

void read_answer_line() {
    door.input_line.clear();
    line_input_plain(door.input_line, 255);
    upper_case(door.input_line);
}

void set_answer_line(std::string_view text) { door.input_line = text; }

void clear_answer_line() { door.input_line.clear(); }

ShortString<255> take_answer_line() {
    ShortString<255> answer = door.input_line;
    door.input_line.clear();
    return answer;
}

void upper_case_answer_line() { upper_case(door.input_line); }

void cut_answer_line(int length) { door.input_line.set_length(length); }

void set_answer_word(std::string_view word) { door.input_word = word; }
