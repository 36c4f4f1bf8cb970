// The BIOS keyboard buffer.
#include "kit/platform/pc_keyboard.h"

#include <cassert>

// Keys pass through one shared ring: pushes write behind the last waiting key, reads take from
// head, and count alone tells full from empty.
KeyboardState keyboard;

namespace {

// The ring's head and count stay within the buffer; past it a key would be read from or
// written to outside it.
[[maybe_unused]] bool keyboard_sound() { return keyboard.head < KEYBOARD_BUFFER_SIZE && keyboard.count <= KEYBOARD_BUFFER_SIZE; }

}  // namespace

bool bios_key_waiting() { return keyboard.count > 0; }

uint16_t bios_read_key() {
    assert(keyboard_sound());
    if (keyboard.count == 0) return 0;
    uint16_t key = keyboard.keys[keyboard.head];
    keyboard.head = static_cast<uint8_t>((keyboard.head + 1) % KEYBOARD_BUFFER_SIZE);
    --keyboard.count;
    if (keyboard.key_taken) keyboard.key_taken();
    return key;
}

int keyboard_room() { return KEYBOARD_BUFFER_SIZE - keyboard.count; }

void keyboard_push(uint16_t key) {
    assert(keyboard_sound());
    if (keyboard.count == KEYBOARD_BUFFER_SIZE) return;
    keyboard.keys[(keyboard.head + keyboard.count) % KEYBOARD_BUFFER_SIZE] = key;
    ++keyboard.count;
}

// F1 (3Bh) is queued as 3B00h.
void keyboard_push_extended(uint8_t scan) { keyboard_push(static_cast<uint16_t>(scan << 8)); }

uint8_t scan_for_alt_letter(char letter) {
    // Scan codes follow the rows of the PC keyboard, not the alphabet.
    static const uint8_t by_letter[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return 0;
    return by_letter[letter - 'A'];
}
