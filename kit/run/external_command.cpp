// External commands through the command processor, and the result file afterwards.
#include "kit/run/external_command.h"

#include <cstring>

#include "kit/console/console_io.h"
#include "kit/console/log_lines.h"
#include "kit/console/macros.h"
#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/errors/debug_file.h"
#include "kit/files/file_access.h"
#include "kit/platform/program_context.h"
#include "kit/run/door_files.h"
#include "kit/run/door_run.h"
#include "kit/run/drop_file.h"
#include "kit/serial/port.h"
#include "kit/state/caller.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"
#include "kit/sysop/status_line.h"
#include "kit/util/texts.h"

ExternalCommandState external_command = {0};

namespace {

constexpr int COLOUR_CODE_LENGTH = 4;   // "@X" and two hexadecimal digits

// How a macro name found in a command is treated.
enum class CommandMacro : uint8_t {
    caller_value,   // a value the caller controls: taken straight from the records, never scanned again
    door_value,     // a value of the door or the BBS: expanded as any text would be
    dropped,        // a colour or an action: means nothing in a command line
    kept,           // left as written ($DISP-, $IFMEMBER-)
};

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

CommandMacro kind_of(std::string_view name) {
    if (is_one_of(name, {"$FIRST$", "@FIRST@", "$NAME$", "@USER@", "@CITY@", "@DATAPHONE@", "@HOMEPHONE@", "$2$",
                         "$3$", "$4$"}))
        return CommandMacro::caller_value;
    if (is_one_of(name, {"$RED$", "$GREEN$", "$YELLOW$", "$BLUE$", "$MAGENTA$", "$CYAN$", "$WHITE$", "$GRAY$",
                         "$DEFAULT$", "@CLS@", "$CLREOL$", "$NONSTOP$", "@MORE@", "@WAIT@", "@BEEP@", "@X"}))
        return CommandMacro::dropped;
    if (is_one_of(name, {"$DISP-", "$IFMEMBER-"})) return CommandMacro::kept;
    return CommandMacro::door_value;
}

ShortString<128> trimmed_field(RecordField f) {
    ShortString<128> v = field_text(user_record, f);
    trim_right(v);
    return v;
}

ShortString<128> caller_value(std::string_view name) {
    const MessageParams& mp = door.message_params;
    if (name == "$FIRST$" || name == "@FIRST@") return caller.user_first_name;
    if (name == "$NAME$" || name == "@USER@") return caller.user_full_name;
    if (name == "@CITY@") return trimmed_field(user_fields::city);
    if (name == "@DATAPHONE@") return trimmed_field(user_fields::business_phone);
    if (name == "@HOMEPHONE@") return trimmed_field(user_fields::home_phone);
    if (name == "$2$") return mp.param2;
    if (name == "$3$") return mp.param3;
    return mp.param4;
}

// The macro name that starts at text[k], empty when none does.
std::string_view macro_at(std::string_view text, size_t k) {
    for (std::string_view name : macro_table)
        if (text.compare(k, name.size(), name) == 0) return name;
    return {};
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The forms a command is expanded into (see expand_command).
struct CommandForms {
    ShortString<255>* dos;   // as the sysop sees it
    ShortString<255>* shown; // the same for the warning lines, whose texts are expanded again
    HostCommand* host;       // the command processor's line
};

// Text the caller controls in the shown form: a "$" or "@" in it would start a macro
// (@WAIT@, @CLS@ ...) when the warning line is shown and logged.
void append_caller_text(const CommandForms& f, std::string_view text) {
    *f.dos += text;
    for (char c : text) *f.shown += c == '$' || c == '@' ? '?' : c;
}

void append_door_text(const CommandForms& f, std::string_view text) {
    *f.dos += text;
    *f.shown += text;
}

// Appends the sysop's text with its macros expanded to every form.
void expand_into(std::string_view text, const CommandForms& f) {
    size_t plain_from = 0;
    auto flush_plain = [&](size_t to) {
        const std::string_view plain = text.substr(plain_from, to - plain_from);
        append_door_text(f, plain);
        host_command_append_syntax(f.host, plain);
    };
    size_t k = 0;
    while (k < text.size()) {
        const char c = text[k];
        const std::string_view name = c == '$' || c == '@' ? macro_at(text, k) : std::string_view();
        if (name.empty() || kind_of(name) == CommandMacro::kept) {
            k += name.empty() ? 1 : name.size();
            continue;
        }
        flush_plain(k);
        ShortString<255> value;
        switch (kind_of(name)) {
            case CommandMacro::caller_value: value = caller_value(name); break;
            case CommandMacro::door_value:
                value = name;
                expand_macros(value);
                break;
            default: break;
        }
        if (value.length() > MACRO_VALUE_MAX) value.set_length(MACRO_VALUE_MAX);
        if (kind_of(name) == CommandMacro::caller_value) append_caller_text(f, value.view());
        else append_door_text(f, value.view());
        host_command_append_words(f.host, value.view());
        k += name == "@X" ? std::min(text.size() - k, static_cast<size_t>(COLOUR_CODE_LENGTH)) : name.size();
        plain_from = k;
    }
    flush_plain(text.size());
}

bool exec_save_on() {
    const char* v = program_env("EXECSAVE");
    return v != nullptr && std::strcmp(v, "ON") == 0;
}

void run_expanded(std::string_view command, std::string_view caller_words) {
    port_drain();
    ShortString<255> dos_form;
    ShortString<255> shown_form;
    HostCommand host;
    expand_command(command, caller_words, &dos_form, &host, &shown_form);
    if (debug_file_is_open()) {
        ShortString<255> line = "COMMAND: ";
        line += dos_form;
        emit_unexpanded_line(line.view());
    }
    ShortString<255> checked = COMMAND_PREFIX;
    checked += shown_form;
    // A line that did not fit the DOS form was cut: it is at the limit in any case.
    if (COMMAND_PREFIX.size() + dos_form.length() >= 255 || host.overflow) checked.set_length(255);
    warn_command_line(&checked);
    if (checked.empty()) return;
    const bool exec_save = exec_save_on();
    if (exec_save) {
        save_user();
        save_pcbsys();
    }
    port_close();
    uint16_t error = 0;
    external_command.last_status = run_host_command(&host, &error);   // a command that cannot start changes nothing
    port_open();
    if (exec_save) {
        check_caller();
        load_user();
    }
    if (debug_file_is_open()) emit_unexpanded_line("[BACK FROM SHELL]");
    start_page();
    read_door_cmd();
    draw_status_line(0);
    show_result_file();
}

}  // namespace

void warn_command_line(ShortString<255>* command) {
    if (command->length() < COMMAND_LINE_LIMIT) return;
    log_message("WARNING: COMMAND LINE TOO LONG!", true);
    log_message(command->view(), true);
    log_message("PLEASE RE-CONFIGURE TO USE SHORTER DIRECTORY NAMES.", true);
    command->clear();
}

void expand_command(std::string_view command, std::string_view caller_words, ShortString<255>* dos_form,
                    HostCommand* host, ShortString<255>* shown_form) {
    ShortString<255> unused;
    const CommandForms f{dos_form, shown_form ? shown_form : &unused, host};
    dos_form->clear();
    f.shown->clear();
    host_command_clear(host);
    size_t start = 0;
    while (start < command.size() && blank(command[start])) ++start;
    size_t end = start;
    while (end < command.size() && !blank(command[end])) ++end;
    const std::string_view first = command.substr(start, end - start);
    if (host_command_append_program(host, first)) {
        append_door_text(f, first);
        expand_into(command.substr(end), f);
    } else {
        expand_into(command, f);
    }
    if (!caller_words.empty()) {
        append_door_text(f, " ");
        append_caller_text(f, caller_words);
        host_command_append_syntax(host, " ");
        host_command_append_words(host, caller_words);
    }
}

void run_command(std::string_view command) { run_expanded(command, {}); }

void run_command_with_words(std::string_view command, std::string_view caller_words) {
    run_expanded(command, caller_words);
}

void show_result_file() {
    const ShortString<64> name = door_files.door_res_file;
    if (!file_exists(name.view())) return;
    beep();
    display_file(name.view(), DISPLAY_RESULT);
    file_delete(name.view());
    emit_newline();
}
