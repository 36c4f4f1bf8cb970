// Traces for the next person who debugs a line: KESTRACE names what to trace and
// the file each trace goes to, and the modules that know those decisions write one
// line per decision. Read once, on first use; nothing is traced without it.
//
// KESTRACE is a comma-separated list of CHANNEL:FILE entries, for example
// "keys:/tmp/keys.trace". Channels:
//   keys   the local console's key decoder: every byte from the sysop's terminal,
//          the decoder's state before and after it, and the keys it made
//   uart   the UARTs' register traffic: every IN and OUT of the serial driver, with
//          the port, the register's name and the value ("COM1 out 3F8h THR 41h")
// Each file is opened for appending (created when missing) and every line goes out
// in one write, so a trace survives the door stopping at any point. An entry that
// does not parse, names an unknown channel or a file that cannot be opened is
// ignored: a debugging switch must never stop the door.
#pragma once

#include <cstdint>
#include <string_view>

enum class TraceChannel : uint8_t {
    keys,   // the local console's key decoder
    uart,   // the serial port's registers
};
constexpr int TRACE_CHANNELS = 2;

struct TraceState {
    bool loaded;                 // KESTRACE (or trace_load) has been taken in
    int fd[TRACE_CHANNELS];      // each channel's file, -1 when it is not traced
};

extern TraceState trace_state;

// Replaces the traces in force with those listed in text (KESTRACE syntax; nullptr or ""
// for none), closing the files of the old ones.
void trace_load(const char* text);
// Takes in KESTRACE; trace_on calls it the first time.
void trace_init();
// Whether channel is traced: after the first call one load and one comparison.
inline bool trace_on(TraceChannel channel) {
    if (!trace_state.loaded) trace_init();
    return trace_state.fd[static_cast<int>(channel)] >= 0;
}
// Writes line and a line end to channel's file; nothing when the channel is not traced.
void trace_write(TraceChannel channel, std::string_view line);
