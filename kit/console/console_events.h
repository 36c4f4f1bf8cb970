// What the console core and the display files report to the floors above them, and the
// two things about the call's time and the sysop's status view that they ask. The key
// wait keeps the call alive: each pass reports that the time limit is due for a check, a
// local extended key (the sysop's function keys) waits, another node's chat request is
// due for a look, and the status line is due for its redraw; the paging prompt reports
// the caller's "?" and every answer it takes (the sysop's translation may redefine it).
// Each floor above registers for what it handles from its own start-up
// (console_events_register). Until then the events go nowhere, the time category reads
// '0' and no status view is held.
#pragma once

#include <cstdint>
#include <string_view>

struct ConsoleEvents {
    void (*sysop_key_pressed)() = nullptr;            // an extended key waits at the local keyboard: read and handle it
    void (*time_check_due)() = nullptr;               // a key wait's pass or a page: the caller's time may be up
    char (*charged_category)() = nullptr;             // asked: the category the caller's time is charged to now
    // From now the caller's time is charged to this category (the sysop chat's while it
    // lasts; after a key wait the one it had before).
    void (*charge_category)(char letter) = nullptr;
    void (*chat_check_due)() = nullptr;               // a chat request from another node may be waiting
    void (*status_line_due)(uint8_t mode) = nullptr;  // the sysop's status line is due to be drawn in this mode
    // Asked: when the status view the sysop chose gives way, on the door's clock (now_ms);
    // -1 for none.
    int64_t (*status_view_ends)() = nullptr;
    void (*help_asked)(std::string_view name) = nullptr;    // "?" at More: asks for the help file with topics `name`
    void (*answer_taken)(std::string_view file) = nullptr;  // a prompt took an answer; file names the translation that applies
};

// The one instance; written only by console_events_register.
extern ConsoleEvents console_events;

// Registers the handlers the record names; a member left out (null) keeps its handler.
void console_events_register(const ConsoleEvents& handlers);
