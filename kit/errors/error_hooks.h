// What the error layer asks of the layers above it. The fatal sequence and the
// warnings show their texts to the caller and the sysop (console), log them in
// the caller log (run), release the line and end the call (serial); the error
// layer sits below all of them, so it calls them through this record, which
// install_kit_hooks fills at start-up. Until then the calls do nothing, and a
// key check answers that no key is waiting.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

struct ErrorHooks {
    void (*emit_text)(std::string_view text);              // to caller and screen, macros expanded (console)
    void (*emit_unexpanded_line)(std::string_view text);   // to caller and screen, then a line end (console)
    void (*emit_newline)();                                // a line end to caller and screen (console)
    void (*beep)();                                        // one BEL to the caller (console)
    void (*clear_line)(uint8_t extra);                     // blanks the caller's current line (console)
    void (*expand_macros)(ShortString<255>& text);         // macro expansion in place (console)
    void (*local_write)(std::string_view text);            // the sysop's screen only (console)
    bool (*local_key_pressed)();                           // a key waits at the local keyboard (console)
    void (*log_message)(std::string_view text, bool shown);   // a caller-log line, shown too when asked (run)
    void (*port_close)();                                  // releases the caller's line (serial)
    void (*end_call)();                                    // the call is over (serial)
};

// The one instance; written only by install_kit_hooks.
extern ErrorHooks error_hooks;
