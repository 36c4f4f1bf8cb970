// The serial line as the rest of the door sees it: one set of operations for
// sending, receiving, carrier and the modem-control lines, routed to the FOSSIL
// driver or the direct UART driver as chosen at start-up; noticing a lost
// carrier during the call; and the hang-up at exit ("Drop Carrier ." and
// "Going Off-Hook ... ").
//
// With no port (a local call, or a port the door cannot drive) nothing is sent,
// nothing arrives and only the host's hang-up takes the carrier away. NOCD set
// to anything makes the carrier count as always present, and then a host
// hang-up does not count as carrier loss either.
//
// The line counts as without carrier once the host asks for a hang-up
// (SIGHUP/SIGTERM) or an output wait has given the line up: a caller who stops
// reading (output held for 60 seconds while carrier stays up) cannot hang the
// node.
#pragma once

#include <cstdint>
#include <string_view>

struct PortControl {
    bool checking;          // check_carrier is running (it writes lines, which check again)
    uint32_t reply_start;   // now_seconds when read_modem_reply began
    int16_t tries;          // off-hook attempts so far
};

// The one instance, for the whole run.
extern PortControl port_control;

// ---- opening and closing ----
// Opens the caller's line on the BBS's port with the chosen driver; a local call gets no
// port. A FOSSIL that does not answer ends the door (fatal error).
void port_open();
// Releases the line (output drained first); safe to call when it was never opened.
void port_close();

// ---- the end of the call ----
// Ends the call: the one place that sets door.call_ended, which is never cleared again.
// Every way a call ends (carrier lost, time up, keyboard time-out, a lock-up, the sysop's
// disconnect, too many input errors) comes through here.
void end_call();

// ---- data ----
// Queues text for the caller with XON/XOFF in force; with no port it goes nowhere.
void port_send(std::string_view text);
// True when a byte from the caller is waiting; never with no port.
bool port_byte_waiting();
// The next byte from the caller, waiting while the carrier holds; NO_CHAR (227) when the
// carrier is gone or there is no port.
uint8_t port_read_byte();
// Waits until queued output has left, or the carrier is gone, or the line is given up.
void port_drain();
// Lets the caller pause output with XOFF (on, Ctrl-S) or makes Ctrl-S an ordinary key
// (off, FEh pauses instead).
void set_xonxoff(bool on);
// Strips bit 7 of every byte the caller sends on the UART path (a seven-bit line).
void set_seven_bit_line(bool on);

// ---- carrier and modem lines ----
// True while the caller's carrier is up; always true when NOCD is set.
bool carrier_present();
// The carrier as the line shows it, NOCD left out: false after a host hang-up or once the
// line was given up; true with no port, where nothing can drop it.
bool line_carrier();
// Notices a lost carrier: after a second's confirmation logs and shows "Carrier Lost ..."
// (run modes '-' and 'N'), and ends the call even when the carrier came back.
void check_carrier();
// Lowers DTR (the modem hangs up).
void lower_dtr();
// Raises DTR (and RTS on the UART).
void raise_dtr();

// ---- hang-up at exit ----
// Drops the caller: lets queued output leave, then lowers DTR ("Drop Carrier ...." on the
// local screen); stops after "Drop Carrier ." when the caller is already gone.
void drop_carrier();
// Takes the modem off hook so no new call rings in: DTR pulse, the BBS's off-hook command,
// up to six attempts until the modem answers "OK" or stays silent.
void modem_off_hook();
// Collects one reply line from the modem into door.input_line ("?" appended after one to
// two seconds without a line end) and shows it on the local screen.
void read_modem_reply();

// ---- for the drivers' output waits ----
// An output wait begins: its 60-second watch starts now.
void output_wait_start();
// True when the output wait must end: the carrier is gone, the line was given up, or no
// byte left (line_moved false) for 60 seconds, which gives the line up and ends the call.
bool output_wait_over(bool line_moved);
