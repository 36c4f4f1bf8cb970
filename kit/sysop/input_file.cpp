// Alt-I: the question for the key file's name and the start and stop of reading it.
#include "kit/sysop/input_file.h"

#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/console/paging.h"
#include "kit/files/file_access.h"

void ask_input_file() {
    if (console_io.input_from_file) {
        stop_key_file();
        return;
    }
    emit_newline();
    // The file's keys act as the sysop's: only the sysop may name it.
    show_sysop_prompt("Input from what file:", "(Enter)=none? ");
    const ShortString<255> name = take_answer_line();
    if (!name.empty() && file_exists(name.view())) start_key_file(name.view());
}
