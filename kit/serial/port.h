// The serial line as the rest of the door sees it: sending, receiving, carrier
// and flow control. No serial line yet: with no port every caller is local, so
// nothing is sent, nothing arrives and the carrier never drops. The UART and
// FOSSIL drivers come later behind these same operations.
#pragma once

#include <cstdint>
#include <string_view>

// Queues text for the caller; with no port it goes nowhere.
void port_send(std::string_view text);
// True when a byte from the caller is waiting; never with no port.
bool port_byte_waiting();
// The next byte from the caller; NO_CHAR (227) when there is none or the carrier is gone.
uint8_t port_read_byte();
// True while the caller's carrier is up; with no port nothing can drop it.
bool carrier_present();
// Notices a lost carrier and ends the call; with no port there is nothing to notice.
void check_carrier();
// Waits until queued output has left; nothing is ever queued with no port.
void port_drain();
// Lets the caller pause output with XOFF (on) or makes Ctrl-S an ordinary key (off).
void set_xonxoff(bool on);
// Opens the caller's line; with no port the caller is local.
void port_open();
// Releases the line; safe to call when it was never opened.
void port_close();
// Hangs up the caller by dropping DTR.
void drop_carrier();
// Takes the modem off hook so no new call rings in (before an event).
void modem_off_hook();
// Strips bit 7 of every byte the caller sends (a seven-bit line).
void set_seven_bit_line(bool on);
