// The direct UART driver's operations that the console core uses. No UART
// driver yet: there are no transmit and receive rings, so only the console's
// side of an abort is done here.
#pragma once

// Waits while more than 2400 bytes are queued for the caller; nothing is ever queued yet.
void uart_wait_room();
// Marks the running output as aborted (Ctrl-K): line_counter := 9000, and the local key-ahead
// and the answer line are emptied. The full driver also empties its rings.
void abort_output();
