// The line reader and the PCBOARD.DAT reader.
#include "kit/run/pcboard_dat.h"

#include <climits>

#include "kit/console/colours.h"
#include "kit/console/local_screen.h"
#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/platform/runtime.h"
#include "kit/run/caller_log.h"
#include "kit/run/door_run.h"
#include "kit/serial/port.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/numbers.h"
#include "kit/util/paths.h"
#include "kit/util/texts.h"

ReadbasState readbas = {{}, nullptr, {}, false, false, false, '#'};

namespace {

constexpr int LAST_LINE_OLD = 150;   // files of versions before 15.5 end here
constexpr int LAST_LINE_NEW = 183;
constexpr int LAST_USED_LINE = 119;   // the last line whose value the door takes

// The first line of PCBOARD.DAT found missing while it is read, 0 while none is:
// written by note_line only.
int first_missing_line = 0;

bool data_ended() {
    return !readbas.readbas_open || readbas.at_ctrl_z || text_eof(&readbas.readbas_file);
}

// Line `number` is about to be read: when the file's data has ended before it, it is missing.
void note_line(int number) {
    if (first_missing_line == 0 && number <= LAST_USED_LINE && data_ended()) first_missing_line = number;
}

// The next character of the file; false at the end of the data.
bool next_char(char* c) {
    if (!readbas.readbas_open || readbas.at_ctrl_z || text_eof(&readbas.readbas_file)) return false;
    return text_read_char(&readbas.readbas_file, c);
}

// A decimal number as the classic runtime's Val reads it: leading blanks, an optional sign,
// digits and nothing else. False for anything that is not such a number or does not fit
// in 32 bits.
bool clean_number(std::string_view text, int64_t* value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    *value = negative ? -v : v;
    return *value >= INT32_MIN && *value <= INT32_MAX;
}


// Line 52: "COM2" gives 2, "NONE" gives 0; the fourth character decides.
int16_t port_from_text(const ShortString<255>& text) {
    char c = text.at(4);
    if (c == 'E') return 0;
    return (c >= '0' && c <= '9') ? static_cast<int16_t>(c - '0') : 0;
}

// Line 41: the nodes' file of the BBS ends in .DAT; the door keeps its own, ending in .XXX.
void rename_node_file() {
    ShortString<255> name = heap_view(pcb_config.node_status_file);
    int dot = name.find(".DAT");
    if (dot == 0) return;
    name[dot + 1] = 'X';
    name[dot + 2] = 'X';
    name[dot + 3] = 'X';
    savestr(&pcb_config.node_status_file, name.view());
}

// Lines 110 and 111: the default colour and its intensity, sent to the local screen too.
void read_default_colour() {
    ShortString<255> colour = read_line(11);
    note_line(111);
    ShortString<255> intensity = read_line(5);
    if (intensity == "1") intensity = "0;1";
    ShortString<255> attributes = intensity;
    attributes += ";";
    attributes += colour;
    pcb_config.default_attributes = attributes.view();
    set_default_colour_text(pcb_config.default_attributes.view());
    ShortString<20> sequence = "\x1B[";
    sequence += pcb_config.default_attributes;
    sequence += "m";
    local_console_write(sequence.view());
}

// Reads line `number` of PCBOARD.DAT into its field, or consumes it.
void read_numbered_line(int number) {
    PcbConfig& c = pcb_config;
    switch (number) {
        case 2: read_heap_line(&c.sysop_name); break;
        case 5: c.local_graphics = read_bool_line(); break;
        case 29: read_heap_line(&c.users_file); break;
        case 30: read_heap_line(&c.caller_log_file); break;
        case 33: read_heap_line(&c.file_security_list); break;
        case 41: read_heap_line(&c.node_status_file); rename_node_file(); break;
        case 47: read_heap_line(&c.logoff_display_file); break;
        case 52: c.port_number = port_from_text(read_line(256)); break;
        case 56: read_heap_line(&c.modem_off_hook_command); break;
        case 57: c.cts_ignored = read_bool_line(); break;
        case 61: c.off_hook_on_exit = read_bool_line(); break;
        case 71: c.keep_high_ascii_input = read_bool_line(); break;
        case 78: c.exit_to_dos_after_call = read_bool_line(); break;
        case 81: c.subscription_mode = read_bool_line(); break;
        case 82: c.allow_esc_in_input = read_bool_line(); break;
        case 89: c.keyboard_timeout_minutes = read_int_line(); break;
        case 90: c.network_mode = read_bool_line(); break;
        case 91: read_heap_line(&c.node_number); break;
        case 93: c.node_update_seconds = read_int_line(); break;
        case 94: read_heap_line(&c.board_name); break;
        case 96: c.archive_extension = read_line(5).view(); break;
        case 110: read_default_colour(); break;   // consumes 111 as well
        case 112: c.event_active = read_bool_line(); break;
        case 113: c.event_time = read_config_line(8).view(); break;
        case 114: c.event_buffer_minutes = read_int_line(); break;
        case 116: c.event_soft = read_bool_line(); break;
        case 119: c.printer_port = read_int_line(); break;
        default:
            if (number >= 97 && number <= 106) read_heap_line(&c.function_key_macros[number - 96]);
            else skip_line();
            break;
    }
}

}  // namespace

void openfile(std::string_view name) {
    if (readbas.readbas_open) {
        ShortString<255> warning = "?READBAS: openfile ";
        warning += name;
        warning += " during ";
        warning += readbas.readbas_name;
        warning += "!";
        log_message(warning.view(), true);
        readbas_close();
    }
    readbas.readbas_ok = false;
    if (name.empty()) return;
    readbas.readbas_name = name;
    assign_text(&readbas.readbas_file, name);
    readbas.readbas_ok = text_reset(&readbas.readbas_file) == 0;
    if (!readbas.readbas_ok) return;
    dos_getmem(&readbas.readbas_buffer, READBAS_BUFFER_SIZE);
    text_set_buffer(&readbas.readbas_file, readbas.readbas_buffer, READBAS_BUFFER_SIZE);
    readbas.readbas_open = true;
    readbas.at_ctrl_z = false;
}

bool readbas_eof() {
    return !readbas.readbas_open || readbas.at_ctrl_z || text_eof(&readbas.readbas_file);
}

void readbas_close() {
    if (!readbas.readbas_open) return;
    text_close(&readbas.readbas_file);
    text_set_buffer(&readbas.readbas_file, nullptr, 0);
    free_dos_block(&readbas.readbas_buffer);
    readbas.readbas_open = false;
}

ShortString<255> read_line(int max) {
    ShortString<255> line;
    char c;
    bool got = next_char(&c);
    while (got && c != '\n' && c != CTRL_Z) {
        if (c != '\r') {
            if (line.length() == 255) {
                // A 256th character is consumed and lost; the rest of the line comes
                // back as the next line.
                break;
            }
            line.append(c);
        }
        got = next_char(&c);
    }
    if (got && c == CTRL_Z) readbas.at_ctrl_z = true;
    if (!got || c == CTRL_Z) {
        if (line.empty()) return ShortString<255>("\x1A");
    }
    int keep = max - 1 < 0 ? 0 : max - 1;
    if (line.length() > keep) line.set_length(keep);
    return line;
}

ShortString<255> read_config_line(int max) {
    ShortString<255> line = read_line(max);
    if (line == "\x1A") return line;
    trim_left(line);
    int comment = char_pos(readbas.comment_char, line);
    if (comment > 0) {
        line.set_length(comment - 1);
        trim_right(line);
    }
    return line;
}

ShortString<255> read_field(int max) {
    ShortString<255> field;
    char c;
    // Blanks before the field; a comment skips to the next line.
    for (;;) {
        if (!next_char(&c)) return ShortString<255>("\x1A");
        if (c == CTRL_Z) {
            readbas.at_ctrl_z = true;
            return ShortString<255>("\x1A");
        }
        if (c == ' ') continue;
        if (c == readbas.comment_char) {
            while (next_char(&c) && c != '\n') {
            }
            continue;
        }
        break;
    }
    for (;;) {
        if (c == ',') break;
        if (c == '\r') {
            char lf;
            next_char(&lf);
            break;
        }
        // A line that ends in LF alone (a list written on the host) ends the field too.
        if (c == '\n') break;
        if (c == CTRL_Z) {
            readbas.at_ctrl_z = true;
            if (field.empty()) return ShortString<255>("\x1A");
            break;
        }
        if (field.length() < max) field.append(c);
        else field[field.length()] = c;
        if (!next_char(&c)) break;
    }
    return field;
}

ShortString<255> read_dir_field() {
    ShortString<255> field = read_field(65);
    upper_case(field);
    if (field.length() > 0 && field.at(field.length()) == '\\') field.set_length(field.length() - 1);
    return field;
}

uint16_t read_int_field() {
    return digits_value_word(read_field(10));
}

int16_t read_int_line() {
    int64_t value = 0;
    if (!clean_number(read_line(10).view(), &value)) return 0;
    if (value < INT16_MIN || value > INT16_MAX) runtime_range_error();
    return static_cast<int16_t>(value);
}

int32_t read_long_line() {
    int64_t value = 0;
    if (!clean_number(read_line(10).view(), &value)) return 0;
    return static_cast<int32_t>(value);
}

bool read_bool_line() {
    ShortString<255> line = read_line(256);
    return line.at(1) == '-' || line.at(1) == 'Y';
}

void read_heap_line(HeapString* target) { savestr(target, read_line(255).view()); }

void skip_line() { read_config_line(255); }

void skip_lines(int n) {
    for (int i = 0; i < n; ++i) skip_line();
}

void read_pcboard_dat() {
    ShortString<50> name = join_path(door_run.pcb_dir, "PCBOARD.DAT");
    openfile(name.view());
    if (!readbas.readbas_ok) fatal_open_error(108);
    first_missing_line = 0;
    note_line(1);
    ShortString<255> version = read_config_line(256);
    if (version.at(21) != '1' || version.at(22) != '4')
        local_console_write("Warning: not tested with this version of PCBoard!\r\n");
    int last = version.at(24) >= '5' ? LAST_LINE_NEW : LAST_LINE_OLD;
    for (int number = 2; number <= last; ++number) {
        note_line(number);
        read_numbered_line(number);
        if (number == 110) ++number;   // line 111 was read with the colour
        if (number == 108) pcb_config.highest_conference = 0;
    }
    readbas_close();
    // A file cut short reads its missing lines as empty values: the COM port line lost
    // would make a remote caller local, the USERS line lost an open of no name.
    if (first_missing_line != 0) {
        set_message_param3(shown_file_name(name.view()));
        ShortString<128> message = "Damaged PCBOARD.DAT $3$: it ends before line ";
        message += int_text(first_missing_line);
        message += " (the door reads lines 1 to ";
        message += int_text(LAST_USED_LINE);
        message += ")";
        fatal_error(message.view());
    }
    // Only a named caller log is the node's own: appending the node number to no
    // name would make a log called "7" in the door's directory.
    if (pcb_config.network_mode && !heap_view(pcb_config.caller_log_file).empty()) {
        ShortString<255> log = heap_view(pcb_config.caller_log_file);
        log += heap_view(pcb_config.node_number);
        savestr(&pcb_config.caller_log_file, log.view());
    }
    if (field_byte(pcbsys, pcbsys_fields::graphics) == '7') set_seven_bit_line(true);
}
