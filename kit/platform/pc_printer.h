// The PC's printer (interrupt 17h), printing into the host file named by KESPRN.
// Without KESPRN, or when the file cannot be written, the printer reports time-out.
#pragma once

#include <cstdint>

constexpr uint8_t PRINTER_TIMEOUT = 0x01;   // status bit 0: the printer did not answer
constexpr uint8_t PRINTER_SELECTED = 0x10;  // status bit 4: printer on line
constexpr uint8_t PRINTER_READY = 0x80;     // status bit 7: not busy

// Interrupt 17h function 00h: prints one character on printer `printer` (0 is LPT1) and
// returns the status byte; PRINTER_TIMEOUT set means the character was not printed.
uint8_t bios_print_char(uint8_t printer, uint8_t ch);
