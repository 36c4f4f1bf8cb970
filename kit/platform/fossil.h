// A revision-5 FOSSIL serial driver on interrupt 14h, over the same transports
// as the UARTs, with its own input and output buffers per port (DX = 0 for COM1
// up to 7 for COM8).
//
// Functions (AH), as a door calls them:
//   04h, 1Ch  initialise (BX = 0): AX = 1954h, BL = highest function, BH = revision
//   05h, 1Dh  de-initialise (DTR is left as it is)
//   0Fh       flow control, AL low nibble: bit 0 XON/XOFF on transmit (received
//             XOFF/XON pause and resume output and are not buffered), bit 1
//             CTS/RTS (output waits while CTS is low), bit 3 XON/XOFF on receive
//   10h       AL bit 0 Ctrl-C/Ctrl-K checking, bit 1 transmitter held; AX = 1
//             when a Ctrl-C or Ctrl-K came in since the last call
//   09h, 0Ah  purge the output, the input buffer
//   20h       read without waiting: AH = 0 and AL the byte, or AX = FFFFh for none
//   1Bh       driver information into ES:DI (es_di), CX bytes at most: AX = bytes stored
//   02h       receive, waiting: AH = 0 and AL the byte; AH bit 7 (time-out) when the
//             line has gone and nothing is left
//   03h       status: AH line status (bit 0 data waiting, bit 5 room for output,
//             bit 6 output empty), AL modem status (bit 7 DCD, bit 3 always set)
//   0Bh       transmit without waiting, AL the byte: AX = 1 taken, 0 buffer full
//   06h       DTR: AL = 0 lower (hangs a socket up), 1 raise
// Any other function, or a port above 7, leaves the registers as they were.
//
// Test settings (also from KESFOSSIL, a comma list read on first use: absent,
// no-1c, no-20h, free-whole) reach every fallback of a door's FOSSIL code: a
// driver that is not loaded, one without 1Ch/1Dh, one without 20h, and one
// whose empty output buffer reports all of it free instead of one byte less.
//
// A door's FOSSIL code polls in tight loops (status, information, transmit
// until taken). The driver gives up the time slice when it is polled many
// times in a row with nothing moving, so such a loop sleeps in poll() instead
// of spinning a core, as multitasker-aware drivers did.
#pragma once

#include <cstdint>

#include "kit/platform/transport.h"

constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;   // AX after a successful initialisation
constexpr uint8_t FOSSIL_REVISION = 5;          // BH after initialisation
constexpr int FOSSIL_BUFFER_SIZE = 1024;        // bytes in each of a port's buffers
constexpr int FOSSIL_INFO_SIZE = 19;            // bytes of the function 1Bh structure

// Offsets of the function 1Bh structure.
constexpr int FOSSIL_INFO_STRUCT_SIZE = 0;   // word: size of the structure
constexpr int FOSSIL_INFO_MAJOR = 2;         // byte: FOSSIL revision
constexpr int FOSSIL_INFO_MINOR = 3;         // byte: driver revision
constexpr int FOSSIL_INFO_IDENT = 4;         // far pointer: driver name (none here)
constexpr int FOSSIL_INFO_IN_SIZE = 8;       // word: input buffer size
constexpr int FOSSIL_INFO_IN_FREE = 10;      // word: input bytes free
constexpr int FOSSIL_INFO_OUT_SIZE = 12;     // word: output buffer size
constexpr int FOSSIL_INFO_OUT_FREE = 14;     // word: output bytes free
constexpr int FOSSIL_INFO_WIDTH = 16;        // byte: screen width
constexpr int FOSSIL_INFO_HEIGHT = 17;       // byte: screen height
constexpr int FOSSIL_INFO_BAUD = 18;         // byte: line settings, function 00h style

// Function 0Fh flow bits.
constexpr uint8_t FOSSIL_FLOW_XON_TX = 0x01;   // the caller's XOFF/XON pause our output
constexpr uint8_t FOSSIL_FLOW_CTS = 0x02;      // CTS/RTS hardware flow
constexpr uint8_t FOSSIL_FLOW_XON_RX = 0x08;   // we would send XOFF when our input fills (kept only)

// Function 03h bits.
constexpr uint8_t FOSSIL_LINE_DATA = 0x01;     // AH: input waiting
constexpr uint8_t FOSSIL_LINE_ROOM = 0x20;     // AH: room in the output buffer
constexpr uint8_t FOSSIL_LINE_EMPTY = 0x40;    // AH: output buffer empty
constexpr uint8_t FOSSIL_MODEM_SET = 0x08;     // AL: always set
constexpr uint8_t FOSSIL_MODEM_DCD = 0x80;     // AL: carrier detect

// The registers of one INT 14h call.
struct Int14Regs {
    uint16_t ax, bx, cx, dx, bp, si, di, ds, es, flags;   // as on the 8086
    uint8_t* es_di;   // the memory ES:DI points at (function 1Bh stores there); nullptr for none
};

// How the output buffer's free space reads.
enum class FossilFreeReport : uint8_t {
    keeps_one_back,   // one byte of the ring is never used: empty reads size - 1 free
    whole_buffer,     // empty reads the whole size free
};

struct FossilSettings {
    bool loaded;                  // KESFOSSIL was read (or a test set these)
    bool present;                 // a FOSSIL is loaded (else INT 14h is the BIOS's, which answers none of these)
    bool has_1c;                  // functions 1Ch and 1Dh are offered
    bool has_20h;                 // function 20h is offered
    FossilFreeReport free_report; // how free output space is counted
};

struct FossilPort {
    bool active;              // initialised and not de-initialised: the driver owns the line
    uint8_t flow;             // function 0Fh's low nibble
    bool break_check;         // Ctrl-C/Ctrl-K checking (10h bit 0)
    bool tx_held;             // transmitter held (10h bit 1)
    bool xoff_received;       // the caller sent XOFF: output waits for XON
    bool break_seen;          // a Ctrl-C or Ctrl-K came in while checking
    uint16_t in_head;         // oldest byte of in_buf
    uint16_t in_count;        // bytes in in_buf
    uint16_t out_head;        // oldest byte of out_buf
    uint16_t out_count;       // bytes in out_buf
    uint8_t in_buf[FOSSIL_BUFFER_SIZE];    // received, for the door
    uint8_t out_buf[FOSSIL_BUFFER_SIZE];   // from the door, for the line
};

struct FossilState {
    FossilSettings settings;               // the driver the tests choose
    FossilPort ports[TRANSPORT_LINES];     // COM1..COM8
    uint16_t quiet_polls;                  // polls in a row that moved nothing
    bool safe_point_added;                 // the idle call moves the ports' bytes
};

// The one instance; zeroed when the program loads.
extern FossilState fossil;

// INT 14h: runs the function in r->ax's high byte on port r->dx, with results in *r.
void int14(Int14Regs* r);
// True when a FOSSIL is loaded (what its signature at the INT 14h vector tells a program).
bool fossil_present();
// True while a FOSSIL initialisation is in force on COM port com: the UART keeps off its input.
bool fossil_owns_line(int com);
// Test setting: a FOSSIL is loaded (true) or not.
void fossil_set_present(bool present);
// Test setting: functions 1Ch/1Dh and 20h offered or not.
void fossil_set_functions(bool has_1c, bool has_20h);
// Test setting: how free output space is reported.
void fossil_set_free_report(FossilFreeReport report);
