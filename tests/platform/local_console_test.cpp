// The sysop's console on a real pseudo-terminal: a child process runs the renderer
// on its /dev/tty, and the test reads that terminal through libvterm and types at it.
// The child reports through a pipe (keys it got, facts it saw) and waits for the
// test's go-ahead on another.
#include "kit/platform/local_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kit/platform/cp437.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/pc_video.h"
#include "tests/support/pty_program.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr int WAIT_MS = 5000;  // generous: only a failing test waits this long

// ---- the child's side ---------------------------------------------------------

void report(int fd, uint32_t value) {
    if (write(fd, &value, sizeof value) != sizeof value) _exit(90);
}

// Blocks until the test says go on; false when the test has closed the pipe.
bool wait_go(int fd) {
    char c;
    return read(fd, &c, 1) == 1;
}

void put_text(uint8_t col, uint8_t row, const char* text, uint8_t attr) {
    for (; *text; ++text, ++col) video_put(col, row, static_cast<uint8_t>(*text), attr);
}

uint64_t child_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// ---- the test's side ----------------------------------------------------------

struct ConsoleChild {
    PtyProgram pty;
    int to_child = -1;    // the test's go-aheads
    int from_child = -1;  // the child's reports

    ~ConsoleChild() {
        if (to_child >= 0) close(to_child);
        if (from_child >= 0) close(from_child);
    }
};

// Forks `body` on a fresh pty; it runs with the two pipe ends and the child exits with
// its result.
bool start_child(ConsoleChild& c, const std::function<int(int go, int out)>& body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return false;
    pid_t pid = pty_fork(c.pty);
    if (pid < 0) return false;
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        _exit(body(down[0], up[1]));
    }
    close(down[0]);
    close(up[1]);
    c.to_child = down[1];
    c.from_child = up[0];
    return true;
}

void go(ConsoleChild& c) { ASSERT_EQ(write(c.to_child, "g", 1), 1); }

int64_t test_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The child's next report, feeding its screen while waiting; false on time-out or when
// the child closed its end.
bool next_report(ConsoleChild& c, uint32_t* value, int timeout_ms = WAIT_MS) {
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(value);
    int64_t deadline = test_ms() + timeout_ms;
    while (got < sizeof *value) {
        int64_t left = deadline - test_ms();
        if (left <= 0) return false;
        bool screen_open = c.pty.master >= 0 && !c.pty.output_ended;
        pollfd fds[2] = {{c.from_child, POLLIN, 0}, {screen_open ? c.pty.master : -1, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(left));
        if (fds[1].revents) pty_pump(c.pty, 0);
        if (fds[0].revents) {
            ssize_t n = read(c.from_child, bytes + got, sizeof *value - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
    }
    return true;
}

uint32_t report_or_fail(ConsoleChild& c) {
    uint32_t value = 0xFFFFFFFF;
    EXPECT_TRUE(next_report(c, &value)) << screen_dump(c.pty.screen);
    return value;
}

// The Unicode character the C library's own IBM437 table gives for a byte from 80h up.
char32_t iconv_cp437(uint8_t byte) {
    iconv_t cd = iconv_open("UTF-32LE", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char in[1] = {static_cast<char>(byte)};
    char out[4] = {};
    char* inp = in;
    char* outp = out;
    size_t inleft = 1, outleft = 4;
    iconv(cd, &inp, &inleft, &outp, &outleft);
    iconv_close(cd);
    return static_cast<char32_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8 |
                                 static_cast<uint8_t>(out[2]) << 16 | static_cast<uint8_t>(out[3]) << 24);
}

// Glyphs of the control range and 7Fh, which the C library's table leaves as controls.
struct LowGlyph {
    uint8_t byte;
    char32_t glyph;
};
const LowGlyph LOW_GLYPHS[] = {
    {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x04, U'\u2666'},
    {0x05, U'\u2663'}, {0x06, U'\u2660'}, {0x07, U'\u2022'}, {0x08, U'\u25D8'}, {0x09, U'\u25CB'},
    {0x0A, U'\u25D9'}, {0x0B, U'\u2642'}, {0x0C, U'\u2640'}, {0x0D, U'\u266A'}, {0x0E, U'\u266B'},
    {0x0F, U'\u263C'}, {0x10, U'\u25BA'}, {0x11, U'\u25C4'}, {0x12, U'\u2195'}, {0x13, U'\u203C'},
    {0x14, U'\u00B6'}, {0x15, U'\u00A7'}, {0x16, U'\u25AC'}, {0x17, U'\u21A8'}, {0x18, U'\u2191'},
    {0x19, U'\u2193'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x1C, U'\u221F'}, {0x1D, U'\u2194'},
    {0x1E, U'\u25B2'}, {0x1F, U'\u25BC'}, {0x7F, U'\u2302'},
};

char32_t expected_glyph(int byte) {
    if (byte >= 0x80) return iconv_cp437(static_cast<uint8_t>(byte));
    for (const LowGlyph& g : LOW_GLYPHS)
        if (g.byte == byte) return g.glyph;
    return static_cast<char32_t>(byte);
}

// ---- code page 437 ------------------------------------------------------------

TEST(Cp437, HighHalfMatchesTheCLibrarysTable) {
    ASSERT_EQ(iconv_cp437(0xC9), U'\u2554') << "no IBM437 converter in the C library";
    for (int b = 0x80; b <= 0xFF; ++b)
        EXPECT_EQ(cp437_to_unicode(static_cast<uint8_t>(b)), iconv_cp437(static_cast<uint8_t>(b))) << b;
}

TEST(Cp437, ControlRangeShowsThePcPictures) {
    for (const LowGlyph& g : LOW_GLYPHS) EXPECT_EQ(cp437_to_unicode(g.byte), g.glyph) << int(g.byte);
    for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(cp437_to_unicode(static_cast<uint8_t>(b)), char32_t(b));
}

TEST(Cp437, ReverseMappingFindsEveryPrintableGlyphAndNothingElse) {
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F) continue;
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(b))), b) << b;
    }
    EXPECT_EQ(unicode_to_cp437(U'\u263A'), -1);  // the control range is never typed
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1);  // the euro sign has no PC glyph
    EXPECT_EQ(unicode_to_cp437(U'\n'), -1);
}

// ---- drawing ------------------------------------------------------------------

// Draws every glyph (rows 1-8, 32 a row) and every attribute (rows 12-15) and reports.
int draw_everything(int go_fd, int out) {
    unsetenv("LANG");  // the console must pick a UTF-8 character type by itself
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    if (!local_console_open(-1)) return 10;
    for (int b = 0; b < 256; ++b) video_put(static_cast<uint8_t>(b % 32), static_cast<uint8_t>(b / 32), static_cast<uint8_t>(b), 0x07);
    for (int a = 0; a < 256; ++a) video_put(static_cast<uint8_t>(a % 80), static_cast<uint8_t>(11 + a / 80), 'X', static_cast<uint8_t>(a));
    put_text(40, 0, "DRAWN", 0x07);
    bios_set_cursor(79, 24);
    local_console_refresh(true);
    report(out, 1);
    wait_go(go_fd);
    local_console_close();
    return 0;
}

class LocalConsoleDrawing : public testing::TestWithParam<const char*> {};

TEST_P(LocalConsoleDrawing, EveryGlyphAndEveryAttributeShowAsThePcDrewThem) {
    ConsoleChild c;
    const char* term = GetParam();
    ASSERT_TRUE(start_child(c, [term](int go_fd, int out) {
        setenv("TERM", term, 1);
        return draw_everything(go_fd, out);
    }));
    ASSERT_EQ(report_or_fail(c), 1u);
    ASSERT_TRUE(pty_wait_until(c.pty, [&] {
        int col, row;
        screen_cursor(c.pty.screen, &col, &row);
        return screen_contains(c.pty.screen, "DRAWN") && col == 80 && row == 25;
    }, WAIT_MS)) << screen_dump(c.pty.screen);

    for (int b = 0; b < 256; ++b) {
        ScreenCell cell = screen_cell(c.pty.screen, b % 32 + 1, b / 32 + 1);
        EXPECT_EQ(cell.ch, expected_glyph(b)) << "byte " << b << " drawn as " << utf8_of(cell.ch);
        EXPECT_EQ(screen_pc_attr(cell), 0x07) << b;
    }
    for (int a = 0; a < 256; ++a) {
        ScreenCell cell = screen_cell(c.pty.screen, a % 80 + 1, 12 + a / 80);
        EXPECT_EQ(cell.ch, U'X');
        EXPECT_EQ(int(screen_pc_attr(cell)), a) << "fg " << cell.fg << " bg " << cell.bg << " bold "
                                               << cell.bold << " blink " << cell.blink;
    }
    go(c);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

// A 256-colour terminal, an 8-colour one (bright as bold, 64 colour pairs), the Linux
// console, and screen and tmux as the sysop's multiplexers name themselves.
INSTANTIATE_TEST_SUITE_P(ConsoleTerminals, LocalConsoleDrawing,
                         testing::Values("xterm-256color", "xterm", "linux", "screen-256color", "tmux-256color"));

TEST(LocalConsole, BoxAndColourCellsLandAtTheirPositions) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int go_fd, int out) {
        if (!local_console_open(-1)) return 10;
        put_text(0, 0, "Hello", 0x07);
        video_put(10, 2, 'R', 0x04);            // red on black
        video_put(11, 2, 'B', 0x1E);            // yellow on blue
        video_put(12, 2, 'K', 0x8C);            // blinking light red
        video_put(0, 5, 0xC9, 0x0F);
        video_put(1, 5, 0xCD, 0x0F);
        video_put(2, 5, 0xBB, 0x0F);
        local_console_refresh(true);
        report(out, 1);
        wait_go(go_fd);
        return 0;
    }));
    ASSERT_EQ(report_or_fail(c), 1u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "\u2554\u2550\u2557", WAIT_MS)) << screen_dump(c.pty.screen);
    EXPECT_EQ(screen_text(c.pty.screen, 1).substr(0, 6), "Hello ");
    EXPECT_EQ(screen_text(c.pty.screen, 6).substr(0, 9), "\u2554\u2550\u2557");
    ScreenCell red = screen_cell(c.pty.screen, 11, 3);
    EXPECT_EQ(red.ch, U'R');
    EXPECT_EQ(red.fg, 4);
    EXPECT_EQ(red.bg, 0);
    // The terminal's own red is ANSI colour 1: PC red 4 must not arrive as blue.
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&red.raw_fg));
    EXPECT_EQ(red.raw_fg.indexed.idx, 1);
    ScreenCell yellow = screen_cell(c.pty.screen, 12, 3);
    EXPECT_EQ(yellow.fg, 14);
    EXPECT_EQ(yellow.bg, 1);
    ScreenCell blink = screen_cell(c.pty.screen, 13, 3);
    EXPECT_TRUE(blink.blink);
    EXPECT_EQ(screen_pc_attr(blink), 0x8C);
    EXPECT_EQ(screen_pc_attr(screen_cell(c.pty.screen, 1, 6)), 0x0F);
    go(c);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

TEST(LocalConsole, CursorFollowsTheBiosCursorAndHidesBelowTheScreenAndBellRings) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int go_fd, int out) {
        if (!local_console_open(-1)) return 10;
        bios_set_cursor(5, 7);
        local_console_refresh(true);
        report(out, 1);
        if (!wait_go(go_fd)) return 1;
        bios_set_cursor(0, 25);  // one row below a 25-row screen
        local_console_refresh(true);
        report(out, 2);
        if (!wait_go(go_fd)) return 1;
        bios_set_cursor(3, 2);
        video_bell();
        local_console_refresh(true);
        report(out, 3);
        wait_go(go_fd);
        return 0;
    }));
    int col = 0, row = 0;
    auto cursor_at = [&](int want_col, int want_row, bool visible) {
        return pty_wait_until(c.pty, [&] {
            screen_cursor(c.pty.screen, &col, &row);
            return col == want_col && row == want_row && c.pty.screen.cursor_visible == visible;
        }, WAIT_MS);
    };
    ASSERT_EQ(report_or_fail(c), 1u);
    EXPECT_TRUE(cursor_at(6, 8, true)) << col << "," << row;
    go(c);
    ASSERT_EQ(report_or_fail(c), 2u);
    EXPECT_TRUE(pty_wait_until(c.pty, [&] { return !c.pty.screen.cursor_visible; }, WAIT_MS));
    EXPECT_EQ(c.pty.screen.bells, 0);
    go(c);
    ASSERT_EQ(report_or_fail(c), 3u);
    EXPECT_TRUE(cursor_at(4, 3, true)) << col << "," << row;
    EXPECT_TRUE(pty_wait_until(c.pty, [&] { return c.pty.screen.bells == 1; }, WAIT_MS));
    go(c);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

// Facts the batching child reports, in this order.
enum BatchReport : uint32_t { BATCH_DRAWN = 1, BATCH_CELL_DRAWN = 2 };

TEST(LocalConsole, RefreshBatchesManyWritesAndSendsOnlyWhatChanged) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int go_fd, int out) {
        if (!local_console_open(-1)) return 10;
        put_text(0, 0, "BATCH", 0x07);
        bios_set_cursor(0, 24);
        local_console_refresh(true);
        report(out, BATCH_DRAWN);

        // Nothing changed: even a forced refresh sends nothing.
        uint32_t before = local_console.refresh_count;
        local_console_refresh(true);
        report(out, local_console.refresh_count - before);

        // A burst of writes, each followed by an unforced refresh, as the door does.
        before = local_console.refresh_count;
        uint64_t start = child_ms();
        for (int i = 0; i < 20000; ++i) {
            video_put(static_cast<uint8_t>(i % 80), 10, static_cast<uint8_t>('a' + i % 26), 0x07);
            local_console_refresh(false);
        }
        report(out, local_console.refresh_count - before);
        report(out, static_cast<uint32_t>(child_ms() - start));
        put_text(0, 12, "BURST DONE", 0x07);
        local_console_refresh(true);
        report(out, 0);

        // One cell changed after the screen is settled.
        if (!wait_go(go_fd)) return 1;
        video_put(40, 20, '#', 0x4F);
        local_console_refresh(true);
        report(out, BATCH_CELL_DRAWN);
        wait_go(go_fd);
        return 0;
    }));
    ASSERT_EQ(report_or_fail(c), BATCH_DRAWN);
    EXPECT_EQ(report_or_fail(c), 0u) << "a refresh without a change was sent";
    uint32_t updates = report_or_fail(c);
    uint32_t elapsed_ms = report_or_fail(c);
    // At most one update per 20 ms of the burst (plus the one its first write may start).
    EXPECT_LE(updates, elapsed_ms / LOCAL_REFRESH_INTERVAL_MS + 2) << elapsed_ms << " ms";
    EXPECT_LT(updates, 20000u);
    ASSERT_EQ(report_or_fail(c), 0u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "BURST DONE", WAIT_MS));
    // The last write of the burst is on the screen: the batching loses nothing.
    EXPECT_EQ(screen_cell(c.pty.screen, 19999 % 80 + 1, 11).ch, char32_t('a' + 19999 % 26));
    int col, row;
    ASSERT_TRUE(pty_wait_until(c.pty, [&] {
        screen_cursor(c.pty.screen, &col, &row);
        return col == 1 && row == 25;
    }, WAIT_MS));

    size_t before = c.pty.bytes_read;
    go(c);
    ASSERT_EQ(report_or_fail(c), BATCH_CELL_DRAWN);
    ASSERT_TRUE(pty_wait_until(c.pty, [&] {
        screen_cursor(c.pty.screen, &col, &row);
        return screen_cell(c.pty.screen, 41, 21).ch == U'#' && col == 1 && row == 25;
    }, WAIT_MS));
    EXPECT_EQ(screen_pc_attr(screen_cell(c.pty.screen, 41, 21)), 0x4F);
    // A repaint of the screen would be thousands of bytes; one cell is a few dozen.
    EXPECT_LT(c.pty.bytes_read - before, 64u);
    go(c);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

// ---- keys ---------------------------------------------------------------------

// Opens the console and reports every BIOS key it receives until the test closes the
// go pipe.
int echo_keys(int go_fd, int out) {
    if (!local_console_open(-1)) return 10;
    put_text(0, 0, "KEYS", 0x07);
    local_console_refresh(true);
    report(out, 0xFFFF0000u);
    for (;;) {
        pollfd p[2] = {{local_console_input_fd(), POLLIN, 0}, {go_fd, POLLIN, 0}};
        poll(p, 2, 10);
        if (p[1].revents) break;
        local_console_service();
        while (bios_key_waiting()) report(out, bios_read_key());
    }
    local_console_close();
    return 0;
}

struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> keys;
};

uint16_t ext(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

// Each case's bytes are followed by a 'z', so a stray byte after the key shows up.
const std::vector<KeyCase>& key_cases() {
    static const std::vector<KeyCase> cases = {
        {"letter", "a", {'a'}},
        {"enter", "\r", {13}},
        {"del as backspace", "\x7f", {8}},
        {"backspace", "\x08", {8}},
        {"tab", "\t", {9}},
        {"ctrl-c", "\x03", {3}},
        {"ctrl-s and ctrl-q", "\x13\x11", {0x13, 0x11}},
        {"f1 xterm", "\x1bOP", {ext(SCAN_F1)}},
        {"f1 vt220", "\x1b[11~", {ext(SCAN_F1)}},
        {"f1 linux", "\x1b[[A", {ext(SCAN_F1)}},
        {"f4 xterm", "\x1bOS", {ext(SCAN_F1 + 3)}},
        {"f5 linux", "\x1b[[E", {ext(SCAN_F1 + 4)}},
        {"f5", "\x1b[15~", {ext(SCAN_F1 + 4)}},
        {"f6", "\x1b[17~", {ext(SCAN_F1 + 5)}},
        {"f10", "\x1b[21~", {ext(SCAN_F1 + 9)}},
        {"shift-f1 xterm", "\x1b[1;2P", {ext(SCAN_SHIFT_F1)}},
        {"shift-f1 old xterm", "\x1bO2P", {ext(SCAN_SHIFT_F1)}},
        {"shift-f1 linux", "\x1b[23~", {ext(SCAN_SHIFT_F1)}},
        {"shift-f3 linux", "\x1b[25~", {ext(SCAN_SHIFT_F1 + 2)}},
        {"shift-f5 xterm", "\x1b[15;2~", {ext(SCAN_SHIFT_F1 + 4)}},
        {"shift-f10 xterm", "\x1b[21;2~", {ext(SCAN_SHIFT_F1 + 9)}},
        {"shift-f10 linux", "\x1b[34~", {ext(SCAN_SHIFT_F1 + 9)}},
        {"ctrl-f1", "\x1b[1;5P", {ext(0x5E)}},
        {"alt-f2", "\x1b[1;3Q", {ext(0x69)}},
        {"alt-x", "\x1bx", {ext(0x2D)}},
        {"alt-shift-x", "\x1bX", {ext(0x2D)}},
        {"alt-n", "\x1bn", {ext(0x31)}},
        {"alt-p", "\x1bp", {ext(0x19)}},
        {"up", "\x1b[A", {ext(SCAN_UP)}},
        {"up application", "\x1bOA", {ext(SCAN_UP)}},
        {"down", "\x1b[B", {ext(SCAN_DOWN)}},
        {"right", "\x1b[C", {ext(SCAN_RIGHT)}},
        {"left", "\x1bOD", {ext(SCAN_LEFT)}},
        {"shift-up", "\x1b[1;2A", {ext(SCAN_UP)}},
        {"home", "\x1b[H", {ext(SCAN_HOME)}},
        {"home application", "\x1bOH", {ext(SCAN_HOME)}},
        {"home vt220", "\x1b[1~", {ext(SCAN_HOME)}},
        {"home rxvt", "\x1b[7~", {ext(SCAN_HOME)}},
        {"end", "\x1b[F", {ext(SCAN_END)}},
        {"end vt220", "\x1b[4~", {ext(SCAN_END)}},
        {"pgup", "\x1b[5~", {ext(SCAN_PGUP)}},
        {"pgdn", "\x1b[6~", {ext(SCAN_PGDN)}},
        {"insert", "\x1b[2~", {ext(SCAN_INSERT)}},
        {"delete", "\x1b[3~", {ext(SCAN_DELETE)}},
        {"shift-tab", "\x1b[Z", {ext(0x0F)}},
        {"keypad enter", "\x1bOM", {13}},
        {"keypad digit", "\x1bOr", {'2'}},
        {"two keys in one read", "\x1b[A\x1b[B", {ext(SCAN_UP), ext(SCAN_DOWN)}},
        {"esc esc then key", "\x1b\x1b[A", {27, ext(SCAN_UP)}},
        {"typed e acute", "\xc3\xa9", {0x82}},
        {"typed box corner", "\xe2\x95\x94", {0xC9}},
        {"nul", std::string("\0", 1), {ext(0x03)}},
        // Unknown or unwanted sequences vanish entirely.
        {"unknown tilde code", "\x1b[99~", {}},
        {"device attributes report", "\x1b[?1;2c", {}},
        {"mouse report", "\x1b[<0;12;5M", {}},
        {"colour report", "\x1b]11;rgb:0000/0000/0000\x07", {}},
        {"colour report st", "\x1b]11;rgb:0000/0000/0000\x1b\\", {}},
        {"alt-digit", "\x1b" "1", {}},
        {"linux unknown", "\x1b[[Z", {}},
        {"overlong", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16~", {}},
        {"invalid utf-8", "\xff\xc3", {}},
        {"no pc glyph", "\xe2\x82\xac", {}},
        {"ctrl-f11", "\x1b[23;5~", {}},
    };
    return cases;
}

std::string keys_text(const std::vector<uint16_t>& keys) {
    std::string out;
    char buf[16];
    for (uint16_t k : keys) {
        snprintf(buf, sizeof buf, "%04X ", k);
        out += buf;
    }
    return out;
}

// Reads `count` keys from the child.
std::vector<uint16_t> read_keys(ConsoleChild& c, size_t count) {
    std::vector<uint16_t> keys;
    for (size_t i = 0; i < count; ++i) {
        uint32_t value;
        if (!next_report(c, &value)) break;
        keys.push_back(static_cast<uint16_t>(value));
    }
    return keys;
}

struct LocalConsoleKeys : testing::Test {
    ConsoleChild c;
    void SetUp() override {
        ASSERT_TRUE(start_child(c, echo_keys));
        ASSERT_EQ(report_or_fail(c), 0xFFFF0000u);
        ASSERT_TRUE(pty_wait_for_text(c.pty, "KEYS", WAIT_MS));
    }
    void finish() {
        close(c.to_child);
        c.to_child = -1;
        EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
    }
};

// Scrolls of the caller's window (rows 1 to 23), as line feeds on its last row make them:
// the rows they only move are not drawn again, whatever the scrolls are mixed with.
struct ScrollCase {
    const char* name;
    int scrolls;          // scrolls of rows 0-22 between two updates
    bool other_scroll;    // one more of rows 0-9 among them (the terminal's rows cannot follow)
    uint32_t most_cells;  // cells the update may draw
};

class LocalConsoleScrolling : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(LocalConsoleScrolling, MovedRowsAreNotDrawnAgainAndTheScreenShowsVideoMemory) {
    const ScrollCase sc = GetParam();
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [sc](int go_fd, int out) {
        if (!local_console_open(-1)) return 10;
        char line[16];
        for (int row = 0; row < 23; ++row) {
            // Whole rows, each its own, so a row moved to its neighbour's place differs in every cell.
            for (uint8_t col = 8; col < 80; ++col) video_put(col, static_cast<uint8_t>(row), static_cast<uint8_t>('a' + row), 0x07);
            snprintf(line, sizeof line, "LINE %02d ", row);
            put_text(0, static_cast<uint8_t>(row), line, static_cast<uint8_t>(0x07 + row % 8));
        }
        video_scroll_up(0, 0, 79, 22, 0x07);   // the first scroll names the window's rows
        put_text(0, 22, "LINE 23", 0x07);
        local_console_refresh(true);
        report(out, 1);
        if (!wait_go(go_fd)) return 1;
        const uint32_t before = local_console.cells_drawn;
        for (int i = 0; i < sc.scrolls; ++i) {
            video_scroll_up(0, 0, 79, 22, 0x07);
            snprintf(line, sizeof line, "NEW %02d", i);
            put_text(0, 22, line, 0x1E);
            if (sc.other_scroll && i == 0) video_scroll_up(0, 0, 79, 9, 0x07);
        }
        put_text(40, 5, "X", 0x4F);   // and one cell of a moved row changes too
        local_console_refresh(true);
        report(out, local_console.cells_drawn - before);
        wait_go(go_fd);
        return 0;
    }));
    ASSERT_EQ(report_or_fail(c), 1u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "LINE 23", WAIT_MS)) << screen_dump(c.pty.screen);
    go(c);
    const uint32_t drawn = report_or_fail(c);
    EXPECT_LE(drawn, sc.most_cells);
    // What the terminal shows is video memory, cell for cell, after the update.
    ASSERT_TRUE(pty_wait_until(c.pty, [&] { return screen_cell(c.pty.screen, 41, 6).ch == U'X'; }, WAIT_MS))
        << screen_dump(c.pty.screen);
    // The window's rows as the child wrote and scrolled them, by their text.
    std::vector<std::string> want;
    for (int row = 1; row < 23; ++row)
        want.push_back("LINE " + std::string(row < 10 ? "0" : "") + std::to_string(row) + " " +
                       std::string(72, static_cast<char>('a' + row)));
    want.push_back("LINE 23");
    for (int i = 0; i < sc.scrolls; ++i) {
        want.erase(want.begin());
        want.push_back("NEW " + std::string(i < 10 ? "0" : "") + std::to_string(i));
        if (sc.other_scroll && i == 0) {
            want.erase(want.begin());
            want.insert(want.begin() + 9, "");
        }
    }
    for (int row = 0; row < 23; ++row) {
        std::string shown = screen_text(c.pty.screen, row + 1);
        std::string expect = want[static_cast<size_t>(row)];
        expect.resize(80, ' ');
        if (row == 5) expect[40] = 'X';
        shown.resize(80, ' ');
        EXPECT_EQ(shown, expect) << "row " << row + 1 << "\n" << screen_dump(c.pty.screen);
    }
    go(c);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scrolls, LocalConsoleScrolling,
    ::testing::Values(
        // One scroll: the new row and the changed cell, not the 22 rows moved.
        ScrollCase{"One", 1, false, 80 + 1},
        // Five scrolls: five new rows.
        ScrollCase{"Five", 5, false, 5 * 80 + 1},
        // More scrolls than the window has rows: the whole window is new, and no more.
        ScrollCase{"PastTheWindow", 30, false, 23 * 80},
        // A scroll of other rows among them: the cells are compared one by one, and only
        // the ones that differ are drawn (the rows are not moved on the terminal).
        ScrollCase{"MixedWithAnotherScroll", 3, true, 23 * 80}),
    [](const ::testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

TEST_F(LocalConsoleKeys, TerminalBytesBecomeBiosKeys) {
    for (const KeyCase& k : key_cases()) {
        pty_send(c.pty, k.bytes + "z");
        std::vector<uint16_t> want = k.keys;
        want.push_back('z');
        std::vector<uint16_t> got = read_keys(c, want.size());
        EXPECT_EQ(keys_text(got), keys_text(want)) << k.name;
        if (got.size() < want.size()) break;  // the child is gone or stuck
    }
    finish();
}

TEST_F(LocalConsoleKeys, LoneEscBecomesTheEscKeyAfterItsTimeout) {
    pty_send(c.pty, "\x1b");
    EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({27}));
    pty_send(c.pty, "z");  // and the decoder is back between keys
    EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({'z'}));
    // A sequence cut short is dropped, not delivered. A 'y' that comes while the
    // sequence still waits ends it as an unknown sequence, so 'y' is typed until one
    // arrives; the first key must be that 'y'.
    pty_send(c.pty, "\x1b[");
    uint32_t value = 0;
    bool got = false;
    for (int attempt = 0; attempt < 20 && !got; ++attempt) {
        got = next_report(c, &value, 250);
        if (!got) pty_send(c.pty, "y");
    }
    EXPECT_TRUE(got);
    EXPECT_EQ(value, uint32_t('y'));
    finish();
}

// The decoder's trace (KESTRACE keys) says, byte by byte, where the decoder stood and
// which keys it made; a sequence it drops ends with no key, and a lone Esc's time-out has
// a line of its own.
TEST(LocalConsole, KeyTraceNamesEachByteStateAndKey) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string trace = dir.at("keys.trace");
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [&](int go_fd, int out) {
        setenv("KESTRACE", ("keys:" + trace).c_str(), 1);
        return echo_keys(go_fd, out);
    }));
    ASSERT_EQ(report_or_fail(c), 0xFFFF0000u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "KEYS", WAIT_MS));
    struct TraceCase {
        std::string bytes;
        std::vector<uint16_t> keys;   // before the 'z' that follows every case
        const char* lines;
    };
    const TraceCase cases[] = {
        {"a", {'a'}, "61 ground -> ground: key 61\n"},
        {"\x1b[A", {ext(0x48)},
         "1B ground -> escape\n5B escape -> csi\n41 csi -> ground: key 00 48\n"},
        {"\x1b[99~", {}, "1B ground -> escape\n5B escape -> csi\n39 csi -> csi\n39 csi -> csi\n7E csi -> ground\n"},
        {"\xc3\xa9", {0x82}, "C3 ground -> utf8\nA9 utf8 -> ground: key 82\n"},
        {"\x1b\x1bx", {27, ext(0x2D)}, "1B ground -> escape\n1B escape -> escape: key 1B\n78 escape -> ground: key 00 2D\n"},
        {"\x1b[\r", {13}, "1B ground -> escape\n5B escape -> csi\n0D csi -> ground: key 0D\n"},
    };
    std::string want;
    for (const TraceCase& k : cases) {
        pty_send(c.pty, k.bytes + "z");
        std::vector<uint16_t> keys = k.keys;
        keys.push_back('z');
        ASSERT_EQ(keys_text(read_keys(c, keys.size())), keys_text(keys));
        want += std::string(k.lines) + "7A ground -> ground: key 7A\n";
    }
    pty_send(c.pty, "\x1b");
    ASSERT_EQ(keys_text(read_keys(c, 1)), keys_text({27}));
    want += "1B ground -> escape\n-- escape -> ground (timed out): key 1B\n";
    close(c.to_child);
    c.to_child = -1;
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
    std::ifstream in(trace);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, want);
}

// ---- the keys of the sysop's table, as each terminal's own terminfo entry says it sends them ----

struct TermKeys {
    const char* term;
    int shift_f1;   // the terminfo function key that Shift-F1 sends: kf13 on xterm and tmux, kf11 where
                    // Shift adds ten (the Linux console, rxvt, screen)
};

// What the terminfo entry of term names capability cap, as tput gives it; empty when it has none.
std::string terminfo_key(const char* term, const char* cap) {
    std::string command = std::string("tput -T ") + term + " " + cap + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[64];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (pclose(p) != 0) return "";
    return out;
}

class SysopTableKeys : public testing::TestWithParam<TermKeys> {};

TEST_P(SysopTableKeys, ArriveAsTheirBiosKeys) {
    const TermKeys& t = GetParam();
    struct Want {
        std::string cap;
        uint16_t key;
    };
    std::vector<Want> wants = {
        {"khome", ext(SCAN_HOME)}, {"kpp", ext(SCAN_PGUP)}, {"knp", ext(SCAN_PGDN)},
        {"kcuu1", ext(SCAN_UP)},   {"kcud1", ext(SCAN_DOWN)},
    };
    for (int n = 1; n <= 10; ++n) {
        wants.push_back({"kf" + std::to_string(n), ext(static_cast<uint8_t>(SCAN_F1 + n - 1))});
        wants.push_back({"kf" + std::to_string(t.shift_f1 + n - 1), ext(static_cast<uint8_t>(SCAN_SHIFT_F1 + n - 1))});
    }
    ConsoleChild c;
    const char* term = t.term;
    ASSERT_TRUE(start_child(c, [term](int go_fd, int out) {
        setenv("TERM", term, 1);
        return echo_keys(go_fd, out);
    }));
    ASSERT_EQ(report_or_fail(c), 0xFFFF0000u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "KEYS", WAIT_MS));
    int checked = 0;
    for (const Want& w : wants) {
        std::string bytes = terminfo_key(term, w.cap.c_str());
        if (bytes.empty()) continue;   // a key this terminal does not have (screen has no kf21)
        pty_send(c.pty, bytes + "z");
        EXPECT_EQ(keys_text(read_keys(c, 2)), keys_text({w.key, 'z'})) << term << " " << w.cap;
        ++checked;
    }
    // screen names only F11 and F12 beyond F10: the other shifted keys pass through it as the
    // sysop's own terminal sends them, and those are the xterm, rxvt and Linux cases.
    EXPECT_GE(checked, 17) << term;
    // Alt as an ESC prefix, for each Alt key of the table.
    for (char letter : {'n', 'x', 'f', 'i', 'p', 'm', 'b'}) {
        pty_send(c.pty, std::string("\x1b") + letter + "z");
        EXPECT_EQ(keys_text(read_keys(c, 2)), keys_text({ext(scan_for_alt_letter(letter)), 'z'})) << term << letter;
    }
    close(c.to_child);
    c.to_child = -1;
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, SysopTableKeys,
                         testing::Values(TermKeys{"xterm-256color", 13}, TermKeys{"xterm", 13},
                                         TermKeys{"tmux-256color", 13}, TermKeys{"screen-256color", 11},
                                         TermKeys{"screen", 11}, TermKeys{"linux", 11},
                                         TermKeys{"rxvt-unicode-256color", 11}),
                         [](const testing::TestParamInfo<TermKeys>& info) {
                             std::string name = info.param.term;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// A paste of far more keys than the keyboard buffer holds, read by a door that takes one
// key at a time: every key arrives, in order.
TEST(LocalConsole, APasteLongerThanTheKeyboardBufferLosesNoKey) {
    ConsoleChild c;
    constexpr int PASTED = 300;
    ASSERT_TRUE(start_child(c, [](int go_fd, int out) {
        if (!local_console_open(-1)) return 10;
        put_text(0, 0, "PASTE", 0x07);
        local_console_refresh(true);
        report(out, 1);
        if (!wait_go(go_fd)) return 1;
        int got = 0;
        uint64_t give_up = child_ms() + 5000;
        while (got < PASTED && child_ms() < give_up) {
            pollfd p{local_console_input_fd(), POLLIN, 0};
            poll(&p, 1, 2);
            local_console_service();
            if (bios_key_waiting()) {
                report(out, bios_read_key());
                ++got;
            }
        }
        local_console_close();
        return 0;
    }));
    ASSERT_EQ(report_or_fail(c), 1u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "PASTE", WAIT_MS));
    std::string paste;
    for (int i = 0; i < PASTED; ++i) paste += static_cast<char>('a' + i % 26);
    pty_send(c.pty, paste);
    usleep(100000);   // all of it waits in the terminal before the door reads a key
    go(c);
    std::vector<uint16_t> want;
    for (char ch : paste) want.push_back(static_cast<uint8_t>(ch));
    EXPECT_EQ(keys_text(read_keys(c, PASTED)), keys_text(want));
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

VTermKey fkey(int n) { return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)); }

TEST_F(LocalConsoleKeys, KeysAsTheTerminalsKeyboardSendsThem) {
    struct Typed {
        VTermKey key;
        VTermModifier mod;
        uint16_t want;
    };
    const Typed typed[] = {
        {fkey(1), VTERM_MOD_NONE, ext(SCAN_F1)},
        {fkey(2), VTERM_MOD_NONE, ext(SCAN_F1 + 1)},
        {fkey(5), VTERM_MOD_NONE, ext(SCAN_F1 + 4)},
        {fkey(10), VTERM_MOD_NONE, ext(SCAN_F1 + 9)},
        {fkey(1), VTERM_MOD_SHIFT, ext(SCAN_SHIFT_F1)},
        {fkey(4), VTERM_MOD_SHIFT, ext(SCAN_SHIFT_F1 + 3)},
        {fkey(10), VTERM_MOD_SHIFT, ext(SCAN_SHIFT_F1 + 9)},
        {VTERM_KEY_UP, VTERM_MOD_NONE, ext(SCAN_UP)},
        {VTERM_KEY_DOWN, VTERM_MOD_NONE, ext(SCAN_DOWN)},
        {VTERM_KEY_LEFT, VTERM_MOD_NONE, ext(SCAN_LEFT)},
        {VTERM_KEY_RIGHT, VTERM_MOD_NONE, ext(SCAN_RIGHT)},
        {VTERM_KEY_HOME, VTERM_MOD_NONE, ext(SCAN_HOME)},
        {VTERM_KEY_END, VTERM_MOD_NONE, ext(SCAN_END)},
        {VTERM_KEY_PAGEUP, VTERM_MOD_NONE, ext(SCAN_PGUP)},
        {VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE, ext(SCAN_PGDN)},
        {VTERM_KEY_INS, VTERM_MOD_NONE, ext(SCAN_INSERT)},
        {VTERM_KEY_DEL, VTERM_MOD_NONE, ext(SCAN_DELETE)},
        {VTERM_KEY_ENTER, VTERM_MOD_NONE, 13},
        {VTERM_KEY_BACKSPACE, VTERM_MOD_NONE, 8},
    };
    for (const Typed& t : typed) {
        screen_type_key(c.pty.screen, t.key, t.mod);
        EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({t.want})) << "vterm key " << t.key;
    }
    screen_type_char(c.pty.screen, U'x', VTERM_MOD_ALT);
    EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({ext(0x2D)}));
    screen_type_char(c.pty.screen, U'f', VTERM_MOD_ALT);
    EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({ext(0x21)}));
    screen_type_key(c.pty.screen, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
    EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({27}));
    finish();
}

// ---- through the idle call, as the door runs it ----

bool idle_child_stop;   // the test closed the go pipe

// Keys reach the door through the idle call, which here sleeps without a limit of its own:
// only the terminal's bytes or the console's own deadlines can end a sleep.
int keys_through_idle(int go_fd, int out) {
    if (!local_console_open(-1)) return 10;
    idle_add_source(local_console_input_fd(), POLLIN, [](void*, short) { local_console_service(); }, nullptr);
    idle_add_source(go_fd, POLLIN, [](void*, short) { idle_child_stop = true; }, nullptr);
    put_text(0, 0, "IDLE", 0x07);
    local_console_refresh(true);
    report(out, 0xFFFF0000u);
    while (!idle_child_stop) {
        platform_idle(IDLE_NO_LIMIT);
        while (bios_key_waiting()) report(out, bios_read_key());
    }
    local_console_close();
    return 0;
}

TEST(LocalConsole, ALoneEscWakesTheIdleCallWhenItsWaitIsOver) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, keys_through_idle));
    ASSERT_EQ(report_or_fail(c), 0xFFFF0000u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "IDLE", WAIT_MS));
    pty_send(c.pty, "\x1b");
    EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({27}));
    pty_send(c.pty, "\x1b[A");   // a whole sequence is one key, as before
    EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({ext(0x48)}));
    close(c.to_child);
    c.to_child = -1;
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

TEST(LocalConsole, AnUpdateHeldBackIsDrawnByTheIdleCall) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int go_fd, int out) {
        if (!local_console_open(-1)) return 10;
        put_text(0, 0, "FIRST", 0x07);
        local_console_refresh(true);
        // Written straight after an update: the unforced refresh holds it back (tried again
        // should the child have been held up for the 20 ms between the two).
        uint32_t drawn = local_console.refresh_count;
        for (int i = 0; i < 5 && local_console.refresh_count == drawn; ++i) {
            drawn = local_console.refresh_count;
            put_text(0, 2, "HELD", 0x07);
            video_put(static_cast<uint8_t>(4 + i), 2, '!', 0x07);
            local_console_refresh(false);
        }
        report(out, local_console.refresh_count == drawn ? 1 : 0);
        platform_idle(IDLE_NO_LIMIT);   // nothing but the held-back update can end this sleep
        report(out, local_console.refresh_count - drawn);
        wait_go(go_fd);
        return 0;
    }));
    ASSERT_EQ(report_or_fail(c), 1u) << "the update was not held back";
    EXPECT_EQ(report_or_fail(c), 1u);
    EXPECT_TRUE(pty_wait_for_text(c.pty, "HELD", WAIT_MS));
    go(c);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

TEST(LocalConsole, CtrlCIsAKeyAndLeavesTheProgramRunning) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int go_fd, int out) {
        // The door's own signal setup: ncurses must neither replace nor add handlers.
        if (!local_console_open(-1)) return 10;
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGWINCH}) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            if (now.sa_handler != SIG_DFL) return 20 + sig;
        }
        return echo_keys(go_fd, out);
    }));
    ASSERT_EQ(report_or_fail(c), 0xFFFF0000u);
    pty_send(c.pty, "\x03");
    EXPECT_EQ(keys_text(read_keys(c, 1)), keys_text({3}));
    pty_send(c.pty, "\x1c\x1a");  // Ctrl-\ and Ctrl-Z neither quit nor stop it
    EXPECT_EQ(keys_text(read_keys(c, 2)), keys_text({0x1C, 0x1A}));
    EXPECT_EQ(waitpid(c.pty.pid, nullptr, WNOHANG), 0);
    close(c.to_child);
    c.to_child = -1;
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

// ---- headless and the terminal's life -----------------------------------------

struct HeadlessCase {
    const char* name;
    const char* variable;
    const char* value;  // nullptr: unset
};

void PrintTo(const HeadlessCase& c, std::ostream* os) { *os << c.name; }

class LocalConsoleHeadless : public testing::TestWithParam<HeadlessCase> {};

TEST_P(LocalConsoleHeadless, NothingIsDrawnAndNoKeysCome) {
    ConsoleChild c;
    HeadlessCase hc = GetParam();
    ASSERT_TRUE(start_child(c, [hc](int go_fd, int out) {
        if (hc.value)
            setenv(hc.variable, hc.value, 1);
        else
            unsetenv(hc.variable);
        bool opened = local_console_open(-1);
        put_text(0, 0, "Hello", 0x07);
        local_console_refresh(true);
        report(out, opened ? 1 : 0);
        report(out, static_cast<uint32_t>(local_console_input_fd()));
        if (!wait_go(go_fd)) return 1;
        local_console_service();
        report(out, bios_key_waiting() ? 1 : 0);
        local_console_suspend();
        local_console_resume();
        local_console_close();
        if (write(1, "END", 3) != 3) return 2;
        return video_get(0, 0).ch == 'H' ? 0 : 3;  // video memory is kept all the same
    }));
    EXPECT_EQ(report_or_fail(c), 0u);
    EXPECT_EQ(report_or_fail(c), static_cast<uint32_t>(-1));
    pty_send(c.pty, "abc\r");
    go(c);
    EXPECT_EQ(report_or_fail(c), 0u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "END", WAIT_MS));
    EXPECT_FALSE(screen_contains(c.pty.screen, "Hello")) << screen_dump(c.pty.screen);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleSettings, LocalConsoleHeadless,
    testing::Values(HeadlessCase{"forced", "KESCONSOLE", "headless"},
                    HeadlessCase{"dumb", "TERM", "dumb"},
                    HeadlessCase{"no_term", "TERM", nullptr},
                    HeadlessCase{"empty_term", "TERM", ""},
                    HeadlessCase{"unknown_term", "TERM", "no-such-terminal-type"}),
    [](const testing::TestParamInfo<HeadlessCase>& info) { return std::string(info.param.name); });

TEST(LocalConsole, HeadlessWithoutAControllingTerminal) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();  // a new session has no controlling terminal
        setenv("TERM", "xterm-256color", 1);
        if (local_console_open(-1)) _exit(1);
        if (local_console_input_fd() != -1) _exit(2);
        video_put(0, 0, 'A', 0x07);
        local_console_refresh(true);
        local_console_service();
        _exit(bios_key_waiting() ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LocalConsole, CallersOwnTerminalIsNeverTakenForTheConsole) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int, int out) {
        int tty = open("/dev/tty", O_RDWR);
        int other[2];
        if (tty < 0 || pipe(other) != 0) return 9;
        report(out, local_console_open(0));    // stdin is the caller's line
        report(out, local_console_open(1));    // so is stdout
        report(out, local_console_open(tty));  // the same terminal, opened by name
        report(out, local_console_open(other[0]));  // a pipe is someone else's line
        local_console_close();
        return 0;
    }));
    EXPECT_EQ(report_or_fail(c), 0u);
    EXPECT_EQ(report_or_fail(c), 0u);
    EXPECT_EQ(report_or_fail(c), 0u);
    EXPECT_EQ(report_or_fail(c), 1u);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

bool terminal_is_cooked(int master) {
    termios t{};
    if (tcgetattr(master, &t) != 0) return false;
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

TEST(LocalConsole, ExitRestoresTheTerminalAndCloseIsSafeTwice) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int go_fd, int out) {
        if (!local_console_open(-1)) return 10;
        report(out, 1);
        wait_go(go_fd);
        exit(0);  // no close: the exit hook must restore the terminal
    }));
    ASSERT_EQ(report_or_fail(c), 1u);
    EXPECT_FALSE(terminal_is_cooked(c.pty.master));  // raw while the console has it
    go(c);
    ASSERT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
    EXPECT_TRUE(terminal_is_cooked(c.pty.master));

    ConsoleChild twice;
    ASSERT_TRUE(start_child(twice, [](int, int out) {
        if (!local_console_open(-1)) return 10;
        local_console_close();
        local_console_close();
        report(out, local_console_input_fd() == -1);
        exit(0);  // and the exit hook after both
    }));
    EXPECT_EQ(report_or_fail(twice), 1u);
    EXPECT_EQ(pty_wait_exit(twice.pty, WAIT_MS), 0);
    EXPECT_TRUE(terminal_is_cooked(twice.pty.master));
}

TEST(LocalConsole, ShellGetsTheTerminalAndTheScreenComesBack) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int go_fd, int out) {
        if (!local_console_open(-1)) return 10;
        put_text(0, 0, "DOOR SCREEN", 0x1F);
        local_console_refresh(true);
        report(out, 1);
        if (!wait_go(go_fd)) return 1;
        local_console_suspend();
        termios t{};
        tcgetattr(0, &t);
        report(out, (t.c_lflag & ICANON) ? 1 : 0);
        report(out, static_cast<uint32_t>(local_console_input_fd()));
        video_put(0, 1, '*', 0x07);  // the door may write meanwhile; it is shown later
        local_console_refresh(true);
        if (write(1, "\r\nSHELL OUTPUT\r\n", 16) != 16) return 2;
        if (!wait_go(go_fd)) return 1;
        local_console_resume();
        report(out, 2);
        wait_go(go_fd);
        return 0;
    }));
    ASSERT_EQ(report_or_fail(c), 1u);
    ASSERT_TRUE(pty_wait_for_text(c.pty, "DOOR SCREEN", WAIT_MS));
    go(c);
    EXPECT_EQ(report_or_fail(c), 1u) << "the shell must get a line-mode terminal";
    EXPECT_EQ(report_or_fail(c), static_cast<uint32_t>(-1));
    ASSERT_TRUE(pty_wait_for_text(c.pty, "SHELL OUTPUT", WAIT_MS));
    go(c);
    ASSERT_EQ(report_or_fail(c), 2u);
    EXPECT_TRUE(pty_wait_until(c.pty, [&] {
        return !screen_contains(c.pty.screen, "SHELL OUTPUT") && screen_contains(c.pty.screen, "DOOR SCREEN") &&
               screen_cell(c.pty.screen, 1, 2).ch == U'*';
    }, WAIT_MS)) << screen_dump(c.pty.screen);
    EXPECT_FALSE(terminal_is_cooked(c.pty.master));
    go(c);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

TEST(LocalConsole, HungUpTerminalTurnsHeadlessInsteadOfPollingForever) {
    ConsoleChild c;
    ASSERT_TRUE(start_child(c, [](int, int out) {
        signal(SIGHUP, SIG_IGN);  // the door's own handler decides what a hang-up means
        if (!local_console_open(-1)) return 10;
        report(out, 1);
        for (int i = 0; i < 1000 && local_console_input_fd() >= 0; ++i) {
            pollfd p{local_console_input_fd(), POLLIN, 0};
            poll(&p, 1, 10);
            local_console_service();
        }
        report(out, local_console_input_fd() == -1 && !local_console.active);
        video_put(0, 0, 'x', 0x07);
        local_console_refresh(true);  // harmless now
        return 0;
    }));
    ASSERT_EQ(report_or_fail(c), 1u);
    pty_hang_up(c.pty);
    uint32_t value = 0;
    ASSERT_TRUE(next_report(c, &value));
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(pty_wait_exit(c.pty, WAIT_MS), 0);
}

}  // namespace
