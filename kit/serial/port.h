// The serial line as the rest of the door sees it: one set of operations for
// sending, receiving, carrier and the modem-control lines, carried out by the
// driver chosen once at start-up (the FOSSIL driver or the direct UART driver);
// noticing a lost carrier during the call; and the hang-up at exit ("Drop
// Carrier ." and "Going Off-Hook ... ").
//
// port_open picks the driver's record of operations (PortDriver) once; every
// operation below goes through it. With no port (a local call, or a port the
// door cannot drive) and before the line is opened the record is the no-line
// driver: nothing is sent, nothing arrives and no carrier can drop, so a line
// that was never opened never reports a lost carrier.
//
// NOCD set to anything means the carrier line is not watched: a dropped carrier
// does not end the call. A hang-up the host asks for (SIGHUP/SIGTERM, from the
// BBS or the system) still ends it at once, with or without NOCD and in a local
// call too, as a lost carrier does: the door closes and writes the caller back.
//
// The line also counts as without carrier once an output wait has given it up:
// a caller who stops reading (output held for 60 seconds while carrier stays
// up) cannot hang the node. Once the door is closing (port_begin_close) output
// waits are short and silent: output that stops moving (an XOFF never lifted)
// gets three seconds, output that keeps moving thirty at most; what cannot
// leave is dropped, and nothing is logged.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

constexpr uint32_t CLOSE_STALL_MS = 3000;    // while closing, an output wait ends when no byte left for this long
// ... and all output waits of the close together end after this long: enough for a full
// transmit ring on a 1200 bps line that keeps moving, not for one that trickles for minutes.
constexpr uint32_t CLOSE_DRAIN_MS = 30000;

// The operations of one line driver. The records below are the only ones, each defined
// in its driver's own file (the no-line driver's in port.cpp); port_open chooses among
// them once.
struct PortDriver {
    const char* name;                      // "UART", "FOSSIL" or "no line", for the sysop and tests
    void (*open)();                        // takes the line on port_state.port_number (may leave it 0)
    void (*close)();                       // releases what open took
    void (*send)(std::string_view text);   // queues text for the caller
    bool (*byte_waiting)();                // a received byte waits in the ring
    uint8_t (*read_byte)();                // the next received byte, waiting; NO_CHAR when the carrier goes
    void (*drain)();                       // waits until queued output has left or the wait is given up
    void (*discard_output)();              // drops output still queued for the caller
    void (*resume)();                      // lifts a pause the caller's XOFF put on output
    void (*set_flow)(bool xonxoff);        // the driver's own XON/XOFF switch
    bool (*carrier)();                     // carrier detect as the driver reports it
    void (*lower_dtr)();                   // lowers DTR
    void (*raise_dtr)();                   // raises DTR (and RTS on the UART)
};

extern const PortDriver uart_port_driver;     // the direct UART driver (uart.cpp)
extern const PortDriver fossil_port_driver;   // the FOSSIL driver (fossil_driver.cpp)
extern const PortDriver no_line_driver;       // no port: sends nothing, receives nothing, carrier always up

struct PortControl {
    const PortDriver* driver;   // the line's driver; set by port_open only, no_line_driver until then
    bool checking;              // check_carrier is running (it writes lines, which check again)
    bool carrier_not_watched;   // NOCD was set when the line opened (read once, by port_open)
    bool closing;               // the door is closing (set by port_begin_close): output waits are short and silent
    uint32_t close_start_ms;    // now_ms when closing began
    uint32_t reply_start;       // now_seconds when read_modem_reply began
    int16_t tries;              // off-hook attempts so far
};

// The one instance, for the whole run.
extern PortControl port_control;

// ---- opening and closing ----
// Opens the caller's line on the BBS's port with the driver chosen at start-up
// (door_run.use_fossil) and makes it the driver of every operation; a local call, or a
// port the door cannot drive, gets the no-line driver. A FOSSIL that does not answer ends
// the door (fatal error) while the line still counts as never opened.
void port_open();
// The door is closing: from now on an output wait ends after CLOSE_STALL_MS without a byte
// leaving, or CLOSE_DRAIN_MS after this call, and gives up without logging or ending the
// call. Called by drop_carrier and port_close; later calls change nothing.
void port_begin_close();
// Releases the line: closing begins, output gets its short drain, what is left is dropped,
// then the driver closes. Safe to call when the line was never opened.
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
// True while the caller's carrier is up; always true when NOCD was set as the line opened, except after a
// hang-up the host asked for.
bool carrier_present();
// The carrier as the line shows it, NOCD left out: false after a host hang-up or once the
// line was given up; true with no port, where nothing can drop it.
bool line_carrier();
// Notices a lost carrier, or the host's hang-up (also in a local call): unless the door
// expected it (serial_events.carrier_loss_expected), after a second's confirmation reports
// carrier_lost (a remote call in run modes '-' and 'N'; the caller log shows and logs
// "Carrier Lost ..."), and ends the call even when the carrier came back.
void check_carrier();
// Lowers DTR (the modem hangs up).
void lower_dtr();
// Raises DTR (and RTS on the UART).
void raise_dtr();

// ---- hang-up at exit ----
// Drops the caller: closing begins, queued output gets its short drain (what cannot leave
// is dropped), then DTR is lowered ("Drop Carrier ...." reported as line notices); stops after
// "Drop Carrier ." when the caller is already gone.
void drop_carrier();
// Takes the modem off hook so no new call rings in: DTR pulse, the BBS's off-hook command,
// up to six attempts until the modem answers "OK" or stays silent.
void modem_off_hook();
// Collects one reply line from the modem ("?" appended after one to two seconds without a
// line end), shows it on the local screen and hands it back.
ShortString<255> read_modem_reply();

// ---- for the drivers' output waits ----
// An output wait begins: its 60-second watch starts now.
void output_wait_start();
// True when the output wait must end: the carrier is gone, the line was given up, or no
// byte left (line_moved false) for 60 seconds, which gives the line up and ends the call.
// While closing: no byte left for CLOSE_STALL_MS, or the close's CLOSE_DRAIN_MS are over;
// then the line stays as it is and nothing is logged.
bool output_wait_over(bool line_moved);
