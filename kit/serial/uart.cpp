// The console's part of the UART driver, until the driver itself is in.
#include "kit/serial/uart.h"

#include "kit/console/console_io.h"
#include "kit/run/door_state.h"

void uart_wait_room() {}

void abort_output() {
    door.line_counter = 9000;
    console_io.local_keys.clear();
    door.input_line.clear();
}
