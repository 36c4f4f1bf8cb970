// Fuzz target: the key decoder of the sysop's terminal, which turns what the
// terminal sends (keys, escape sequences of several terminal families, UTF-8,
// reports nobody asked for) into BIOS keys. The bytes arrive through a pipe
// standing for the terminal, in pieces, with time passing between some of
// them so that a lone ESC becomes the Esc key. The keyboard buffer and the
// decoder's sequence state must stay within their bounds.
//
// Input: byte 0 sets the piece size (1 to 256 bytes), byte 1 which pieces are
// followed by a pause longer than the Esc time-out (bit k for piece k mod 8),
// then the bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/platform/local_console.h"
#include "kit/platform/pc_keyboard.h"

namespace {

void check_decoder(const char* when) {
    const LocalConsoleState& lc = local_console;
    if (keyboard.count > KEYBOARD_BUFFER_SIZE || keyboard.head >= KEYBOARD_BUFFER_SIZE)
        fuzz_finding("%s: keyboard buffer at %u keys from %u", when, keyboard.count, keyboard.head);
    if (lc.param_count > 4) fuzz_finding("%s: %u parameters kept", when, lc.param_count);
    if (lc.utf8_left > 3) fuzz_finding("%s: %u UTF-8 bytes expected", when, lc.utf8_left);
    if (lc.decode == KeyDecode::ground && lc.seq_len != 0 && lc.seq_len != 1)
        fuzz_finding("%s: %u sequence bytes kept between keys", when, lc.seq_len);
}

// The door reads every key that came (the keyboard holds 64).
void read_keys() {
    for (int i = 0; i < 2 * KEYBOARD_BUFFER_SIZE + 2 && local_key_pressed(); ++i) (void)local_read_key();
    if (local_key_pressed()) fuzz_finding("keys keep coming after every waiting one was read");
}

void body(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const uint8_t pauses = data[1];
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) fuzz_finding("no pipe for the terminal");
    // The terminal is the pipe's far end; nothing is drawn, so ncurses is never asked.
    local_console.active = true;
    local_console.fd = fds[0];
    for (size_t at = 2, k = 0; at < size; at += piece, ++k) {
        const size_t n = size - at < piece ? size - at : piece;
        if (write(fds[1], data + at, n) != static_cast<ssize_t>(n)) fuzz_finding("the pipe took less than a piece");
        local_console_service();
        check_decoder("after a piece");
        read_keys();
        if (pauses & (1u << (k % 8))) {
            for (int i = 0; i < 3; ++i) give_time_slice();   // 75 ms: past the Esc time-out
            local_console_service();
            check_decoder("after a pause");
            read_keys();
        }
    }
    local_console.active = false;
    local_console.fd = -1;
    close(fds[0]);
    close(fds[1]);
}

const FuzzRules rules = {false, nullptr, false, nullptr};

std::string seed(uint8_t piece, uint8_t pauses, std::string_view bytes) {
    std::string s;
    s += static_cast<char>(piece);
    s += static_cast<char>(pauses);
    return s + std::string(bytes);
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    fuzz_add_seed(seeds, "function_keys", seed(255, 0, "\x1bOP\x1b[15~\x1b[1;2P\x1b[[A\x1b[24~\x1b[1;5S\x1b[Z"));
    fuzz_add_seed(seeds, "cursor_keys", seed(3, 0, "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1bOA\x1b[5~\x1b[6~\x1b[2~"));
    fuzz_add_seed(seeds, "esc_alone", seed(0, 0xFF, "\x1b" "a\x1b\x1b" "x"));
    fuzz_add_seed(seeds, "utf8", seed(7, 0, "h\xc3\xa9llo \xe2\x96\x88 \xf0\x9f\x98\x80 \xc3"));
    fuzz_add_seed(seeds, "reports", seed(255, 0, "\x1b]11;rgb:0000/0000/0000\x07\x1b[24;80R\x1b[?1;2c\x1bP$r\x1b\\"));
    fuzz_add_seed(seeds, "alt_keys", seed(255, 0, std::string_view("\x1b" "a\x1bZ\x1bO\x1b[1;3A\x7f\x00\r", 15)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
