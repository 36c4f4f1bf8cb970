// The test screen itself: libvterm fed by hand, and programs started on a pty.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pty_program.h"
#include "tests/support/vterm_screen.h"

namespace {

void collect(const char* bytes, size_t len, void* user) {
    static_cast<std::string*>(user)->append(bytes, len);
}

TEST(VtermScreen, TextLandsWhereTheProgramPutIt) {
    VtermScreen s;
    screen_feed(s, "\x1b[2;5HAB\x1b[25;79HYZ");
    EXPECT_EQ(screen_text(s, 2), std::string(4, ' ') + "AB" + std::string(74, ' '));
    EXPECT_EQ(screen_text(s, 25).substr(78), "YZ");
    EXPECT_EQ(screen_text(s, 0), "");
    EXPECT_EQ(screen_text(s, 26), "");
    EXPECT_TRUE(screen_contains(s, "AB"));
    EXPECT_FALSE(screen_contains(s, "ABY"));  // rows are not joined
    screen_feed(s, "\x1b[3;1H\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97");
    EXPECT_EQ(screen_text(s, 3).substr(0, 9), "\u2554\u2550\u2557");
    EXPECT_EQ(screen_cell(s, 2, 3).ch, U'\u2550');
    int col, row;
    screen_cursor(s, &col, &row);
    EXPECT_EQ(col, 4);
    EXPECT_EQ(row, 3);
}

TEST(VtermScreen, ColoursComeBackAsPcColours) {
    struct Case {
        const char* sgr;
        uint8_t attr;
    };
    const Case cases[] = {
        {"", 0x07},                        // the terminal's defaults are light grey on black
        {"\x1b[31m", 0x04},                // ANSI red is PC red 4
        {"\x1b[34;43m", 0x61},             // blue on brown
        {"\x1b[1;31m", 0x0C},              // bold red: an 8-colour terminal's light red
        {"\x1b[91m", 0x0C},                // bright red as a colour of its own
        {"\x1b[5;36;44m", 0x93},           // blinking cyan on blue
        {"\x1b[38;2;224;0;0m", 0x04},      // RGB red, nearest palette colour
        {"\x1b[38;5;203m", 0x0C},          // a light red of the 256-colour cube
        {"\x1b[38;5;2;48;5;7m", 0x72},     // indexed through the 256-colour form
    };
    for (const Case& c : cases) {
        VtermScreen s;
        screen_feed(s, std::string(c.sgr) + "X");
        ScreenCell cell = screen_cell(s, 1, 1);
        EXPECT_EQ(cell.ch, U'X');
        EXPECT_EQ(int(screen_pc_attr(cell)), int(c.attr)) << "sgr case " << (&c - cases);
    }
}

TEST(VtermScreen, AnswersQueriesAndTypesKeysThroughTheReply) {
    VtermScreen s;
    std::string replies;
    screen_set_reply(s, collect, &replies);
    screen_feed(s, "\x1b[3;7H\x1b[6n");
    EXPECT_EQ(replies, "\x1b[3;7R");
    replies.clear();
    screen_type_key(s, static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)), VTERM_MOD_NONE);
    screen_type_key(s, static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)), VTERM_MOD_SHIFT);
    screen_type_char(s, U'x', VTERM_MOD_ALT);
    EXPECT_EQ(replies, "\x1bOP\x1b[1;2P\x1bx");
}

TEST(VtermScreen, TracksCursorVisibilityAndBells) {
    VtermScreen s;
    EXPECT_TRUE(s.cursor_visible);
    screen_feed(s, "\x1b[?25l\a\a");
    EXPECT_FALSE(s.cursor_visible);
    EXPECT_EQ(s.bells, 2);
    screen_feed(s, "\x1b[?25h");
    EXPECT_TRUE(s.cursor_visible);
}

TEST(PtyProgram, RunsAProgramWithItsEnvironmentAndDirectory) {
    PtyProgram p;
    ASSERT_TRUE(pty_start(p, {"/bin/sh", "-c", "printf '\\033[31mRED\\033[0m %s %s\\n' \"$GREETING\" \"$TERM\"; pwd; exit 3"},
                          {"GREETING=hello"}, "/tmp"));
    ASSERT_TRUE(pty_wait_for_text(p, "RED hello xterm-256color", 5000)) << screen_dump(p.screen);
    EXPECT_EQ(screen_cell(p.screen, 1, 1).fg, 4);
    EXPECT_EQ(pty_wait_exit(p, 5000), 3);
    EXPECT_TRUE(screen_contains(p.screen, "/tmp")) << screen_dump(p.screen);
}

TEST(PtyProgram, ProgramReadsTheTerminalsAnswerAndTypedText) {
    PtyProgram p;
    // The program asks where the cursor is, then reads a line the test types.
    ASSERT_TRUE(pty_start(p, {"/bin/bash", "-c",
                              "printf 'AT\\033[6n'; IFS= read -r -s -d R answer; printf ' GOT%s\\n' \"${answer#?}\"; "
                              "IFS= read -r line; printf 'LINE[%s]\\n' \"$line\""}));
    ASSERT_TRUE(pty_wait_for_text(p, "AT GOT[1;3", 5000)) << screen_dump(p.screen);
    pty_send(p, "typed words\r");
    EXPECT_TRUE(pty_wait_for_text(p, "LINE[typed words]", 5000)) << screen_dump(p.screen);
    EXPECT_EQ(pty_wait_exit(p, 5000), 0);
}

TEST(PtyProgram, ReportsASignalAndKillsWhatIsLeftRunning) {
    PtyProgram killed;
    ASSERT_TRUE(pty_start(killed, {"/bin/sh", "-c", "kill -TERM $$"}));
    EXPECT_EQ(pty_wait_exit(killed, 5000), 128 + 15);

    pid_t pid;
    {
        PtyProgram sleeper;
        ASSERT_TRUE(pty_start(sleeper, {"/bin/sleep", "600"}));
        pid = sleeper.pid;
        EXPECT_EQ(pty_wait_exit(sleeper, 50), -1);  // still running
    }
    EXPECT_NE(kill(pid, 0), 0);  // reaped and gone
}

TEST(PtyProgram, MissingProgramExitsWith127) {
    PtyProgram p;
    ASSERT_TRUE(pty_start(p, {"/no/such/program"}));
    EXPECT_EQ(pty_wait_exit(p, 5000), 127);
}

}  // namespace
