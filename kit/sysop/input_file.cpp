// Alt-I: the question for the key file's name and the start and stop of reading it.
#include "kit/sysop/input_file.h"

#include "kit/console/console_io.h"
#include "kit/console/paging.h"
#include "kit/files/file_access.h"
#include "kit/state/door_state.h"
#include "kit/util/control_chars.h"
#include "kit/util/short_string.h"
#include "kit/util/texts.h"

namespace {

constexpr int FILE_NAME_LENGTH = 64;   // a text stream keeps this much of a name

// Shows the question in the prompt colours and reads the answer, upper case, with
// backspace and ESC (which wipes it); the prompt line is erased afterwards. A dropped
// line answers nothing.
ShortString<FILE_NAME_LENGTH> ask_file_name() {
    emit_text("$YELLOW$Input from what file: $GREEN$(Enter)=none? ");
    ShortString<FILE_NAME_LENGTH> answer;
    for (;;) {
        uint8_t key = await_key();
        if (key == CR) break;
        if (key == NO_CHAR || door.call_ended) {
            answer.clear();
            break;
        }
        if (key == BS || key == DEL || key == ESC) {
            int take = key == ESC ? answer.length() : (answer.empty() ? 0 : 1);
            for (int i = 0; i < take; ++i) emit_raw("\b \b");
            answer.set_length(answer.length() - take);
        } else if (key >= ' ' && key != KEY_NONE && answer.length() < FILE_NAME_LENGTH) {
            answer += static_cast<char>(key);
            emit_char(static_cast<char>(key));
        }
    }
    upper_case(answer);
    clear_line(static_cast<uint8_t>(answer.length()));
    start_page();
    return answer;
}

}  // namespace

void ask_input_file() {
    if (console_io.input_from_file) {
        stop_key_file();
        return;
    }
    emit_newline();
    ShortString<FILE_NAME_LENGTH> name = ask_file_name();
    if (name.empty()) return;
    if (file_exists(name.view())) start_key_file(name.view());
}
