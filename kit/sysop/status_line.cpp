// The status line, not drawn yet.
#include "kit/sysop/status_line.h"

void draw_status_line(uint8_t) {}

void open_status_line() {}

void close_status_line() {}
