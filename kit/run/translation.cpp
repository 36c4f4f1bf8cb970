// Answer translation entries and the display requests they make.
//
// The answer's words are taken from door.input_line here with the same rules as the
// line editor's word operations: a word ends at a blank (any character of code 32 or
// less), ";" or ","; one separator after it goes with it.
#include "kit/run/translation.h"

#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/errors/debug_file.h"
#include "kit/files/file_access.h"
#include "kit/files/text_file.h"
#include "kit/platform/runtime.h"
#include "kit/run/caller_log.h"
#include "kit/run/external_command.h"
#include "kit/run/file_checks.h"
#include "kit/run/pcboard_dat.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/util/heap_string.h"
#include "kit/util/texts.h"

namespace {

constexpr int WORD_MAX = 128;
constexpr std::string_view DISP_PREFIX = "DISP-";
constexpr std::string_view EXEC_PREFIX = "EXEC-";
constexpr std::string_view NONSTOP_SUFFIX = " NS";

bool separator(char c) { return static_cast<unsigned char>(c) <= ' ' || c == ';' || c == ','; }

// Characters of code 32 or less off both ends.
template <int N>
void trim_controls(ShortString<N>& s) {
    int from = 1;
    while (from <= s.length() && static_cast<unsigned char>(s.at(from)) <= ' ') ++from;
    if (from > 1) s.erase(1, from - 1);
    int to = s.length();
    while (to > 0 && static_cast<unsigned char>(s.at(to)) <= ' ') --to;
    s.set_length(to);
}

// Removes and returns the first word of s, and the one separator after it.
template <int N>
ShortString<WORD_MAX> next_word_of(ShortString<N>& s) {
    trim_controls(s);
    int end = 1;
    while (end <= s.length() && !separator(s.at(end))) ++end;
    ShortString<WORD_MAX> word = s.copy(1, end - 1);
    s.erase(1, end <= s.length() ? end : end - 1);
    return word;
}


bool starts_with(const ShortString<255>& s, std::string_view prefix) { return s.view().substr(0, prefix.size()) == prefix; }

// One entry line as the file holds it: without its comment and the blanks around it.
// False for a line that holds no entry.
bool entry_line(ShortString<255>* line) {
    if (line->length() > TRANSLATION_LINE_MAX) line->set_length(TRANSLATION_LINE_MAX);
    const int comment = char_pos(';', *line);
    if (comment > 0) line->set_length(comment - 1);
    trim_right(*line);
    int from = 1;
    while (from <= line->length() && line->at(from) == ' ') ++from;
    if (from > 1) line->erase(1, from - 1);
    return !line->empty();
}

// The level of an entry: its first word's digits as a decimal number (anything else
// skipped), held at the largest level there is rather than wrapping.
uint32_t level_of(const ShortString<WORD_MAX>& word) {
    uint32_t n = 0;
    for (int i = 1; i <= word.length(); ++i) {
        const char c = word.at(i);
        if (c >= '0' && c <= '9' && n < 100000) n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n;
}

// The translation file to read: the language variant when there is one; empty for none.
ShortString<TRANSLATION_NAME_MAX> translation_file(std::string_view name) {
    ShortString<TRANSLATION_NAME_MAX> chosen = name;
    ShortString<4> language = caller.user_language;
    trim_right(language);
    if (!language.empty()) {
        ShortString<TRANSLATION_NAME_MAX> variant = name;
        variant += language;
        if (file_exists(variant.view()))
            return variant;
    }
    if (!file_exists(chosen.view())) chosen.clear();
    return chosen;
}

// Looks the taken word up; true with *to set when an entry applies.
bool find_entry(const ShortString<TRANSLATION_NAME_MAX>& file_name, ShortString<255>* to) {
    TextFile file;
    assign_text(&file, file_name.view());
    const uint16_t result = text_reset(&file);
    if (result != 0) runtime_error(result == FILE_FAILED ? IO_NOT_OPEN : result, 0);
    readbas.comment_char = ';';
    bool found = false;
    ShortString<255> line;
    while (!found && !text_eof(&file) && text_read_line(&file, &line)) {
        if (!entry_line(&line)) continue;
        const uint32_t level = level_of(next_word_of(line));
        const ShortString<WORD_MAX> from = next_word_of(line);
        if (level > caller.security_level || from.view() != door.input_word.view()) continue;
        *to = line;
        found = true;
    }
    text_close(&file);
    text_io_result(&file);   // a close of a file only read cannot fail in a way that matters
    return found;
}

void run_exec_entry(const ShortString<255>& to) {
    ShortString<255> command = to.view().substr(EXEC_PREFIX.size());
    // The command and the caller's words after it, one blank between, at most 128.
    ShortString<255> words = door.input_line;
    const int room = EXEC_COMMAND_MAX - to.length() - 1;
    if (room <= 0) words.clear();
    else if (words.length() > room) words.set_length(room);
    set_answer_line("/");
    run_command_with_words(command.view(), words.view());
    set_answer_word("/");
}

}  // namespace

void translate_answer(std::string_view name) {
    take_word();
    if (name.size() > TRANSLATION_NAME_MAX) name = name.substr(0, TRANSLATION_NAME_MAX);
    const ShortString<TRANSLATION_NAME_MAX> file_name = door.input_word.empty() ? "" : translation_file(name);
    ShortString<255> to;
    if (!file_name.empty() && find_entry(file_name, &to)) {
        if (debug_file_is_open()) {
            ShortString<255> trace = "[xlat: from=";
            trace += door.input_word;
            trace += " to=";
            trace += to;
            trace += " ";
            trace += door.input_line;
            trace += "]\r\n";
            debug_file_write(trace.view());
        }
        if (to.view().size() >= NONSTOP_SUFFIX.size() &&
            to.view().substr(to.view().size() - NONSTOP_SUFFIX.size()) == NONSTOP_SUFFIX) {
            to.set_length(to.length() - static_cast<int>(NONSTOP_SUFFIX.size()));
            start_nonstop_output();
        }
        set_answer_word(to.view());
        if (starts_with(to, DISP_PREFIX)) {
            ShortString<255> rest = to.view().substr(DISP_PREFIX.size());
            const ShortString<128> file = next_word(rest);
            display_request(file.view());
            if (output_stopped()) wait_enter();
            set_answer_word(rest.view());
        } else if (starts_with(to, EXEC_PREFIX)) {
            run_exec_entry(to);
        }
    }
    put_back_word();
}

void display_request(std::string_view name) {
    const ShortString<50> file = name.substr(0, 50);
    // A directory is no display file: refused at once, as a missing file is.
    if (!file.empty() && file_exists(file.view()) && !file_is_directory(file.view()) &&
        check_file_security(ShortString<128>(file), ShortString<50>(heap_view(pcb_config.file_security_list)))) {
        show_file(file.view());
        return;
    }
    // The name is a message parameter, whose text shows as it stands: a name holding
    // macros (@WAIT@, @CLS@ ...) must not act when it is reported.
    set_message_param3(file);
    log_message("Rejected DISP request: $3$", true);
}

void translation_register_events() { console_events_register({.answer_taken = translate_answer}); }
