// Fuzz target: the local screen's ANSI interpreter, fed what a caller's
// output (a display file, a BBS text) can put on the sysop's screen, in two
// writes so sequences cut between pieces are tried too. After each write the
// cursor, the window and the parameter count must be where the interpreter can
// keep them.
//
// Input: byte 0 chooses the screen (bit 0 BIOS output instead of direct video,
// bit 1 a monochrome display, bits 2-3 the window's rows), byte 1 where the
// rest is split into the two writes, then the bytes written.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "kit/console/local_screen.h"
#include "kit/platform/pc_video.h"

namespace {

constexpr uint8_t WINDOW_ROWS[4] = {25, 23, 1, 12};   // full, above a status line, one row, half

void check_screen(const char* when) {
    const LocalScreenState& ls = local_screen;
    if (ls.cursor_x < 1 || ls.cursor_x > LOCAL_COLUMNS || ls.cursor_y < 1 || ls.cursor_y > ls.window_rows)
        fuzz_finding("%s: cursor at (%u, %u) outside the window of %u rows", when, ls.cursor_x, ls.cursor_y,
                     ls.window_rows);
    if (ls.window_rows < 1 || ls.window_rows > ls.local_rows || ls.local_rows > video.rows)
        fuzz_finding("%s: window of %u rows on a screen of %u (video %u)", when, ls.window_rows, ls.local_rows,
                     video.rows);
    if (ls.parameter_count < 0 || ls.parameter_count > LOCAL_MAX_PARAMETERS)
        fuzz_finding("%s: %d parameters kept", when, ls.parameter_count);
    if (video.cursor_col >= VIDEO_COLUMNS || video.cursor_row >= video.rows)
        fuzz_finding("%s: hardware cursor at (%u, %u) off the screen", when, video.cursor_col, video.cursor_row);
}

void body(const uint8_t* data, size_t size) {
    const uint8_t options = size > 0 ? data[0] : 0;
    const uint8_t split = size > 1 ? data[1] : 0;
    const char* text = size > 2 ? reinterpret_cast<const char*>(data + 2) : "";
    const size_t len = size > 2 ? size - 2 : 0;

    video_init();
    video.monochrome = (options & 2) != 0;
    local_screen_init();
    local_screen.direct_video = (options & 1) == 0;
    local_window_rows(WINDOW_ROWS[(options >> 2) & 3]);
    check_screen("after the set-up");

    const size_t first = len * split / 255;
    local_console_write(text, first);
    check_screen("after the first write");
    local_console_write(text + first, len - first);
    check_screen("after the second write");
}

const FuzzRules rules = {false, nullptr, false, nullptr};

std::string seed(uint8_t options, uint8_t split, std::string_view text) {
    std::string s;
    s += static_cast<char>(options);
    s += static_cast<char>(split);
    s += text;
    return s;
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    fuzz_add_seed(seeds, "card", seed(0, 128, "\x1b[2J\x1b[1;1H\x1b[0;1;33;44mLOTTO\x1b[K\r\n\x1b[3;10H\x1b[0;36m 7 14 21\x1b[s\x1b[25;80H\x1b[u!"));
    fuzz_add_seed(seeds, "moves", seed(4, 40, "\x1b[5A\x1b[10B\x1b[99C\x1b[3D\x1b[;H\x1b[12;40f\x1b[0J\x1b[2K\x1b[m"));
    fuzz_add_seed(seeds, "params", seed(8, 200, "\x1b[1;2;3;4;5;6;7;8;9;10;11;12m\x1b[65535;300H\x1b[;;;;;;;;;;;;5H"));
    fuzz_add_seed(seeds, "mono", seed(2, 10, "\x1b[0;30;47mX\x1b[5;37;40mY\x1b[1;34;41mZ\a\b\b\r\n\x0c"));
    fuzz_add_seed(seeds, "bios", seed(1, 90, std::string(200, 'A') + "\r\n\x1b[25;1H\n\n\n\x1b[24;79Habc"));
    std::string screen = fuzz_source_file("door/QUINPICK.SCR");
    if (!screen.empty()) fuzz_add_seed(seeds, "quinpick_scr", seed(0, 127, screen));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
