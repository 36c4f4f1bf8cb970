// The printer as a host file, opened in append mode on the first character.
// Characters are collected and written a line at a time, so an echoed screen
// costs one system call per line, not per byte.
#include "kit/platform/pc_printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

constexpr int PRINTER_BUFFER_SIZE = 256;

struct PrinterState {
    int fd;                                  // the KESPRN file, -1 before the first character or when unusable
    bool tried;                              // the file has been opened once (successfully or not)
    bool flush_registered;                   // the end-of-program flush is registered
    uint16_t count;                          // characters waiting in buffer
    uint8_t buffer[PRINTER_BUFFER_SIZE];     // characters not yet written to the file
};

static PrinterState printer_state = {-1, false, false, 0, {}};

// Writes the waiting characters; false when the file took fewer than all of them.
static bool printer_flush() {
    bool ok = true;
    if (printer_state.count > 0 && printer_state.fd >= 0)
        ok = write(printer_state.fd, printer_state.buffer, printer_state.count) == printer_state.count;
    printer_state.count = 0;
    return ok;
}

static void printer_flush_at_exit() { printer_flush(); }

uint8_t bios_print_char(uint8_t printer, uint8_t ch) {
    if (printer != 0) return PRINTER_TIMEOUT;  // only LPT1 is connected
    if (!printer_state.tried) {
        printer_state.tried = true;
        const char* name = getenv("KESPRN");
        if (name && *name) printer_state.fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (printer_state.fd >= 0 && !printer_state.flush_registered) {
            printer_state.flush_registered = true;
            atexit(printer_flush_at_exit);
        }
    }
    if (printer_state.fd < 0) return PRINTER_TIMEOUT;
    printer_state.buffer[printer_state.count++] = ch;
    if ((ch == '\n' || printer_state.count == PRINTER_BUFFER_SIZE) && !printer_flush()) {
        close(printer_state.fd);
        printer_state.fd = -1;
        return PRINTER_TIMEOUT;
    }
    return PRINTER_SELECTED | PRINTER_READY;
}
