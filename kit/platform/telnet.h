// The telnet protocol of a socket line: the door offers WILL ECHO and WILL SGA
// (it echoes, character at a time), doubles FFh in what it sends, takes option
// negotiation and IAC commands out of what it receives, and turns a client's
// CR NUL or CR LF into one CR, the Enter a modem caller sends.
//
// The door reads the client's bytes itself, and that reading is the only one:
// libtelnet never parses the client's stream. It is handed nothing but whole
// three-byte negotiations (IAC WILL/WONT/DO/DONT option) that the reader took
// out, and answers them by its rules (RFC 1143); it also encodes what the door
// sends. So libtelnet never sees a subnegotiation: a client cannot switch on
// its decompression (COMPRESS2) or reach its subnegotiation parsers (MSSP,
// NEW-ENVIRON, ...), whatever bytes it sends. None of the options the door
// agrees to has a subnegotiation, so the reader skips every one, without
// keeping its bytes.
//
// A TelnetLine is one connection's state, zeroed before its first start and
// kept at one address while started (libtelnet holds a pointer to it); the
// line layer keeps one per COM port (transport_telnet.cpp), a test or fuzz
// target its own.
#pragma once

#include <cstdint>

struct telnet_t;

// Where a line's telnet puts bytes for the client (answers to its negotiation,
// the door's encoded data): true when all n were taken, false when none were
// (no room).
using TelnetWire = bool (*)(void* ctx, const uint8_t* data, int32_t n);

constexpr int32_t TELNET_SUBNEGOTIATION_LIMIT = 1024;   // subnegotiation bytes the reader skips before it gives up on one

struct TelnetLine {
    telnet_t* session;          // libtelnet's negotiation state and encoder; nullptr when the line has no telnet
    TelnetWire wire;            // where bytes for the client go
    void* wire_ctx;             // handed to wire
    uint8_t read_state;         // where the reader stands in the client's stream (see telnet.cpp)
    uint8_t command;            // the WILL, WONT, DO or DONT whose option byte comes next
    bool after_cr;              // the last data byte handed on was CR: a NUL or LF right after it is dropped
    bool compression_reported;  // libtelnet announced decompression: it is never shown a subnegotiation, so never
    int32_t subnegotiation_run; // bytes of the subnegotiation being skipped so far
    uint32_t subnegotiations_skipped;   // subnegotiations the reader skipped (ended, cut off or given up)
    uint32_t libtelnet_subnegotiations; // subnegotiations libtelnet reported parsing: never, by the same reasoning
    uint32_t answers_lost;      // bytes for the client dropped because the wire had no room (a client survives it)
};

// Puts telnet on a connection whose bytes for the client go to wire, and sends
// the door's offers (WILL ECHO, WILL SGA); false when libtelnet cannot start.
bool telnet_line_start(TelnetLine* line, TelnetWire wire, void* wire_ctx);
// Reads n raw bytes from the client: their data go to out, at most room bytes,
// the count in out_count (OUT); answers to negotiation go to the wire. Returns
// the raw bytes consumed, which is fewer than n only when out is full (the rest
// is for the next call, nothing is lost). Any byte sequence is safe.
int32_t telnet_line_input(TelnetLine* line, const uint8_t* raw, int32_t n, uint8_t* out, int32_t room,
                          int32_t* out_count);
// Encodes the longest front part of the n bytes whose encoding fits in room
// bytes and hands it to the wire; the count of data bytes taken.
int32_t telnet_line_output(TelnetLine* line, const uint8_t* data, int32_t n, int32_t room);
// Takes telnet off the connection.
void telnet_line_end(TelnetLine* line);
