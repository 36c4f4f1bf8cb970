// Flagging and unflagging file names, and showing the list.
#include "kit/console/file_flags.h"

#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/state/door_state.h"
#include "kit/util/texts.h"

// Keeps the flagged names as one blank-separated string that lasts between calls. Both flagging
// and unflagging work on the stacked answer line and ask for one only when it is empty. Flagging
// hands over to unflagging when the first word is U, and unflagging ends by showing what is left.
FileFlagState file_flags = {};

namespace {

constexpr int SEMICOLONS_REPLACED = 10;

void trim_trailing_blanks(ShortString<255>& s) {
    int end = s.length();
    while (end > 0 && s.at(end) == ' ') --end;
    s.set_length(end);
}

}  // namespace

void show_flags() {
    if (!file_flags.flagged_files.empty()) {
        emit_text("Flagged files: ");
        emit_unexpanded_line(file_flags.flagged_files.view());
    } else {
        emit_line("No flags present.");
    }
}

void flag_files() {
    if (door.input_line.empty()) {
        show_flags();
        prompt_line_none("Filename(s) to flag:", "(U)nflag, ");
    }
    upper_case_answer_line();
    take_word();
    if (door.input_word.empty()) return;
    if (door.input_word == "U") {
        // The U is already off the answer line, so names stacked after it are used without another
        // question.
        unflag_files();
    } else {
        ShortString<255>& list = file_flags.flagged_files;
        if (!list.empty()) list += " ";
        // The first word was taken off only to test for U; it must go back before the whole answer
        // is appended.
        put_back_word();
        list += door.input_line;
        for (int i = 0; i < SEMICOLONS_REPLACED; ++i) {
            const int at = list.find(";");
            if (at == 0) break;
            list[at] = ' ';
        }
        trim_trailing_blanks(list);
        if (list.length() == list.capacity())
            emit_line("WARNING:  Too many files flagged!  Please download before flagging any more.");
    }
    clear_answer_line();
}

void unflag_files() {
    if (door.input_line.empty()) prompt_line_none("Filename(s) to UNflag:", "(*)all, ");
    ShortString<255>& list = file_flags.flagged_files;
    if (door.input_line == "*") {
        list.clear();
    } else {
        // The first entry equal to the answer goes, with one blank beside it.
        int start = 1;
        bool found = false;
        while (start <= list.length()) {
            int end = start;
            while (end <= list.length() && list.at(end) != ' ') ++end;
            // The whole answer is compared with one entry, so two names given together match
            // nothing.
            if (list.view().substr(start - 1, end - start) == door.input_line.view()) {
                if (end <= list.length()) {
                    // With "A.ZIP B.ZIP C.ZIP", removing B.ZIP has start 7 and end 12 and erases
                    // six characters, leaving "A.ZIP C.ZIP". The last entry has no blank after it,
                    // so the one before it goes instead.
                    list.erase(start, end - start + 1);   // the blank after it
                } else {
                    list.erase(start > 1 ? start - 1 : start, end - start + (start > 1 ? 1 : 0));
                }
                found = true;
                break;
            }
            start = end + 1;
        }
        if (!found) {
            emit_text("No such flag: ");
            emit_unexpanded_line(door.input_line.view());
        }
    }
    show_flags();
}
