// The sysop's function keys at the local console. The key actions (chat,
// shell, lock-out, time adjustment ...) come later; until then an extended key
// is read and dropped, so it never reaches the caller's input.
#pragma once

#include <cstdint>

// Reads the scan code that follows an extended key's 0 from the local keyboard and hands
// it to handle_sysop_key.
void sysop_key();
// Acts on the sysop key with this scan code; no key does anything yet.
void handle_sysop_key(uint8_t scan);
