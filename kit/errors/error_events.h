// What the error layer reports to the floors above it, and the little it asks of them:
// the fatal sequence writes the error file itself, and for the rest of the door's end
// it reports "about to end the door" once per part, in order; the floor that runs the
// door (kit/run) shows the header, logs the message, tells the caller and releases the
// line. Diagnostics, the fatal header and the sysop's delay go to the sysop's screen
// only, the delay asks whether a key waits there, and every fatal message has its macros
// filled in before it is written. Each consumer registers from its own start-up
// (error_events_register); until then the events go nowhere, a message keeps its macros
// and no key waits.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

// The parts of a fatal end that the floors above carry out, in their order, between the
// error file and the debug file's close. A part that fails is skipped; the next still comes.
enum FatalEndingPart : uint8_t {
    FATAL_ENDING_SHOW_HEADER,    // a line end to the caller, the header line on the sysop's screen
    FATAL_ENDING_LOG_MESSAGE,    // the message logged in the caller log and shown, a blank line after it
    FATAL_ENDING_TELL_CALLER,    // "Fatal Error!  Returning to system..." to a remote caller
    FATAL_ENDING_RELEASE_LINE,   // the caller's line released
};

struct ErrorEvents {
    void (*sysop_screen_text)(std::string_view text) = nullptr;   // text for the sysop's screen only (diagnostics, the fatal end)
    bool (*sysop_key_waiting)() = nullptr;                        // asked during the fatal delay: a key at the local keyboard ends it
    void (*expand_message)(ShortString<255>& text) = nullptr;     // a fatal message or header to have its macros filled in, in place
    // The door is about to end on a fatal error: one part of its end, with the header line
    // and the message (macros filled in, cut to 128 characters).
    void (*ending_door)(FatalEndingPart part, std::string_view header, std::string_view message) = nullptr;
};

// The one instance; written only by error_events_register.
extern ErrorEvents error_events;

// Registers the handlers the record names; a member left out (null) keeps its handler.
void error_events_register(const ErrorEvents& handlers);
