// The direct UART driver: the caller's line through an 8250, 16450 or 16550
// and the master 8259, interrupt-driven, for a BBS that runs without a FOSSIL.
//
// The door inherits the speed and line format the BBS left in the UART and
// never programs them; it changes only the interrupt registers and the modem
// control lines, and puts them back at close. Received bytes go into the
// receive ring and queued output leaves from the transmit ring (port_state.h),
// both from the interrupt routine; the main program only fills and empties the
// rings, and every send and wait restarts a transmitter whose THR-empty
// interrupt has already passed.
//
// Received bytes with a meaning of their own never reach the program: the XOFF
// byte pauses output until the next byte (of any value, itself dropped), Ctrl-K
// aborts the running output, and E3h (the value that means "call over") is
// dropped. CTS going low is reported as a flow stall (the sysop sees "[FLOW]") and
// its return as the stall's end; after 20 seconds of it the driver gives up on CTS,
// hangs up, ends the call and reports the CTS lock-up (serial_events.h).
//
// Output waits never hang the door: they end when the carrier goes, and a line
// that takes no byte for 60 seconds while carrier stays up counts as one that
// lost its carrier (port.h).
#pragma once

#include <cstdint>
#include <string_view>

constexpr int32_t CTS_LOCKUP_MS = 20000;   // CTS low this long in one wait is taken for a locked-up line

// ---- opening and closing ----
// Resolves base address and IRQ for port_number (COMBASE and COMIRQ, decimal digits only,
// override the defaults), empties both rings, lifts a pause and raises DTR and RTS. A port
// without a base or an IRQ (COM5, COM6), outside COM1 to COM8, or on an IRQ above 7 leaves
// port_number 0: the door runs without a serial line.
void select_port_address();
// Hooks the IRQ's vector and programs the UART (FIFO unless NO16550=ON, OUT2, IER) and the
// 8259. Does nothing when select_port_address leaves no port.
void uart_open();
// Drains the output, then restores the vector, LCR, MCR, IER, the FIFO and the door's own
// bit of the 8259 mask. Does nothing when the UART is not open.
void uart_close();
// True while the driver's interrupt routine is hooked (between uart_open and uart_close).
bool uart_is_open();

// ---- sending and receiving ----
// Queues text for the caller, first waiting for room when more than 2700 bytes are queued.
// Bytes that still find no room (the line was given up during the wait) are dropped.
void uart_send(std::string_view text);
// True when a received byte waits in the ring (restarts the transmitter first).
bool uart_byte_waiting();
// The next received byte (bit 7 stripped on a seven-bit line), waiting while the carrier
// holds; 227 (NO_CHAR) when the carrier is gone or no port is open.
uint8_t uart_read_byte();
// Restarts a stopped transmitter and picks up a byte the interrupt missed; does nothing
// when nothing is queued or no port is open.
void uart_service();
// Waits until every queued byte has left; ends early when the line is given up.
void uart_drain();
// Waits until no more than 2400 bytes are queued; ends early when the line is given up.
void uart_wait_room();
// Lifts an XOFF pause and restarts the transmitter.
void uart_resume();
// Empties both rings and marks the console's output as aborted: line_counter := 9000, the
// local key-ahead and the answer line emptied. For a caller's Ctrl-K (from the interrupt
// routine) and the sysop's (callers disable interrupts around it).
void abort_output();

// ---- the modem control lines and status ----
// Lowers DTR (the modem hangs up); nothing without a port.
void uart_lower_dtr();
// Raises DTR and RTS; nothing without a port.
void uart_raise_dtr();
// DCD as the UART shows it; false when the UART is not open.
bool uart_dcd();

// ---- the interrupt routine ----
// Installed on the IRQ's vector: serves every pending cause, then ends the interrupt at
// the 8259.
void uart_isr();
