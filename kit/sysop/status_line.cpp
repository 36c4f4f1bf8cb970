// The sysop's status line: its four views, drawn with four small writers straight
// on the local screen.
#include "kit/sysop/status_line.h"

#include "kit/console/console_events.h"
#include "kit/console/local_screen.h"
#include "kit/errors/debug_file.h"
#include "kit/platform/attach_point.h"
#include "kit/serial/port.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/dates.h"
#include "kit/util/door_clock.h"
#include "kit/util/numbers.h"

StatusLineState status_line = [] {
    StatusLineState s{};
    s.ruler = "      m.........1.........2.........3.........4.........5.........6.........";
    return s;
}();

namespace {

constexpr int AREA_CELLS = 70;           // conferences shown by one page of the areas view
// The status rows are never written in column 80: the PC console wraps as soon as it is
// written, and on the screen's last row that scrolls everything up.
constexpr uint8_t LAST_WRITTEN_COLUMN = 79;

StatusLineState& sl = status_line;

// ---- the four writers: a string, one character, one space, go to a column ----

// Writes text at the cursor in the current colour. Every byte is drawn as its glyph; the
// PC console's four control characters (bell, backspace, CR, LF) in a field of a damaged
// record become blanks, so the rows keep their layout. Text that would reach column 80
// is dropped.
void put(std::string_view text) {
    char chunk[LOCAL_COLUMNS];
    size_t n = 0;
    uint8_t x = local_where_x();
    for (char c : text) {
        if (x + n > LAST_WRITTEN_COLUMN) break;
        chunk[n++] = (c == '\a' || c == '\b' || c == '\r' || c == '\n') ? ' ' : c;
    }
    if (n > 0) local_plain_write(std::string_view(chunk, n));
}

void put_char(char c) { put(std::string_view(&c, 1)); }

void put_space() { put_char(' '); }

// Moves back to column c on the same row when the cursor is right of it; otherwise
// writes blanks up to it.
void go_to_column(uint8_t c) {
    uint8_t x = local_where_x();
    if (x > c) {
        local_goto(c, local_where_y());
        return;
    }
    if (c > LAST_WRITTEN_COLUMN + 1) c = LAST_WRITTEN_COLUMN + 1;
    static const char blanks[LOCAL_COLUMNS + 1] =
        "                                                                                ";
    if (x < c) put(std::string_view(blanks, c - x));
}

void line_end() { local_plain_write("\r\n"); }

template <int N>
void put(const ShortString<N>& text) { put(text.view()); }

// ---- the pieces ----

// Modes 0, 2 and 3 begin with the node on a network, in plain colour; otherwise a blank.
void node_prefix() {
    if (pcb_config.network_mode) {
        local_attr_bright();
        put(heap_view(pcb_config.node_number));
        put_space();
        local_attr_inverse();
    } else {
        put_space();
    }
}

std::string_view user_text(RecordField f) { return field_text(user_record, f); }

void normal_view() {
    node_prefix();
    put("(");
    put(caller.connect_speed_text);
    if (field_flag_on(pcbsys, pcbsys_fields::error_corrected)) put("E");
    put(") ");
    put(caller.user_full_name);
    put(" - ");
    put(user_text(user_fields::city));
    go_to_column(static_cast<uint8_t>(67 - door.program_name.length()));
    put(door.program_name);
    put_space();
    put(field_text(pcbsys, pcbsys_fields::logon_time));
    local_attr_inverse_blink();
    put(field_text(pcbsys, pcbsys_fields::sysop_flag));
    local_attr_inverse();
    put(time_text());
    put_space();
    line_end();

    if (caller.security_level > 0) {
        put(" (");
        put(date_mmddyy(ShortString<8>(user_text(user_fields::last_date_on))));
        put(")  #On=");
        put(word_text(field_word(user_record, user_fields::times_on)));
        put("  Sec");
        put(word_text(caller.current_conference));
        put("=");
        put(word_text(caller.security_level));
        put("  Up=");
        put(word_text(field_word(user_record, user_fields::uploads)));
        put("/");
        put(kbytes_text(user_record.bytes + user_fields::total_uploaded.offset));
        put("  Dn=");
        put(word_text(field_word(user_record, user_fields::downloads)));
        put("/");
        put(kbytes_text(user_record.bytes + user_fields::total_downloaded.offset));
    }
    put("  (");
    if (field_flag_on(pcbsys, pcbsys_fields::printer)) put("P");
    if (field_flag_on(pcbsys, pcbsys_fields::page_bell)) put("B");
    if (field_flag_on(pcbsys, pcbsys_fields::caller_alarm)) put("A");
    put(")");
    if (local_screen.printer_on) put("P");
    if (debug_file_is_open()) put("F");
    go_to_column(66);
    put_char(console_events.charged_category());
    put(" (Home)=Help ");
}

void help_view() {
    put("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   ");
    put("\x18\x19");
    put("=+/-5min  v");
    put(door.kit_short_version);
    go_to_column(79);
    line_end();
    // An attached sysop's terminal detaches on F6, which no sysop key uses: shown in the gap.
    put("  F2=Lkout F3=Print F4=Page F5=DOS");
    put(attach_point_attached() ? " F6=Detach " : "           ");
    put("F7=Alarm F8=Dump F9=Disp F10=Chat ");
}

void caller_view() {
    node_prefix();
    put_space();
    put(user_text(user_fields::business_phone));
    put(" /  ");
    put(user_text(user_fields::home_phone));
    put("  E/D: ");
    put(user_text(user_fields::expiry_date));
    // The password itself is never shown: a mask of its full width.
    put("  P/W: ************");
    go_to_column(79);
    line_end();
    put("  C1: ");
    put(user_text(user_fields::comment1));
    put("   C2: ");
    put(user_text(user_fields::comment2));
    go_to_column(79);
}

// The door's per-conference flag table is never loaded, so no conference is marked.
bool conference_marked(int) { return false; }
bool conference_flagged(int) { return false; }

void areas_view(uint8_t previous_mode) {
    int16_t highest = pcb_config.highest_conference;
    if (previous_mode == STATUS_AREAS && sl.areas_offset + AREA_CELLS < highest)
        sl.areas_offset = static_cast<int16_t>(sl.areas_offset + AREA_CELLS);
    else
        sl.areas_offset = 0;

    sl.ruler[6] = ' ';
    for (int i = 0; i < AREA_CELLS; ++i) {
        int n = sl.areas_offset + i;
        char cell;
        if (n == 0) {
            cell = 'm';   // the main board
        } else if (n > highest) {
            cell = ' ';
        } else if (n % 10 == 0) {
            cell = static_cast<char>('0' + n / 10 % 10);
            // Hundreds go in the cell before, so conference 100 shows "10" across two cells.
            if (n >= 100) sl.ruler[i + 6] = static_cast<char>('0' + n / 100 % 10);
        } else {
            cell = '.';
        }
        sl.ruler[i + 7] = cell;
    }
    node_prefix();
    put(sl.ruler);
    go_to_column(79);
    line_end();

    put(" areas: ");
    for (int i = 0; i < AREA_CELLS; ++i) {
        int n = sl.areas_offset + i;
        if (n > highest || !conference_marked(n)) {
            put_space();
            continue;
        }
        if (conference_flagged(n)) local_attr_inverse_blink();
        put_char(static_cast<char>('0' + i % 10));
        local_attr_inverse();
    }
    go_to_column(79);
}

}  // namespace

void open_status_line() {
    sl.open = true;
    if (local_where_y() > LOCAL_CALLER_ROWS) local_plain_write("\r\n\r\n");
    local_window_rows(LOCAL_CALLER_ROWS);
    local_goto(1, LOCAL_CALLER_ROWS);
    draw_status_line(STATUS_NORMAL);
}

void draw_status_line(uint8_t mode) {
    if (!sl.open) return;
    sl.view_held = false;
    uint8_t attribute = local_attribute();
    check_carrier();
    // A screen of fewer rows has no room for the status line.
    if (local_screen.local_rows < STATUS_ROW_2) return;
    uint8_t x = local_where_x();
    uint8_t y = local_where_y();
    if (y > LOCAL_CALLER_ROWS) y = LOCAL_CALLER_ROWS;

    local_window_rows(STATUS_ROW_2);
    local_goto(1, STATUS_ROW_1);
    local_attr_inverse();
    bool blank = !field_flag_on(pcbsys, pcbsys_fields::display);
    if (blank) {
        // The display switch is off: the sysop's screen stays blank until it is on again.
        local_attr_bright();
        local_clear();
        x = 1;
        y = 1;
    } else {
        switch (mode) {
        case STATUS_HELP: help_view(); break;
        case STATUS_AREAS: areas_view(sl.last_mode); break;
        case STATUS_CALLER: caller_view(); break;
        default: normal_view(); break;
        }
    }
    local_window_rows(LOCAL_CALLER_ROWS);
    local_goto(x, y);
    if (blank) hide_local_cursor();
    sl.last_mode = mode;
    set_local_attribute(attribute);
}

void show_status_note(std::string_view text) {
    if (!sl.open || local_screen.local_rows < STATUS_ROW_2 || !field_flag_on(pcbsys, pcbsys_fields::display)) {
        local_plain_write("\r\n");
        local_plain_write(text);
        local_plain_write("\r\n");
        return;
    }
    const uint8_t attribute = local_attribute();
    const uint8_t x = local_where_x();
    uint8_t y = local_where_y();
    if (y > LOCAL_CALLER_ROWS) y = LOCAL_CALLER_ROWS;
    local_window_rows(STATUS_ROW_2);
    local_goto(1, STATUS_ROW_2);
    local_attr_inverse();
    put_space();
    put(text);
    go_to_column(LAST_WRITTEN_COLUMN + 1);
    local_window_rows(LOCAL_CALLER_ROWS);
    local_goto(x, y);
    set_local_attribute(attribute);
}

void show_sysop_view(uint8_t mode) {
    draw_status_line(mode);
    if (!sl.open || mode == STATUS_NORMAL) return;
    sl.view_held = true;
    sl.view_chosen_ms = now_ms();
}

int64_t held_view_ends() {
    if (!sl.view_held) return -1;
    const uint32_t now = now_ms();
    if (now < sl.view_chosen_ms) return now;   // midnight passed: its time is up
    return static_cast<int64_t>(sl.view_chosen_ms) + STATUS_VIEW_HOLD_MS;
}

void close_status_line() {
    sl.open = false;
    if (local_screen.local_rows < STATUS_ROW_2) return;
    local_window_rows(STATUS_ROW_2);
    local_goto(1, STATUS_ROW_2);
    local_clear_eol();
    local_goto(1, STATUS_ROW_1);
    local_clear_eol();
    local_goto(1, LOCAL_CALLER_ROWS);
}

void status_line_register_events() {
    console_events_register({.status_line_due = draw_status_line, .status_view_ends = held_view_ends});
}
