// The door's node in the nodes' shared status file: the status the door keeps
// in its node's record (running the door, chatting with the sysop, getting
// help), the list of active nodes shown to the caller, and the chat requests
// other nodes leave in the door's record.
//
// Status writes and chat-request checks happen only on a network (PCBOARD.DAT's
// network mode); the node list is shown whenever the file can be opened. The
// file is opened, used and closed within each operation, and a file that cannot
// be opened makes the operation return quietly. The file itself, its locks and
// its growth are node_file.h's.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/sysop/node_file.h"
#include "kit/util/short_string.h"

// Status letters the kit writes.
constexpr uint8_t NODE_STATUS_NONE = 0;          // no record: the door has left the node
constexpr char NODE_RUNNING_DOOR = 'D';          // "Running a DOOR": the BBS's mark around a door
constexpr char NODE_CHATTING_WITH_SYSOP = 'C';   // "Chatting with Sysop", set by the sysop chat
constexpr char NODE_AVAILABLE_FOR_CHAT = 'A';    // listed with a white "*"
constexpr uint8_t NODE_STATUS_UNSET = 0xFF;      // own_status before any write; counts as in use
// Node-list records come in pieces of this many, read under one lock of the file.
constexpr uint16_t NODE_LIST_PIECE = 32;
// The caller-log age from which the idle time is shown in hours.
constexpr int32_t NODE_IDLE_HOURS_FROM = 240;

struct NodeStatusState {
    uint8_t own_status;           // the status letter last written for this node; FFh before any (write_node_status)
    int32_t last_request_check;   // now_seconds of the last chat-request check, 0 before any (check_chat_request)
    NodeFileHeader header;        // the node file's header as last read or written (every operation here)
};

// The one instance, for the whole run.
extern NodeStatusState node_status;

// ---- this node's record ----
// The door's node number: the decimal value of the digits of PCBOARD.DAT's node
// number; 0 (no record) when it has none or it is above 65535.
uint16_t own_node_number();
// Writes this node's record (status, name, city, free text; an empty text shows the status's
// description) and its in-use bit, building or extending the file when it needs to. A status of
// 0 or a space clears the rest of the record first, and 0 also clears the in-use bit. Only on a network.
void write_node_status(uint8_t status, std::string_view name, std::string_view city, std::string_view text);
// write_node_status with the caller's name (PCBOARD.SYS) and city (USERS) and no text. The sysop
// chat sets NODE_CHATTING_WITH_SYSOP. The door's start and end write nothing: the BBS
// keeps the node's status around a door.
void set_node_status(char status);
// Registers the node file for the console's chat-request checks (check_chat_request) and
// the caller's activity the display files report (set_node_activity).
void node_status_register_events();
// write_node_status with the status last written, the caller's name and city, and this text
// (the help viewer's "Getting Help", reported through the display files' events).
void set_node_activity(std::string_view text);
// Clears the door's record and in-use bit (the node left). A file that does not exist is not
// made for it. door_close does not call it: the record is the BBS's to take back.
void clear_node_status();

// ---- other nodes ----
// Shows the caller the list of active nodes: number, status (a white "*" for one available for
// a chat), idle time from the node's caller log, caller name and city. The sysop's Alt-M calls
// it (and cancels the output after it). A file of any node count is listed whole.
void show_node_list();
// At most once per PCBOARD.DAT's node update interval: when another node has left a chat
// request in this node's record, takes it out of the record and shows the caller "(NAME) on
// node (N) wants to CHAT with you!", a bell and the display file KESREQ, then cancels the output
// in progress. Only on a network. The key wait calls it at seconds 10, 20 and 40 of every
// waiting minute (reported through the console's events); the line input calls it once at the start of
// every line it reads.
void check_chat_request();

// ---- pieces of the list, for their tests ----
// The description of a status letter ("Running a DOOR" for 'D'); empty for a letter not in the table.
std::string_view node_status_description(uint8_t status);
// The idle time of node n: the age of its caller log ("180 min", "5 hours"), "*" when it has none.
ShortString<16> node_idle_text(uint16_t node);
