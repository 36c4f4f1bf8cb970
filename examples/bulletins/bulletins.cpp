// A second door on the kit, small enough to read in one sitting: numbered bulletins.
//
// The bulletins are the text files BULL1.TXT, BULL2.TXT, ... in the door's directory (up to
// the first number that is missing); the first line of each is its title in the list. The
// caller picks one with the line editor: stacked answers such as "3;5" show bulletin 3, then
// 5, and "3 NS" shows bulletin 3 without More: prompts. A bulletin is a display file, so it
// has colour codes and macros and stops every page with More:, where "?" opens the help file
// KESMORE (shipped beside this file, with topics and subtopics), F flags file names, N stops
// and a number stops and shows that bulletin instead. The answer translation file KESXMORE
// (shipped too) lets the sysop add words for those answers: Q and QUIT for N, FILES for 3.
#include "kit/door.h"

namespace {

constexpr int MAX_BULLETINS = 99;

// The file of bulletin n.
ShortString<12> bulletin_file(int n) {
    ShortString<12> name = "BULL";
    name += int_text(static_cast<int16_t>(n));
    name += ".TXT";
    return name;
}

// How many bulletins there are: BULL1.TXT on, up to the first one that is missing.
int count_bulletins() {
    int n = 0;
    while (n < MAX_BULLETINS && file_exists(bulletin_file(n + 1).view())) ++n;
    return n;
}

// The first line of bulletin n, its title in the list.
ShortString<255> bulletin_title(int n) {
    ShortString<255> title;
    TextFile file;
    assign_text(&file, bulletin_file(n).view());
    if (text_reset(&file) != 0) return title;
    if (!text_read_line(&file, &title)) title.clear();
    text_close(&file);
    return title;
}

void show_list(int count) {
    emit_newline();
    emit_line("$CYAN$Bulletins of @BOARDNAME@");
    emit_newline();
    for (int n = 1; n <= count; ++n) {
        // The number right-aligned in three places, as "  7. ".
        const ShortString<8> digits = int_text(static_cast<int16_t>(n));
        ShortString<16> number;
        for (int width = digits.length(); width < 3; ++width) number += ' ';
        number += digits;
        number += ". ";
        emit_text(std::string_view("$YELLOW$"));
        emit_unexpanded(number.view());
        // The title is the sysop's text: its colour codes and macros work.
        emit_line(bulletin_title(n).view());
    }
    emit_newline();
}

// Shows bulletin n. display_file (not show_file) is used so that a command the caller types
// at More: ("N 2", or just "2") stays in input_line for the next pass of the menu.
void show_bulletin(int n) {
    emit_newline();
    // A bulletin starts a page of its own, unless the answer asked for it non-stop ("2 NS").
    if (door.line_counter >= LINES_PAGE_START) start_page();
    display_file(bulletin_file(n).view(), DISPLAY_PLAIN);
    // After a bulletin shown to its end the caller reads it before the list comes back; a
    // stop answered at More: needs no pause, nor does a bulletin with more stacked behind it
    // (the pause's prompt would take the rest of the stacked answer).
    if (door.input_line.empty()) pause_if_output();
}

}  // namespace

int main(int argc, char** argv) {
    kit_start(argc, argv);
    door_open();
    set_door_name("BULLETIN");
    ansi_detect();

    const int count = count_bulletins();
    emit_line("$GREEN$Welcome to the bulletins, $FIRST$!");
    bool list_due = true;
    while (!door.call_ended) {
        if (door.input_line.empty()) {
            if (list_due) show_list(count);
            list_due = true;
            prompt_line_none("Bulletin to read", count > 0 ? "(1 to the last), (G)oodbye, " : "(G)oodbye, ");
        }
        take_word();
        if (door.call_ended) break;
        // An empty word between two separators ("1;;3") is no answer: the next one follows.
        if (door.input_word.empty() && !door.input_line.empty()) continue;
        if (door.input_word.empty() || door.input_word == "G") break;
        // "/" is what an EXEC- entry of the translation file leaves once its command has run.
        if (door.input_word == "/") continue;
        const int n = line_input_state.input_word_value;
        if (n >= 1 && n <= count && door.input_word.view().find_first_not_of("0123456789") == std::string_view::npos) {
            show_bulletin(n);
        } else {
            // The answer is the caller's: shown back as it was typed, never expanded.
            emit_text("$RED$No such bulletin: ");
            emit_unexpanded_line(door.input_word.view());
            list_due = false;
        }
    }
    if (!door.call_ended) emit_line("$GREEN$Goodbye, $FIRST$. Returning you to the BBS.");
    emit_default_colour();
    door_close(false);
}
