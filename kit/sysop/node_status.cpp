// This node's status record, the node list, and chat requests from other nodes.
#include "kit/sysop/node_status.h"

#include <cstring>

#include "kit/console/colours.h"
#include "kit/console/console_events.h"
#include "kit/console/console_io.h"
#include "kit/console/log_lines.h"
#include "kit/console/paging.h"
#include "kit/display/display_events.h"
#include "kit/display/display_file.h"
#include "kit/files/file_access.h"
#include "kit/platform/attach_point.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/dos_errors.h"
#include "kit/platform/dos_files.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/control_chars.h"
#include "kit/util/dates.h"
#include "kit/util/numbers.h"
#include "kit/util/texts.h"

NodeStatusState node_status = {NODE_STATUS_UNSET, 0, NodeFileHeader{}};

namespace {

constexpr int32_t SECONDS_PER_DAY = 86400;
constexpr int32_t MINUTES_PER_DAY = 1440;
constexpr uint16_t NODE_NUMBER_WIDTH = 3;       // the list's node column, right-aligned
constexpr int IDLE_COLUMN_WIDTH = 31;           // status and idle time together
constexpr uint16_t CALLER_NAME_WIDTH = 25;      // full_name of PCBOARD.SYS as the record takes it
constexpr uint16_t CALLER_CITY_WIDTH = 24;      // city of the USERS record as the record takes it
constexpr uint16_t FIND_ALL_ENTRIES = 63;       // every kind of directory entry

struct StatusDescription {
    uint8_t status;
    const char* text;
};

// Searched in this order; the first entry with the letter wins.
constexpr StatusDescription DESCRIPTIONS[] = {
    {' ', "No caller online"},     {'A', "Available for Chat"}, {'B', "Remote Drop to DOS"},
    {'C', "Chatting with Sysop"},  {'D', "Running a DOOR"},     {'E', "Entering a Message"},
    {'G', "Group Chat"},           {'L', "Auto Logoff Pending"}, {'M', "Broadcast Message"},
    {'N', "Chatting with Node#"},  {'O', "Logging Into System"}, {'P', "Paging the Sysop"},
    {'R', "Chat Request Sent"},    {'S', "Answering Script"},   {'T', "Transfering a File"},
    {'U', "Unavailable for Chat"}, {'W', "Waiting for Node#"},  {'X', "Drop to DOS Pending"},
    {'Y', "No caller this node"},  {0, "Node unavailable"},
};

std::string_view node_file_name() { return heap_view(pcb_config.node_status_file); }

constexpr char CONTROL_MARK = '?';   // stands for a control character of another node's text

// A zero-padded text field of a record: up to its first zero byte, trailing blanks removed,
// every control character (01h to 1Fh, 7Fh) a CONTROL_MARK. These texts are another node's
// and are shown to this caller and the sysop: a control character there would act on their
// terminals (clear the screen, retitle the window, ask for a report that comes back as keys).
ShortString<64> record_text(const NodeRecord& record, RecordField field) {
    const char* start = reinterpret_cast<const char*>(record.bytes + field.offset);
    const void* zero = std::memchr(start, 0, field.width);
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : field.width;
    ShortString<64> text(std::string_view(start, length));
    trim_right(text);
    for (int i = 1; i <= text.length(); ++i) {
        const uint8_t c = static_cast<uint8_t>(text.at(i));
        if (c < ' ' || c == DEL) text[i] = CONTROL_MARK;
    }
    return text;
}

// Fills a text field with zero bytes, then the text without trailing blanks, cut to the field.
void set_record_text(NodeRecord* record, RecordField field, std::string_view text) {
    ShortString<255> trimmed(text);
    trim_right(trimmed);
    std::memset(record->bytes + field.offset, 0, field.width);
    const size_t n = static_cast<size_t>(trimmed.length()) < field.width ? trimmed.length() : field.width;
    std::memcpy(record->bytes + field.offset, trimmed.data(), n);
}

struct StatusChange {
    uint8_t status;
    std::string_view name;
    std::string_view city;
    std::string_view text;
};

bool apply_status(NodeRecord* record, void* context) {
    const StatusChange& change = *static_cast<const StatusChange*>(context);
    if (change.status == NODE_STATUS_NONE || change.status == ' ') std::memset(record->bytes, 0, NodeRecord::SIZE);
    set_field_byte(*record, node_fields::status, change.status);
    set_record_text(record, node_fields::name, change.name);
    set_record_text(record, node_fields::city, change.city);
    set_record_text(record, node_fields::text, change.text);
    return true;
}

// Takes the chat request out of the record, keeping who asked.
bool take_request(NodeRecord* record, void* context) {
    uint16_t* requester = static_cast<uint16_t*>(context);
    *requester = field_word(*record, node_fields::chat_request);
    if (*requester == 0) return false;
    set_field_word(*record, node_fields::chat_request, 0);
    return true;
}

// What the sysop keys' cancel does (the same two steps): the local keys typed ahead go, and
// the output in progress stops, so the next key wait answers Ctrl-K and the interrupted
// prompt starts again cleanly.
void cancel_output_in_progress() {
    console_io.local_keys.clear();
    mark_abort_shown();
}

void erase_rest_of_line() {
    if (door.local_mode || door.ansi_mode) erase_to_eol();
}

// ---- the node list ----

// One node of the list as read from the file.
struct ListedNode {
    uint16_t node;
    NodeRecord record;
};

// Listed nodes in the order of their numbers, read under one lock of the file.
struct ListPiece {
    ListedNode nodes[NODE_LIST_PIECE];
    uint16_t count;        // entries in nodes
    uint32_t next_node;    // the node the next piece starts at; past node_count when none is left
};

// Reads the in-use records with a status from 32 up, from node `first` on, until the piece is
// full or the file ends. Bitmap bytes are read eight at a time (64 nodes), so a file of any
// node count needs no more room than this.
void read_list_piece(NodeFile* file, uint32_t first, ListPiece* piece) {
    constexpr uint16_t BITMAP_WINDOW = 8;
    piece->count = 0;
    const uint32_t count = file->header.node_count;
    uint32_t node = first;
    while (node <= count && piece->count < NODE_LIST_PIECE) {
        uint8_t bits[BITMAP_WINDOW];
        const uint16_t byte_index = static_cast<uint16_t>((node - 1) / 8);
        const uint16_t bitmap_size = node_bitmap_size(file->header.node_count);
        const uint16_t window = static_cast<uint16_t>(bitmap_size - byte_index < BITMAP_WINDOW ? bitmap_size - byte_index : BITMAP_WINDOW);
        if (!node_read_in_use(file, byte_index, bits, window)) {
            node = count + 1;
            break;
        }
        const uint32_t window_end = static_cast<uint32_t>(byte_index + window) * 8;
        for (; node <= count && node <= window_end && piece->count < NODE_LIST_PIECE; ++node) {
            const uint32_t bit = node - 1 - static_cast<uint32_t>(byte_index) * 8;
            if (!((bits[bit / 8] >> (bit % 8)) & 1)) continue;
            ListedNode& entry = piece->nodes[piece->count];
            if (!node_record_read(file, static_cast<uint16_t>(node), &entry.record)) {
                node = count + 1;   // the file ends before its header says: nothing more to list
                break;
            }
            if (field_byte(entry.record, node_fields::status) < ' ') continue;
            entry.node = static_cast<uint16_t>(node);
            ++piece->count;
        }
    }
    piece->next_node = node;
}

// The right-aligned node number of the list's first column.
ShortString<8> node_column(uint16_t node) {
    ShortString<8> number = word_text(node);
    ShortString<8> column;
    for (int i = number.length(); i < NODE_NUMBER_WIDTH; ++i) column += ' ';
    column += number;
    return column;
}

void show_node_line(const ListedNode& entry) {
    const NodeRecord& r = entry.record;
    const uint8_t status = field_byte(r, node_fields::status);
    set_message_param2(node_column(entry.node));
    emit_text("$RED$$2$ ");
    if (status == NODE_AVAILABLE_FOR_CHAT) emit_text("$WHITE$*");
    else emit_unexpanded(" ");

    ShortString<128> desc = record_text(r, node_fields::text);
    if (desc.empty()) desc = node_status_description(status);
    const uint16_t with = field_word(r, node_fields::chat_request);
    if (with != 0) {
        desc += " ";
        desc += word_text(with);
    }
    const ShortString<16> idle = node_idle_text(entry.node);
    desc = desc.copy(1, 30 - idle.length());
    while (desc.length() + idle.length() < IDLE_COLUMN_WIDTH) desc += ' ';
    desc += idle;
    // Another node's texts are shown as they are stored: through a message parameter, whose
    // value is never scanned for macros, so a record holding "@CLS@" or "@WAIT@" cannot act
    // on this caller's screen.
    set_message_param4(desc);
    emit_text("$GREEN$$4$");

    set_message_param3(record_text(r, node_fields::name));
    emit_text("  $CYAN$$3$");
    const ShortString<64> city = record_text(r, node_fields::city);
    if (!city.empty() && city.at(1) != ' ') {
        ShortString<80> shown = " - ";
        shown += city;
        emit_unexpanded(shown.view());
    }
    erase_rest_of_line();
    emit_newline();
}

// The day and minute of a DOS date and time as one count of minutes.
int64_t minute_count(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
    return static_cast<int64_t>(day_number(year, month, day)) * MINUTES_PER_DAY + hour * 60 + minute;
}

}  // namespace

// ---- this node's record ----

uint16_t own_node_number() {
    const int32_t value = digits_value(ShortString<128>(heap_view(pcb_config.node_number)));
    return value >= 1 && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

void write_node_status(uint8_t status, std::string_view name, std::string_view city, std::string_view text) {
    if (!pcb_config.network_mode) return;
    node_status.own_status = status;
    const uint16_t node = own_node_number();
    if (node == 0) return;
    // A failure of the file under the door's locks (on a cluster file system, a link cut while
    // the door held them: the server gave them to another host and refuses this descriptor)
    // leaves the change unmade or made in part. The file layer has reported it; the whole
    // change is made again on a fresh descriptor, under fresh locks, with the header read anew
    // (the other host may have grown the file meanwhile), until it goes through or the
    // retries are spent.
    for (int attempt = 1;; ++attempt) {
        NodeFile file;
        if (!node_file_open_or_create(node_file_name(), node, &file)) return;
        const NodeFit fit = node_file_fit(&file, node);
        if (fit != NodeFit::failed) {
            node_set_in_use(&file, node, status != NODE_STATUS_NONE);
            StatusChange change{status, name, city, text};
            node_record_update(&file, node, apply_status, &change);
        }
        node_status.header = file.header;
        node_file_close(&file);
        // A rebuilt file lost the other nodes' records, a completed one what its missing bytes
        // held: the sysop should know why they vanished. Neither comes here again.
        const char* repair = fit == NodeFit::rebuilt     ? "Damaged node file rebuilt for "
                             : fit == NodeFit::completed ? "Cut node file completed for "
                                                         : nullptr;
        if (repair != nullptr) {
            ShortString<128> line = repair;
            line += word_text(file.header.node_count);
            line += " nodes";
            log_message(line.view(), false);
        }
        if (!file.io_failed || attempt >= retry_count()) return;
    }
}

void set_node_status(char status) {
    write_node_status(static_cast<uint8_t>(status), field_text(pcbsys, pcbsys_fields::full_name).substr(0, CALLER_NAME_WIDTH),
                      field_text(user_record, user_fields::city).substr(0, CALLER_CITY_WIDTH), "");
}

void set_node_activity(std::string_view text) {
    write_node_status(node_status.own_status, field_text(pcbsys, pcbsys_fields::full_name).substr(0, CALLER_NAME_WIDTH),
                      field_text(user_record, user_fields::city).substr(0, CALLER_CITY_WIDTH), text);
}

void clear_node_status() {
    if (!pcb_config.network_mode || own_node_number() == 0 || !file_exists(node_file_name())) return;
    write_node_status(NODE_STATUS_NONE, "", "", "");
}

// ---- other nodes ----

void show_node_list() {
    NodeFile file;
    if (!node_file_open(node_file_name(), &file)) return;
    emit_newline();
    emit_line("Node         Status         Idle Time         Caller Name and Location");
    emit_unexpanded_line("---- ---------------------- --------- --------------------------------------");
    // The records come in pieces read under the file's lock; the lock is let go before the
    // lines are written, since writing may wait for the caller (a slow line, a page prompt).
    ListPiece piece;
    piece.next_node = 1;
    bool stopped = false;
    for (;;) {
        node_status.header = file.header;
        read_list_piece(&file, piece.next_node, &piece);
        const bool last = piece.next_node > file.header.node_count;
        node_file_close(&file);
        for (uint16_t i = 0; i < piece.count && !stopped; ++i) {
            if (page_check()) stopped = true;
            else show_node_line(piece.nodes[i]);
        }
        if (stopped || last || !node_file_open(node_file_name(), &file)) break;
    }
    erase_rest_of_line();
    emit_newline();
    emit_text(" $WHITE$*$DEFAULT$ = Node available for CHAT request.");
    erase_rest_of_line();
    emit_newline();
}

void check_chat_request() {
    if (!pcb_config.network_mode) return;
    int32_t now = static_cast<int32_t>(now_seconds());
    if (now < node_status.last_request_check) now += SECONDS_PER_DAY;   // the clock passed midnight
    if (node_status.last_request_check + pcb_config.node_update_seconds > now) return;
    node_status.last_request_check = now;
    const uint16_t node = own_node_number();
    if (node == 0) return;

    uint16_t requester = 0;
    ShortString<64> asking_name;
    // A request whose taking failed under the record's lock is taken again on a fresh
    // descriptor, as a status is written again.
    for (int attempt = 1;; ++attempt) {
        NodeFile file;
        if (!node_file_open(node_file_name(), &file)) return;
        node_status.header = file.header;
        NodeRecord own;
        requester = 0;
        // Most checks find no request: it is looked for first, and taken under the record's lock.
        if (node_record_read(&file, node, &own) && field_word(own, node_fields::chat_request) != 0 &&
            !node_record_update(&file, node, take_request, &requester))
            requester = 0;
        NodeRecord asking;
        if (requester != 0 && node_record_read(&file, requester, &asking)) asking_name = record_text(asking, node_fields::name);
        node_file_close(&file);
        if (!file.io_failed || attempt >= retry_count()) break;
    }
    if (requester == 0) return;

    // The file is closed before the caller is told: the display file may wait for the caller.
    set_message_param3(asking_name);
    set_message_param5(requester);
    clear_line(0);
    emit_text("$RED$($3$) on node ($5W$) wants to CHAT with you!");
    beep();
    emit_newline();
    show_file("KESREQ");
    cancel_output_in_progress();
}

// ---- pieces of the list ----

std::string_view node_status_description(uint8_t status) {
    for (const StatusDescription& d : DESCRIPTIONS)
        if (d.status == status) return d.text;
    return {};
}

ShortString<16> node_idle_text(uint16_t node) {
    ShortString<255> name(heap_view(pcb_config.caller_log_file));
    if (name.empty()) return ShortString<16>("*");
    // On a network the log's name ends with this node's number; node n's log has n there.
    if (pcb_config.network_mode) {
        const int own_digits = word_text(own_node_number()).length();
        name.set_length(name.length() > own_digits ? name.length() - own_digits : 0);
    }
    name += word_text(node);
    ShortString<64> trimmed = set_current_file_name(name.view());
    char dos_name[65];
    std::memcpy(dos_name, trimmed.data(), static_cast<size_t>(trimmed.length()));
    dos_name[trimmed.length()] = '\0';
    DosFindResult found;
    uint16_t error = DOS_OK;
    if (trimmed.empty() || !dos_find_first(dos_name, FIND_ALL_ENTRIES, &found, &error)) return ShortString<16>("*");

    const DosDate today = dos_get_date();
    const DosTime time = dos_get_time();
    const int64_t now = minute_count(today.year, today.month, today.day, time.hour, time.minute);
    const int64_t written = minute_count(1980 + (found.date >> 9), (found.date >> 5) & 15, found.date & 31,
                                         found.time >> 11, (found.time >> 5) & 63);
    int64_t idle = now - written;
    if (idle < 0) idle = 0;
    ShortString<16> text;
    if (idle < NODE_IDLE_HOURS_FROM) {
        text = long_text(static_cast<int32_t>(idle));
        text += " min";
    } else {
        text = long_text(static_cast<int32_t>(idle / 60 > 0x7FFFFFFF ? 0x7FFFFFFF : idle / 60));
        text += " hours";
    }
    return text;
}

namespace {

// What a lister of the doors that can be attached is told of this one.
void describe_call(AttachInfo* info) {
    static ShortString<40> status;
    if (caller.user_full_name.empty()) status = "Starting";
    else if (console_io.chat_active) status = "Chatting with Sysop";
    else {
        status = "Running ";
        status += door.program_name;
    }
    info->caller = caller.user_full_name.view();
    info->status = status.view();
    const int32_t idle = caller_idle_seconds();
    if (idle >= 0) info->idle_seconds = static_cast<uint32_t>(idle);
}

}  // namespace

void node_status_register_events() {
    console_events_register({.chat_check_due = check_chat_request});
    display_events_register({.caller_activity = set_node_activity});
    attach_point_register_events({.describe = describe_call, .program = [] { return door.program_name.view(); }});
}
