// Choosing, reading and showing display files.
#include "kit/display/display_file.h"

#include "kit/console/colours.h"
#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/log_lines.h"
#include "kit/console/line_input.h"
#include "kit/console/macros.h"
#include "kit/console/paging.h"
#include "kit/display/help.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/util/control_chars.h"
#include "kit/util/numbers.h"
#include "kit/util/texts.h"

namespace {

constexpr uint16_t DISPLAY_BUFFER_SIZE = 4096;
constexpr int LONG_LINE = 250;   // a line longer than this is sent in pieces

// One display_file call.
struct DisplayRun {
    DisplayMode mode;          // how lines are handled
    int16_t file;              // handle of the chosen file
    uint8_t* buffer;           // block from DOS memory for this call only
    uint16_t size;             // bytes of buffer
    int32_t count;             // bytes in the buffer from the last read; 0 stops reading
    int32_t position;          // next byte of the buffer, from 1
    ShortString<255> line;     // the line being collected
    bool macros_on;            // expand macros in lines; $NOMACS$ toggles it
    HelpCursor help;           // where a help file stands (help mode)
    bool stopped;              // a page check stopped the display
    bool shown;                // the line just flushed was shown (help mode shows only some)
};

// The caller's security level as three digits ("010").
ShortString<4> security_text() {
    ShortString<4> text = word_text(caller.security_level);
    while (text.length() < 3) text.insert(1, "0");
    return text;
}

// name + suffix cut to the DOS 8.3 shape: directory, base name of at most 8, extension of
// at most 4 with its dot.
// OUT base: the kept base name; OUT directory_length: characters before it.
ShortString<50> candidate_for(std::string_view name, std::string_view suffix, ShortString<8>* base,
                              int* directory_length) {
    ShortString<80> whole(name);
    whole += suffix;
    std::string_view all = whole.view();
    // Names may use either separator, as the platform's names do.
    size_t cut = all.find_last_of("\\/:");
    std::string_view directory = cut == std::string_view::npos ? std::string_view() : all.substr(0, cut + 1);
    std::string_view rest = cut == std::string_view::npos ? all : all.substr(cut + 1);
    size_t dot = rest.find('.');
    std::string_view base_part = rest.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
    *base = base_part.substr(0, 8);
    *directory_length = static_cast<int>(directory.size());
    ShortString<50> candidate(directory);
    candidate += base->view();
    candidate += extension.substr(0, 4);
    return candidate;
}

// Tries one suffix: first the security-level variant, then the plain one.
bool try_variant(std::string_view name, std::string_view suffix, const ShortString<4>& security,
                 ShortString<50>* chosen) {
    ShortString<8> base;
    int directory_length = 0;
    ShortString<50> candidate = candidate_for(name, suffix, &base, &directory_length);
    int keep = (!suffix.empty() && suffix[0] == 'G') ? 4 : 3;
    if (base.length() > keep && base.at(3) > '9' && directory_length + 3 <= candidate.length()) {
        ShortString<50> secured = candidate;
        for (int i = 1; i <= 3; ++i) secured[directory_length + i] = security.at(i);
        if (file_exists(secured.view())) {
            *chosen = secured;
            return true;
        }
    }
    if (file_exists(candidate.view())) {
        *chosen = candidate;
        return true;
    }
    chosen->clear();
    return false;
}

// Reads the file again from its start: the next byte refills the buffer.
void rewind(DisplayRun* run) {
    file_seek(run->file, 0, 0);
    run->count = 1;
    run->position = 2;
}

// Whether c can be part of a name or a path: a path starts at a backslash that opens
// the word or follows anything else ("[", "(", "=", a quote ...).
bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '\\' || c == '$' || c == '~' || static_cast<uint8_t>(c) >= 128;
}

// Where a host path without a drive begins in word, 1-based: a Linux path (its "/" turned
// into "\" already) or a UNC name, a backslash that opens the word or follows punctuation
// with a name after it. 0 when the word holds none.
int host_path_start(const ShortString<255>& word) {
    const std::string_view w = word.view();
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] != '\\' || (i > 0 && name_char(w[i - 1]))) continue;
        size_t name = i;
        while (name < w.size() && w[name] == '\\') ++name;
        if (name < w.size() && name_char(w[name])) return static_cast<int>(i + 1);
    }
    return 0;
}

// A word of the door result file as a remote caller sees it: a word holding a drive (":\")
// loses the drive and every directory, and whatever stands before the drive keeps only what
// follows its own last "\", so no local path is left in it. A host path without a drive
// (/srv/bbs/x.zip, \\server\share\x.zip) keeps only its last name, and what stands before it stays.
ShortString<255> hide_path(const ShortString<255>& word) {
    const int p = word.find(":\\");
    if (p == 0) {
        const int start = host_path_start(word);
        if (start == 0) return word;
        std::string_view rest = word.view().substr(static_cast<size_t>(start - 1));
        rest.remove_prefix(rest.find_last_of('\\') + 1);
        ShortString<255> hidden = word.view().substr(0, static_cast<size_t>(start - 1));
        hidden += rest;
        return hidden;
    }
    const int drive = p > 1 ? p - 1 : 1;   // the drive letter
    std::string_view before = word.view().substr(0, static_cast<size_t>(drive - 1));
    const size_t cut = before.find_last_of('\\');
    if (cut != std::string_view::npos) before.remove_prefix(cut + 1);
    std::string_view rest = word.view().substr(static_cast<size_t>(drive - 1));
    rest.remove_prefix(rest.find_last_of('\\') + 1);
    ShortString<255> hidden = before;
    hidden += rest;
    return hidden;
}

// Sends text of the door result file word by word, with paths hidden from a remote caller.
void send_result_words(ShortString<255> work) {
    for (int i = 1; i <= work.length(); ++i)
        if (work[i] == '/') work[i] = '\\';
    while (!work.empty()) {
        const int blank = work.find(" ");
        const int take = blank == 0 ? work.length() : blank;
        ShortString<255> word = work.copy(1, take);
        work.erase(1, take);
        emit_raw(door.local_mode ? word : hide_path(word));
    }
}

// A piece of a result line with no line end after it yet (a long line, the file's last
// line). Words are kept whole: a piece goes out up to its last blank and the rest stays in
// the line, unexpanded, so a path is never cut in two and shown half; a piece without a
// blank goes as it is.
void flush_result_piece(DisplayRun* run, bool file_end) {
    ShortString<255> piece = run->line;
    ShortString<255> rest;
    if (!file_end) {
        int last_blank = 0;
        for (int i = run->line.length(); i >= 1 && last_blank == 0; --i)
            if (run->line.at(i) == ' ') last_blank = i;
        if (last_blank > 0) {
            piece.set_length(last_blank);
            rest = run->line.copy(last_blank + 1, 255);
        }
    }
    if (run->macros_on) expand_macros(piece);
    send_result_words(piece);
    run->line = rest;
}

void flush_line(DisplayRun* run) {
    run->shown = false;
    if (run->macros_on && run->mode != DISPLAY_HELP) expand_macros(run->line);
    if (run->line == "$NOMACS$") {
        run->macros_on = !run->macros_on;
    } else if (run->line == "$HELPFILE$") {
        run->mode = DISPLAY_HELP;
    } else if (run->mode == DISPLAY_HELP) {
        run->shown = help_step(run->line.view(), &run->help);
        if (run->help.stop) {
            run->help.stop = false;
            run->count = 0;
        }
        if (run->help.rewind) {
            run->help.rewind = false;
            rewind(run);
        }
    } else {
        emit_raw(run->line);
        run->shown = true;
    }
    run->line.clear();
}

// A line of the door result file: drive and directories are hidden from a remote caller.
void show_result_line(DisplayRun* run) {
    ShortString<255> work = run->line;
    work += " ";
    if (run->macros_on) expand_macros(work);
    send_result_words(work);
    emit_newline();
}

// A line or piece with no line end after it: the result file hides its paths here too.
void flush_piece(DisplayRun* run, bool file_end) {
    const bool command = run->line == "$NOMACS$" || run->line == "$HELPFILE$";
    if (run->mode == DISPLAY_RESULT && !command) {
        flush_result_piece(run, file_end);
    } else {
        flush_line(run);
    }
}

void end_of_line(DisplayRun* run) {
    if (page_check()) {
        run->count = 0;
        run->stopped = true;
        run->line.clear();
        return;
    }
    switch (run->mode) {
        case DISPLAY_PLAIN:
            flush_line(run);
            emit_newline();
            break;
        case DISPLAY_HELP:
            // A help file's headings, section ends and searched-past lines leave no blank line.
            flush_line(run);
            if (run->shown && run->help.showing) emit_newline();
            break;
        case DISPLAY_COMMENT:
            if (run->line.at(1) == ';') run->line[1] = ' ';
            emit_line(run->line.view());
            break;
        case DISPLAY_RESULT:
            show_result_line(run);
            break;
    }
    run->line.clear();
}

// A line grown past LONG_LINE goes out as a piece (or the output stops at a full page).
void check_long_line(DisplayRun* run) {
    if (run->line.length() > LONG_LINE) {
        if (page_check()) {
            run->count = 0;
            run->stopped = true;
            run->line.clear();
        } else {
            flush_piece(run, false);
        }
    }
}

// Appends a byte; a completed @X code becomes its colour sequence (an invalid one vanishes).
void collect(DisplayRun* run, char c) {
    run->line.append(c);
    int n = run->line.length();
    if (n >= 4 && run->line.at(n - 3) == '@' && run->line.at(n - 2) == 'X') {
        ShortString<20> code = run->line.copy(n - 3, 4);
        run->line.set_length(n - 4);
        ShortString<30> sequence = colour_code_sequence(code.view());
        // A sequence that would not fit behind a long line goes out with the next
        // piece instead of being cut off.
        if (run->line.length() + sequence.length() > run->line.capacity()) flush_line(run);
        run->line += sequence;
    }
    check_long_line(run);
}

// Appends bytes that cannot end or complete anything before the last of them: no line
// end, file end or "@", and no "@" among the line's last three characters, so no @X code
// completes inside them; and the line stays within LONG_LINE until the last. So they
// join the line at once, as collect would take them one by one. n counts from 1.
void collect_run(DisplayRun* run, const char* bytes, int n) {
    run->line.append(std::string_view(bytes, static_cast<size_t>(n)));
    check_long_line(run);
}

// The byte that may start a run of collect_run (c, just read): how many bytes from it on
// the run may take, 0 when c must go through collect.
int plain_run_length(const DisplayRun* run, char c) {
    const int len = run->line.length();
    if (c == '@' || len > LONG_LINE || run->line.at(len) == '@' || run->line.at(len - 1) == '@' ||
        run->line.at(len - 2) == '@')
        return 0;
    const uint8_t* from = run->buffer + run->position - 2;   // c's place
    int most = run->count - run->position + 2;               // bytes from c to the end of the block
    if (most > LONG_LINE + 1 - len) most = LONG_LINE + 1 - len;
    if (most <= 1) return 1;
    // Every byte that ends the run is below Ctrl-Z + 1 or is "@".
    static_assert('\r' < CTRL_Z + 1 && '\n' < CTRL_Z + 1);
    return 1 + static_cast<int>(span_until(from + 1, static_cast<size_t>(most - 1), CTRL_Z + 1, '@', [](uint8_t b) {
               return b == '\r' || b == '\n' || b == CTRL_Z || b == '@';
           }));
}

void read_loop(DisplayRun* run) {
    while (run->count != 0) {
        if (run->position > run->count) {
            run->buffer[0] = CTRL_Z;
            run->position = 1;
            run->count = file_read(run->file, run->buffer, run->size);
            if (run->count <= 0) run->count = 1;   // the Ctrl-Z left in place ends the file
        }
        char c = static_cast<char>(run->buffer[run->position - 1]);
        ++run->position;
        if (c == '\r') continue;
        if (c == '\n') {
            end_of_line(run);
        } else if (c == CTRL_Z) {
            flush_piece(run, true);
            run->count = 0;
        } else if (const int n = plain_run_length(run, c); n > 0) {
            // Read past the run first: a piece it sends may rewind or stop the file.
            const char* from = reinterpret_cast<const char*>(run->buffer + run->position - 2);
            run->position += n - 1;
            collect_run(run, from, n);
        } else {
            collect(run, c);
        }
        if (!run->help.showing && run->count == 0 && !run->stopped && !door.call_ended) {
            // The help file ended while a topic was searched: no such topic; the index again.
            emit_unexpanded_line("Sorry, help topic not available.");
            rewind(run);
            run->help.topic.clear();
            run->help.showing = true;
        }
    }
}

}  // namespace

void display_file_init() {}

bool choose_display_variant(std::string_view name, ShortString<50>* chosen) {
    ShortString<4> security = security_text();
    ShortString<11> graphics = "G";
    graphics += caller.user_language;
    if (door.ansi_mode) {
        if (try_variant(name, graphics.view(), security, chosen)) return true;
        if (try_variant(name, "G", security, chosen)) return true;
    }
    if (try_variant(name, caller.user_language.view(), security, chosen)) return true;
    return try_variant(name, "", security, chosen);
}

void display_file(std::string_view name, DisplayMode mode) {
    if (page_check() || name.empty()) return;
    ShortString<50> chosen;
    if (!choose_display_variant(name.substr(0, 50), &chosen)) return;
    DisplayRun run{};
    run.mode = mode;
    run.file = file_open(chosen.view(), 0);
    if (run.file < 0) return;
    emit_default_colour();
    int32_t quarter = largest_dos_block() / 4;
    run.size = quarter < DISPLAY_BUFFER_SIZE ? static_cast<uint16_t>(quarter < 0 ? 0 : quarter) : DISPLAY_BUFFER_SIZE;
    if (run.size < 1) {
        file_close(run.file);
        log_message("Can't allocate DISPLAY_FILE buffer!", true);
        return;
    }
    dos_getmem(&run.buffer, run.size);
    run.count = 1;
    run.position = 2;
    run.macros_on = true;
    run.help.showing = true;
    if (mode == DISPLAY_HELP && !door.input_line.empty()) {
        // A topic typed ahead is searched at once, without the index.
        run.help.showing = false;
        run.help.topic = door.input_line;
        upper_case(run.help.topic);
    }
    read_loop(&run);
    flush_piece(&run, true);
    file_close(run.file);
    free_dos_block(&run.buffer);
    console_events.status_line_due(0);
    end_aborted_output();
}

void show_file(std::string_view name) {
    ShortString<128> saved = door.input_line;
    display_file(name, DISPLAY_PLAIN);
    set_answer_line(saved.view());
}
