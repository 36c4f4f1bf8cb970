// The FOSSIL driver path: the caller's line through a FOSSIL serial driver's
// INT 14h interface (revision 5 calling convention: function in AH, port in DX
// counted from 0, 1954h for a successful initialisation) instead of the UART.
//
// Received bytes are moved from the driver into the shared receive ring, so the
// rest of the door reads them the same way on both paths; no byte value is
// filtered here, flow control is the driver's (fossil_set_flow). Two functions
// not every driver offers are tried first with a standard fallback: 1Ch/1Dh to
// initialise and de-initialise (else 04h/05h), and 20h to read a waiting byte
// (else 1Bh and 02h). The baud rate is never set: the driver keeps the BBS's.
//
// While the driver is not initialised every call is skipped, so each operation
// is safe at any time. Waits sleep in the idle call and end when the carrier
// goes or the line is given up (port.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/platform/fossil.h"

struct FossilDriverState {
    Int14Regs regs;                      // the one register set of every INT 14h call; unset fields keep their values
    bool active;                         // the driver has been initialised for this run
    uint8_t deinit_function;             // undoes the initialisation that worked: 1Dh or 05h
    int16_t last_flow_mask;              // the value last given to function 0Fh; -1 (FFFFh) = none yet
    int16_t pending_correction;          // subtracted from the queued-output count; drops to 0 at most once
    uint8_t info[FOSSIL_INFO_SIZE];      // driver information, filled by function 1Bh
};

// The one instance, for the whole run.
extern FossilDriverState fossil_driver;

// ---- the driver ----
// Issues INT 14h function `function` with regs (DX := port number - 1, AH := function, AL
// as set) when the driver is active and a port is set; otherwise does nothing.
void fossil_call(uint8_t function);
// 16-bit field at byte offset `offset` of the driver information last read.
uint16_t fossil_info_word(int offset);

// ---- opening and closing ----
// Initialises the driver for the port (1Ch, else 04h), sets flow control, turns off the
// driver's Ctrl-C/Ctrl-K checking and empties both of its buffers. No driver answering ends
// the door with "FOSSIL driver not present! COM channel: n" (fatal error).
void fossil_open();
// De-initialises the driver with the function that matches its initialisation.
void fossil_close();

// ---- data ----
// Hands each character to the driver, retrying one it refuses; the rest of the text is
// dropped when the carrier goes or the line is given up meanwhile.
void fossil_send(std::string_view text);
// Moves at most one waiting byte from the driver into the receive ring (lost when full).
void fossil_poll();
// True when a received byte waits in the ring (polls the driver first).
bool fossil_byte_waiting();
// The next received byte, waiting while the carrier holds; 227 (NO_CHAR) when it is gone.
uint8_t fossil_read_byte();
// Bytes still queued in the driver's output buffer.
int16_t fossil_output_pending();
// Waits until the driver's output buffer is empty; ends early when the carrier goes or the
// line is given up.
void fossil_drain();
// Empties the driver's output buffer (function 09h): what is still queued never leaves.
void fossil_purge_output();

// ---- flow, carrier and DTR ----
// Flow control: CTS/RTS only (false) or XON/XOFF both ways as well (true); the same
// setting twice calls the driver once.
void fossil_set_flow(bool xonxoff);
// Carrier detect as the driver reports it (polls first); false with no port.
bool fossil_carrier();
// Lowers DTR.
void fossil_lower_dtr();
// Raises DTR.
void fossil_raise_dtr();
