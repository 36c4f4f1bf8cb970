// Alt-I: the question for the key file's name and the start and stop of reading it.
#include "kit/console/line_input.h"
#include "kit/sysop/input_file.h"

#include "kit/console/console_io.h"
#include "kit/console/paging.h"
#include "kit/files/file_access.h"
#include "kit/state/door_state.h"

void ask_input_file() {
    if (console_io.input_from_file) {
        stop_key_file();
        return;
    }
    emit_newline();
    // The file's keys act as the sysop's: only the sysop may name it.
    show_sysop_prompt("Input from what file:", "(Enter)=none? ");
    if (door.input_line.empty()) return;
    if (file_exists(door.input_line.view())) start_key_file(door.input_line.view());
    clear_answer_line();
}
