// The serial line with no port behind it.
#include "kit/serial/port.h"

#include "kit/run/door_state.h"

void port_send(std::string_view) {}

bool port_byte_waiting() { return false; }

uint8_t port_read_byte() { return NO_CHAR; }

bool carrier_present() { return true; }

void check_carrier() {}

void port_drain() {}

void set_xonxoff(bool) {}

void port_open() {}

void port_close() {}

void drop_carrier() {}

void modem_off_hook() {}

void set_seven_bit_line(bool) {}
