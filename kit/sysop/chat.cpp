// The sysop chat: one loop over await_key, echoing to both screens.
#include "kit/sysop/chat.h"

#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/console/log_lines.h"
#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"
#include "kit/sysop/node_status.h"
#include "kit/util/control_chars.h"

namespace {

constexpr char CHAT_TIME_CATEGORY = '7';   // chat time is charged to this category
constexpr uint8_t WRAP_AFTER_SPACE = 68;   // a word begun past this column starts a new line
constexpr uint8_t WRAP_ALWAYS = 78;        // past this column every character starts a new line

// One key of the chat, as both screens show it. The local screen's column is the measure
// of the line: every character goes to both screens, so it follows the caller's.
void show_chat_key(uint8_t key, uint8_t previous) {
    uint8_t column = local_where_x();
    switch (key) {
    case LF:
    case CTRL_Z:
    case ESC:
    case CTRL_K:    // output was cancelled (a chat request, the node list): nothing to show
    case KEY_NONE:
    case NO_CHAR:   // the call is over; the loop ends on it
        return;
    case ' ':
        if (column > WRAP_ALWAYS) emit_newline();
        else emit_space();
        return;
    case BS:
    case DEL:
        // At column 1 there is nothing to take back, and nothing is sent.
        if (column > 1) emit_unexpanded("\b \b");
        return;
    case CR:
        emit_newline();
        return;
    default:
        if ((previous == ' ' && column > WRAP_AFTER_SPACE) || column > WRAP_ALWAYS) emit_newline();
        emit_char(static_cast<char>(key));
        return;
    }
}

}  // namespace

void sysop_chat() {
    if (console_io.chat_active) return;   // no chat inside a chat
    set_node_status('C');
    console_io.chat_active = true;
    // The sysop must see the chat.
    set_field_flag(pcbsys, pcbsys_fields::display, true);
    emit_newline();
    emit_newline();
    local_console_write("Press (ESC) to exit chat mode.  ");
    log_message("Sysop CHAT active at @SYSTIME@", true);
    show_file("KESCHAT");

    // The key waits put back the category they found, which is the chat's own from the
    // second on; the chat puts back the one it found, also when it began during output.
    char category = console_events.charged_category();
    uint8_t key = '?';
    for (;;) {
        start_page();   // chat output never stops for More:
        console_events.charge_category(CHAT_TIME_CATEGORY);
        uint8_t previous = key;
        key = await_key();
        bool from_caller = console_io.key_from_remote;
        emit_text(from_caller ? "$WHITE$" : "$GREEN$");
        show_chat_key(key, previous);
        if ((key == ESC && !from_caller) || key == NO_CHAR) break;
    }
    emit_newline();
    log_message("Sysop CHAT ended at @SYSTIME@", true);
    emit_newline();
    console_io.chat_active = false;
    console_events.charge_category(category);
}
