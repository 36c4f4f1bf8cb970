// Sysop keys: the scan code is read so that it cannot pass for a caller's key.
#include "kit/input/sysop_keys.h"

#include "kit/console/local_screen.h"

void sysop_key() { handle_sysop_key(local_read_key()); }

void handle_sysop_key(uint8_t) {}
