// What the console core and the display files ask of the layers above them.
// The key wait keeps the call alive: it checks the time limit and charges the
// time category (run), hands a sysop's function key over (input), asks for chat
// requests and redraws the status line (sysop), output logs lines in the
// caller log (run), and the paging prompt opens help (display) and lets the
// sysop's translation file redefine an answer (run). Those layers sit above, so the console calls them through
// this record, which install_kit_hooks fills at start-up. Until then the calls do
// nothing and the time category reads '0'.
#pragma once

#include <cstdint>
#include <string_view>

struct ConsoleHooks {
    void (*sysop_key)();                                      // reads and handles one local extended key (input)
    void (*check_time_limit)();                               // ends the call when the caller's time is up (run)
    char (*time_category)();                                  // the category time is charged to now (run)
    void (*select_time_category)(char letter);                // charges time to another category (run)
    void (*check_chat_request)();                             // shows a chat request from another node (sysop)
    void (*draw_status_line)(uint8_t mode);                   // redraws the sysop's status line (sysop)
    int64_t (*held_view_ends)();                              // when the view the sysop chose gives way, on the door's
                                                              // clock (now_ms); -1 for none (sysop)
    void (*log_message)(std::string_view text, bool shown);   // a caller-log line, shown too when asked (run)
    void (*show_help)(std::string_view name);                 // the help file with topics, for "?" at More: (display)
    void (*translate_answer)(std::string_view file);          // the sysop's answer translation of a prompt's answer (run)
};

// The one instance; written only by install_kit_hooks.
extern ConsoleHooks console_hooks;
