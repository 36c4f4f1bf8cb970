// The PC keyboard as the BIOS offers it (interrupt 16h): a buffer of keys, each an
// ASCII code and a scan code. The local console's terminal reader fills it.
#pragma once

#include <cstdint>

// Scan codes of the extended keys the door knows (the ASCII half of these keys is 0).
constexpr uint8_t SCAN_F1 = 0x3B;        // F1..F10 are 3Bh..44h
constexpr uint8_t SCAN_SHIFT_F1 = 0x54;  // Shift-F1..Shift-F10 are 54h..5Dh
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PGUP = 0x49;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PGDN = 0x51;
constexpr uint8_t SCAN_INSERT = 0x52;
constexpr uint8_t SCAN_DELETE = 0x53;

constexpr int KEYBOARD_BUFFER_SIZE = 64;

struct KeyboardState {
    uint16_t keys[KEYBOARD_BUFFER_SIZE];  // ring of BIOS keys: scan code << 8 | ASCII
    uint8_t head;                         // next key to read
    uint8_t count;                        // keys waiting
    uint8_t pending_scan;                 // scan code still to hand out after an extended key's 0
    bool has_pending_scan;                // pending_scan is valid
    void (*key_taken)();                  // run after bios_read_key took a key, for a reader waiting for room
};

extern KeyboardState keyboard;

// Interrupt 16h function 01h: true when a key is waiting.
bool bios_key_waiting();
// Interrupt 16h function 00h: the next key (scan code << 8 | ASCII), 0 when none is waiting
// (the caller tests bios_key_waiting first; the door never blocks here).
uint16_t bios_read_key();
// Free places in the buffer.
int keyboard_room();
// Puts a key into the buffer, as the keyboard interrupt does; a full buffer drops the key.
void keyboard_push(uint16_t key);
// Puts an extended key (ASCII 0) with the given scan code into the buffer.
void keyboard_push_extended(uint8_t scan);
// The Alt-letter scan code for 'A'..'Z' (either case); 0 for anything else.
uint8_t scan_for_alt_letter(char letter);
