// The telnet protocol on a socket line, with libtelnet: the door offers WILL
// ECHO and WILL SGA (it echoes, character at a time), doubles FFh in what it
// sends, takes option negotiation and IAC commands out of what it receives, and
// turns a client's CR NUL or CR LF into one CR, the Enter a modem caller sends.
//
// libtelnet switches on decompression by itself when a client sends a
// COMPRESS2 subnegotiation, whether or not anyone agreed to it; the door never
// does, so that subnegotiation is renamed before libtelnet sees it and the
// client's following bytes stay readable.
#pragma once

#include <cstdint>

#include "kit/platform/transport.h"

struct telnet_t;

struct TelnetLine {
    telnet_t* session;   // libtelnet's state for the line; nullptr when the line has no telnet
    bool after_cr;       // the last data byte handed on was CR: a NUL or LF right after it is dropped
    uint8_t scan;        // where the input guard stands in the raw stream (see telnet.cpp)
};

struct TelnetState {
    TelnetLine lines[TRANSPORT_LINES];   // COM1..COM8
};

// The one instance; zeroed when the program loads.
extern TelnetState telnet_state;

// Puts telnet on line com and queues the door's offers (WILL ECHO, WILL SGA);
// false when libtelnet cannot start.
bool telnet_line_start(int com);
// Decodes n raw bytes received on line com; the data goes to transport_accept_input,
// answers to the client to transport_queue_raw. Any byte sequence is safe.
void telnet_line_input(int com, const uint8_t* raw, int32_t n);
// Encodes as many of the n bytes as fit in the line's output buffer; the count taken.
int32_t telnet_line_output(int com, const uint8_t* data, int32_t n);
// Takes telnet off line com.
void telnet_line_end(int com);
