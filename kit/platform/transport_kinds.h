// What the parts of the line layer share among themselves: the common buffered
// line (transport.cpp), the descriptor kinds (transport_fd.cpp), telnet on a
// line (transport_telnet.cpp) and the in-memory far end (transport_memory.cpp).
// Devices and tests use transport.h; only those four files include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/platform/telnet.h"
#include "kit/platform/transport.h"

// --- Given by the common layer (transport.cpp) ---

// Records that what a device reads of line t may have changed (a new line-moves value,
// and the next port access pumps).
void transport_line_moved(const Transport* t);
// Bytes were just put in line t's output buffer: the idle call is to wake for them.
void transport_watch_output(Transport* t);
// Resets line t for COM port com as a line of the given kind and fills in what
// every kind shares (pacing, the carrier fault, the idle call's flush).
void transport_begin_line(Transport* t, int com, TransportKind kind, const TransportOps* ops);
// Finishes a line whose open succeeded: telnet, the first modem-line readings,
// idle watching.
void transport_finish_line(Transport* t);
// Parses a whole decimal number of at most 9 digits into out (OUT); false for anything else.
bool transport_parse_number(const char* text, int32_t* out);
// Appends as much of data as fits in a buffer of `capacity` whose bytes not
// yet taken are count of them from start (moved to the front first); the count taken.
int32_t transport_append_compacted(uint8_t* buf, int32_t capacity, int32_t& start, int32_t& count,
                                   const uint8_t* data, int32_t n);

// --- The descriptor kinds (transport_fd.cpp) ---

// A kind a KESCOMn value can name.
struct TransportKindName {
    const char* prefix;        // the KESCOMn text up to and including its colon (or the whole word)
    TransportKind kind;        // what it names
    const TransportOps* ops;   // its operations
};

// The kind a KESCOMn value names, with the length of its prefix in prefix_len
// (OUT; the argument follows it); nullptr when it names none.
const TransportKindName* transport_find_kind(const char* value, size_t* prefix_len);

// --- Telnet on a line (transport_telnet.cpp) ---

// Telnet on one line: the protocol's state, and the raw bytes read from the
// host that the line's input had no room for yet once decoded.
struct TelnetOnLine {
    TelnetLine telnet;                       // the protocol's state (telnet.h)
    int32_t held_start;                      // first byte of held not yet decoded
    int32_t held_count;                      // bytes in held from held_start; while some wait, in_buf is full
    uint8_t held[TRANSPORT_BUFFER_SIZE];     // raw bytes read, decoded when the device makes room
};

struct TransportTelnetState {
    TelnetOnLine lines[TRANSPORT_LINES];     // COM1..COM8; held by transport_telnet.cpp, each telnet record by telnet.cpp
};

// The one instance; zeroed when the program loads.
extern TransportTelnetState transport_telnet_state;

// Puts the telnet layer on line t (its offers are queued); false when it cannot start.
bool transport_telnet_start(Transport* t);
// Encodes as many of the n bytes as fit into the line's output buffer; the count taken.
int32_t transport_telnet_give(Transport* t, const uint8_t* buf, int32_t n);
// Decodes held bytes into the line's input, then, when none are left and the
// input has room, reads one buffer from the host and decodes it: the raw count
// read, 0 when none was read, -1 when the far end has gone.
int32_t transport_telnet_read(Transport* t);
// Decodes held bytes into the room the device just made in the line's input.
void transport_telnet_refill(Transport* t);
// Takes the telnet layer off line t.
void transport_telnet_end(Transport* t);
