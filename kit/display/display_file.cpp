// Choosing, reading and showing display files.
#include "kit/display/display_file.h"

#include "kit/console/colours.h"
#include "kit/console/console_hooks.h"
#include "kit/console/console_io.h"
#include "kit/console/macros.h"
#include "kit/console/paging.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/util/control_chars.h"
#include "kit/util/numbers.h"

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

void flush_line(DisplayRun* run) {
    if (run->macros_on) expand_macros(run->line);
    if (run->line == "$NOMACS$") run->macros_on = !run->macros_on;
    else emit_raw(run->line);
    run->line.clear();
}

// A line of the door result file: drive and directories are hidden from a remote caller.
void show_result_line(DisplayRun* run) {
    ShortString<255> work = run->line;
    work += " ";
    for (int i = 1; i <= work.length(); ++i)
        if (work[i] == '/') work[i] = '\\';
    if (run->macros_on) expand_macros(work);
    while (!work.empty()) {
        int blank = work.find(" ");
        int take = blank == 0 ? work.length() : blank;
        ShortString<255> word = work.copy(1, take);
        work.erase(1, take);
        int p = word.find(":\\");
        if (!door.local_mode && p > 0) {
            // The drive letter and everything up to the last "\" go, which leaves the file
            // name. A "\" in front of the drive letter stays: deleting from the drive on,
            // one character at a time until no "\" is left, would never reach it.
            int from = p > 1 ? p - 1 : 1;
            int last = static_cast<int>(word.view().rfind('\\')) + 1;
            if (last >= from) word.erase(from, last - from + 1);
        }
        emit_raw(word);
    }
    emit_newline();
}

void end_of_line(DisplayRun* run) {
    if (page_check()) {
        run->count = 0;
        run->line.clear();
        return;
    }
    switch (run->mode) {
        case DISPLAY_PLAIN:
            flush_line(run);
            emit_newline();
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
    if (run->line.length() > LONG_LINE) {
        if (page_check()) {
            run->count = 0;
            run->line.clear();
        } else {
            flush_line(run);
        }
    }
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
            flush_line(run);
            run->count = 0;
        } else {
            collect(run, c);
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
        console_hooks.log_message("Can't allocate DISPLAY_FILE buffer!", true);
        return;
    }
    dos_getmem(&run.buffer, run.size);
    run.count = 1;
    run.position = 2;
    run.macros_on = true;
    read_loop(&run);
    flush_line(&run);
    file_close(run.file);
    free_dos_block(&run.buffer);
    console_hooks.draw_status_line(0);
    end_aborted_output();
}

void show_file(std::string_view name) {
    ShortString<128> saved = door.input_line;
    display_file(name, DISPLAY_PLAIN);
    door.input_line = saved;
}
