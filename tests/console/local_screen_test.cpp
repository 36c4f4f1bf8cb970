// The local screen driver: the ANSI interpreter, the PC console channel under it,
// the window, attributes, keyboard and printer echo, checked on video memory.
#include "kit/console/local_screen.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kit/platform/pc_keyboard.h"
#include "kit/platform/pc_video.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "tests/support/local_screen_text.h"
#include "tests/support/scratch_dir.h"

namespace {

// Sends text with ANSI sequences through the local console and checks the resulting cells,
// attributes and cursor in emulated video memory. Most tests use a fixture that restarts the
// driver with direct video; parameterised suites built on it cover colours and cursor moves. Tests
// of the start-up choices set the environment or video state first and call local_screen_init
// themselves, because the order matters there. Keyboard tests push keys into a queue and read them
// back, and printer tests read what reached a scratch file. Screen positions here count from 1,
// column first, while the video layer counts from 0.
void write(std::string_view s) { local_console_write(s); }

// Turns the 1-based position used by the driver into the 0-based one of video_get.
uint8_t char_at(int x, int y) { return video_get(x - 1, y - 1).ch; }
uint8_t attr_at(int x, int y) { return video_get(x - 1, y - 1).attr; }

class LocalScreen : public ::testing::Test {
protected:
    // Either variable can switch the driver to BIOS output, so both are removed before it starts;
    // a value inherited from the shell would otherwise change the path under test.
    void SetUp() override {
        unsetenv("PCB");
        unsetenv("OVCRT");
        local_screen_init();
    }
};

}  // namespace

TEST_F(LocalScreen, CursorPositionPutsTextWhereTheSequenceSays) {
    // The sequence gives the row first: 2;5 is row 2, column 5. The C lands there and leaves the
    // cursor in column 6, which the hardware cursor holds as 5.
    write("AB\x1b[2;5HC");
    EXPECT_EQ(row_text(1), "AB");
    EXPECT_EQ(row_text(2), "    C");
    EXPECT_TRUE(local_screen.cursor_moved);
    EXPECT_EQ(local_where_x(), 6);
    EXPECT_EQ(local_where_y(), 2);
    // The hardware cursor follows.
    EXPECT_EQ(video.cursor_col, 5);
    EXPECT_EQ(video.cursor_row, 1);
}

// A carriage return and line feed do change the position, yet they must leave the flag alone; it
// is kept for cursor sequences.
TEST_F(LocalScreen, PlainTextDoesNotCountAsACursorMove) {
    write("plain text\r\n");
    EXPECT_FALSE(local_screen.cursor_moved);
}

// The attribute byte holds the foreground in bits 0 to 2, bright in bit 3, the background in bits
// 4 to 6 and blink in bit 7. ANSI and the PC number red and blue the other way round: 1;33;44
// gives 6 + 8 for yellow and 1 in the background, so 1Eh.
struct SgrCase {
    const char* sequences;   // written from the start attribute 07h
    uint8_t attribute;       // of the glyph written after them
};
// Spells out the escape character so that a failing case does not send a live sequence to the
// terminal.
void PrintTo(const SgrCase& c, std::ostream* os) {
    for (const char* p = c.sequences; *p; ++p) *os << (*p == 27 ? "ESC" : std::string(1, *p));
}

class LocalScreenSgr : public LocalScreen, public ::testing::WithParamInterface<SgrCase> {};

TEST_P(LocalScreenSgr, SetsTheAttributeOfFollowingText) {
    write(GetParam().sequences);
    write("X");
    // The + 1 skips the leading escape character in the failure message.
    EXPECT_EQ(attr_at(1, 1), GetParam().attribute) << "after " << GetParam().sequences + 1;
}

// In the empty-parameter case, 1 adds bright and 5 adds blink to the starting 07h, which makes
// 8Fh. The value 300 also guards against cutting to eight bits: that would leave 44, a blue
// background. In the last case ten 1s fill the parameter list, so the 31 after them never turns
// the text red.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LocalScreenSgr,
    ::testing::Values(SgrCase{"\x1b[1;33;44m", 0x1E},              // yellow on blue
                      SgrCase{"\x1b[1;33;44m\x1b[0m", 0x07},       // reset
                      SgrCase{"\x1b[0m\x1b[5;31m", 0x84},          // blinking red on black
                      SgrCase{"\x1b[1;33;44m\x1b[m", 0x1E},        // no parameter: unchanged
                      SgrCase{"\x1b[34m\x1b[1m\x1b[42m", 0x29},    // each sequence adds to the last
                      SgrCase{"\x1b[;5m", 0x8F},                   // an empty parameter counts as 1
                      SgrCase{"\x1b[1;31;0;32m", 0x02},            // 0 in the middle resets what came before
                      SgrCase{"\x1b[300m\x1b[2m\x1b[38m", 0x07},   // unknown values are ignored
                      SgrCase{"\x1b[1;1;1;1;1;1;1;1;1;1;31m", 0x0F}));  // an 11th parameter is dropped

TEST_F(LocalScreen, MonochromeFoldsColoursToGrey) {
    video.monochrome = true;
    // Started again so that the driver comes up with the monochrome flag already set. Unfolded,
    // the first three letters would have the attributes 14h, 41h and 70h.
    local_screen_init();
    write("\x1b[31;44mA");   // red on blue: the dark blue background goes
    write("\x1b[0m\x1b[34;41mB");   // blue on red: grey on black
    write("\x1b[0m\x1b[30;47mC");   // black on grey as well
    write("\x1b[0m\x1b[1;37mD");    // plain colours stay
    EXPECT_EQ(attr_at(1, 1), 0x04);
    EXPECT_EQ(attr_at(2, 1), 0x07);
    EXPECT_EQ(attr_at(3, 1), 0x07);
    EXPECT_EQ(attr_at(4, 1), 0x0F);
}

// Start and expected end are given as column then row, the opposite of the order inside a position
// sequence.
struct MoveCase {
    const char* name;
    int from_x, from_y;
    const char* sequence;
    int to_x, to_y;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class LocalScreenMove : public LocalScreen, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(LocalScreenMove, MovesInsideTheWindowOnly) {
    const MoveCase& c = GetParam();
    local_goto(static_cast<int16_t>(c.from_x), static_cast<int16_t>(c.from_y));
    write(c.sequence);
    EXPECT_EQ(local_where_x(), c.to_x) << c.name;
    EXPECT_EQ(local_where_y(), c.to_y) << c.name;
    // The flag is expected in every case, including those where the cursor ends where it began.
    EXPECT_TRUE(local_screen.cursor_moved) << c.name;
}

// Up and back stop at the edge, but down, forward and position are ignored as a whole when the
// target lies outside. Forward 300 from column 1 would reach 45 if the number were cut to eight
// bits; counted as 255 it is off the screen and nothing moves. The generator names cases by index
// because the descriptions contain blanks and commas, which gtest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LocalScreenMove,
    ::testing::Values(MoveCase{"up", 10, 10, "\x1b[3A", 10, 7},
                      MoveCase{"up, default 1", 10, 10, "\x1b[A", 10, 9},
                      MoveCase{"up past the top stops at row 1", 10, 2, "\x1b[5A", 10, 1},
                      MoveCase{"down", 10, 10, "\x1b[2B", 10, 12},
                      MoveCase{"down past the window stays", 10, 10, "\x1b[20B", 10, 10},
                      MoveCase{"forward", 70, 5, "\x1b[5C", 75, 5},
                      MoveCase{"forward 300 counts as 255 and stays", 1, 5, "\x1b[300C", 1, 5},
                      MoveCase{"back past column 1 stops there", 3, 5, "\x1b[9D", 1, 5},
                      MoveCase{"position, no parameters is home", 40, 12, "\x1b[H", 1, 1},
                      MoveCase{"position with f", 1, 1, "\x1b[24;80f", 80, 24},
                      MoveCase{"position 0 counts as 1", 40, 12, "\x1b[0;0H", 1, 1},
                      MoveCase{"position off the screen stays", 40, 12, "\x1b[26;1H", 40, 12},
                      MoveCase{"position with the column only", 40, 12, "\x1b[;7H", 7, 1}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(LocalScreen, SequenceSplitAcrossWritesCompletes) {
    // The breaks fall after the bracket, after the escape character, inside the number 10 and
    // after the semicolon. The interpreter must therefore keep its state, including a half-read
    // number, from one write to the next.
    const char* splits[][2] = {{"\x1b[", "10;20H"}, {"\x1b", "[10;20H"}, {"\x1b[1", "0;20H"}, {"\x1b[10;", "20H"}};
    for (auto& split : splits) {
        local_goto(1, 1);
        write(split[0]);
        EXPECT_EQ(local_where_x(), 1);
        write(split[1]);
        EXPECT_EQ(local_where_x(), 20) << split[0] + 1;
        EXPECT_EQ(local_where_y(), 10) << split[0] + 1;
    }
}

TEST_F(LocalScreen, SequenceAcrossThe128CharacterPieceBoundaryCompletes) {
    // 126 glyphs fill row 1 and part of row 2, then ESC [ ends the first piece.
    std::string text(126, 'x');
    // The first piece is 126 glyphs plus the two characters ESC and [, exactly 128. Row 1 takes 80
    // of the glyphs and row 2 the other 46, so any part of the sequence printed as text would show
    // up in row 2.
    text += "\x1b[5;9Hy";
    write(text);
    EXPECT_EQ(char_at(9, 5), 'y');
    EXPECT_EQ(row_text(2), std::string(46, 'x'));
}

TEST_F(LocalScreen, SaveAndRestoreCursor) {
    local_goto(12, 7);
    // The star replaces the S of "Some", which was the first glyph written at the saved position.
    write("\x1b[sSome output\r\nmore\x1b[u*");
    EXPECT_EQ(char_at(12, 7), '*');
    EXPECT_EQ(local_where_x(), 13);
    EXPECT_EQ(local_where_y(), 7);
}

// With nothing saved, the restore behaves as if column 1, row 1 had been saved; it does not leave
// the cursor in place.
TEST_F(LocalScreen, RestoreWithoutSaveGoesHome) {
    local_goto(12, 7);
    write("\x1b[u");
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(local_where_y(), 1);
}

TEST_F(LocalScreen, EraseSequencesUseTheCurrentAttribute) {
    write("line one\r\nline two");
    // Grey on blue is 17h. The far corner is checked to show that the erase colours the whole
    // screen and not just the rows that held text.
    write("\x1b[44m\x1b[2J");
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(attr_at(80, 25), 0x17);
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(local_where_y(), 1);

    // After six letters the cursor is in column 7, and four back is column 3. The erase includes
    // the cursor's own cell, so "c" goes too, and the cursor does not move.
    write("\x1b[0mabcdef\x1b[4D\x1b[K");
    EXPECT_EQ(row_text(1), "ab");
    EXPECT_EQ(local_where_x(), 3);
}

TEST_F(LocalScreen, UnknownFinalLettersAndCharactersAreSkipped) {
    // Each unknown sequence is swallowed up to and including its final letter, with the ? and =
    // inside it, so no remains are left between the four letters.
    write("a\x1b[?25lb\x1b[5Xc\x1b[=1;2zd");
    EXPECT_EQ(row_text(1), "abcd");
}

TEST_F(LocalScreen, FormFeedIsAGlyphAndClsLeavesABlank) {
    write("\x0c");
    EXPECT_EQ(char_at(1, 1), 0x0C);
    EXPECT_EQ(local_where_x(), 2);
    local_goto(1, 1);
    // The form feed draws its glyph in the corner after the erase. The carriage return and blank
    // then overwrite it, and the last return brings the cursor back to column 1.
    write("\x1b[2J\x0c\r \r");
    EXPECT_EQ(char_at(1, 1), ' ');
    EXPECT_EQ(local_where_x(), 1);
}

TEST_F(LocalScreen, ControlCharactersOfThePcConsole) {
    unsigned bells = video.bells;
    // The literal is split because \x07c would be read as one hexadecimal escape, 7Ch.
    write("ab\x07" "c");
    EXPECT_EQ(video.bells, bells + 1);
    EXPECT_EQ(row_text(1), "abc");   // the bell takes no cell
    // Backspace only moves the cursor: from column 4 it goes to column 2, and the X replaces the b
    // while the c stays.
    write("\b\bX");
    EXPECT_EQ(row_text(1), "aXc");
    write("\r\b\bY");                // backspace stops at the left edge
    EXPECT_EQ(row_text(1), "YXc");
    write("\nZ");                    // LF moves down without returning
    EXPECT_EQ(char_at(2, 2), 'Z');
}

// "first" and "second" take rows 22 and 23, so the line feed before "third" must scroll. Rows 1 to
// 23 move up by one, while the status text in row 24, below the window, stays.
TEST_F(LocalScreen, LineFeedOnTheWindowsLastRowScrollsOnlyTheWindow) {
    local_goto(1, 24);
    local_plain_write("status");
    local_window_rows(23);
    write("\x1b[44m");
    local_goto(1, 22);
    write("first\r\nsecond\r\nthird");
    EXPECT_EQ(row_text(21), "first");
    EXPECT_EQ(row_text(22), "second");
    EXPECT_EQ(row_text(23), "third");
    EXPECT_EQ(row_text(24), "status");
    EXPECT_EQ(attr_at(60, 23), 0x17);   // the new row is blank in the current attribute
    EXPECT_EQ(local_where_y(), 23);
}

TEST_F(LocalScreen, Column80WrapsWithTheNextGlyphAndTheLastRowScrollsOnlyThen) {
    // The wrap is held back until another glyph arrives, so 80 characters leave the cursor in
    // column 80 of the same row.
    write(std::string(80, 'a'));
    EXPECT_EQ(local_where_x(), 80);   // the row is full, but not yet left
    EXPECT_EQ(local_where_y(), 1);
    write("b");
    EXPECT_EQ(char_at(1, 2), 'b');
    EXPECT_EQ(char_at(80, 1), 'a');

    // A full row followed by its line end takes one row, not two.
    local_goto(1, 5);
    write(std::string(80, 'c') + "\r\nd");
    EXPECT_EQ(char_at(1, 6), 'd');

    // The bottom-right cell of the window fills without scrolling; the next glyph scrolls.
    local_window_rows(23);
    local_clear();
    write("top\r\nsecond");
    local_goto(80, 23);
    write("z");
    EXPECT_EQ(row_text(1), "top");
    EXPECT_EQ(char_at(80, 23), 'z');
    // The held wrap now leads below row 23, so the window scrolls first: the z moves up to row 22
    // and the y starts the fresh row 23.
    write("y");
    EXPECT_EQ(row_text(1), "second");   // the window scrolled up one row
    EXPECT_EQ(char_at(80, 22), 'z');
    EXPECT_EQ(char_at(1, 23), 'y');
    local_window_full();

    // A cursor move or a backspace forgets the pending wrap.
    local_goto(75, 25);
    // Columns 75 to 80 take "012345". The 6 wraps off row 25 and scrolls, which moves that first
    // part to row 24.
    write("0123456789");
    EXPECT_EQ(row_text(24), std::string(74, ' ') + "012345");
    EXPECT_EQ(row_text(25), "6789");
    local_goto(80, 10);
    // The backspace steps from column 80 to 79 and cancels the wrap, so q goes left of p and not
    // onto the next row.
    write("p\bq");
    EXPECT_EQ(char_at(79, 10), 'q');
    EXPECT_EQ(char_at(80, 10), 'p');
}

TEST_F(LocalScreen, WindowLimitsTheCursorAndClear) {
    write("\x1b[25;1Hbottom");
    // Setting the window also sends the cursor home. The text in row 25 is written beforehand,
    // while that row can still be reached.
    local_window_rows(23);
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(local_where_y(), 1);
    local_goto(1, 24);
    EXPECT_EQ(local_where_y(), 1);   // outside the window: stays
    local_clear();
    EXPECT_EQ(row_text(25), "bottom");
    local_window_full();
    local_goto(1, 25);
    EXPECT_EQ(local_where_y(), 25);
}

TEST_F(LocalScreen, HiddenCursorComesBackWithTheNextOutput) {
    local_goto(5, 3);
    hide_local_cursor();
    // Rows count from 0 here, so 25 is one below the last visible row. The driver's own position
    // stays at row 3, and the next write uses it.
    EXPECT_EQ(video.cursor_row, 25);
    EXPECT_EQ(video.cursor_col, 0);
    EXPECT_EQ(local_where_y(), 3);
    write("x");
    EXPECT_EQ(char_at(5, 3), 'x');
    EXPECT_EQ(video.cursor_row, 2);
}

TEST_F(LocalScreen, AttributeOperationsAndTheSaveSlot) {
    // Inverse, 70h, goes into the save slot. Bright and inverse blink then change the current
    // attribute without touching the slot, so the restore brings 70h back for the c.
    local_attr_inverse();
    save_attribute();
    local_attr_bright();
    write("a");
    local_attr_inverse_blink();
    write("b");
    restore_attribute();
    write("c");
    EXPECT_EQ(attr_at(1, 1), 0x0F);
    EXPECT_EQ(attr_at(2, 1), 0xF0);
    EXPECT_EQ(attr_at(3, 1), 0x70);
    // SGR keeps its own colours: of an attribute set directly only bright and blink stay.
    local_attr_inverse_blink();
    write("\x1b[32mD");
    EXPECT_EQ(attr_at(4, 1), 0x82);
}

// The cells and the BIOS cursor are prepared before the driver starts, because it takes its
// position and colours from them. The later 31 replaces only the foreground: red 4 plus bright 8
// on blue gives 1Ch.
TEST_F(LocalScreen, StartsWithTheCursorAndColoursFoundOnTheScreen) {
    video_put(0, 0, ' ', 0x1E);
    bios_set_cursor(0, 4);
    video_put(0, 4, ' ', 0x1E);
    local_screen_init();
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(local_where_y(), 5);
    write("\x1b[1mA");   // bright on what was there: yellow on blue stays
    EXPECT_EQ(attr_at(1, 5), 0x1E);
    write("\x1b[31mB");
    EXPECT_EQ(attr_at(2, 5), 0x1C);
}

struct VideoPathCase {
    const char* pcb;     // nullptr: unset
    const char* ovcrt;   // nullptr: unset
    bool direct;
};
void PrintTo(const VideoPathCase& c, std::ostream* os) {
    *os << "PCB=" << (c.pcb ? c.pcb : "(unset)") << " OVCRT=" << (c.ovcrt ? c.ovcrt : "(unset)");
}

// Not built on the LocalScreen fixture, whose SetUp would clear the variables and start the driver
// before the case had set them.
class LocalScreenVideoPath : public ::testing::TestWithParam<VideoPathCase> {};

TEST_P(LocalScreenVideoPath, EnvironmentChoosesBiosOrDirectVideo) {
    const VideoPathCase& c = GetParam();
    // A row count other than 25 makes the two paths tell themselves apart: 43 with direct video,
    // 25 through the BIOS.
    setenv("KESROWS", "43", 1);
    if (c.pcb) setenv("PCB", c.pcb, 1); else unsetenv("PCB");
    if (c.ovcrt) setenv("OVCRT", c.ovcrt, 1); else unsetenv("OVCRT");
    local_screen_init();
    EXPECT_EQ(local_screen.direct_video, c.direct);
    // Only direct video asks the EGA/VGA BIOS for the row count.
    EXPECT_EQ(local_screen.local_rows, c.direct ? 43 : 25);
    write("\x1b[3;4HHi\x1b[1;31m!");
    EXPECT_EQ(char_at(4, 3), 'H');
    EXPECT_EQ(char_at(5, 3), 'i');
    EXPECT_EQ(attr_at(6, 3), 0x0C);
    EXPECT_EQ(video.cursor_col, 6);
    EXPECT_EQ(video.cursor_row, 2);
}

// The /BIO switch is found among other switches, but only in capitals. A value of 1 in OVCRT
// selects the BIOS path as well, without any PCB switch.
INSTANTIATE_TEST_SUITE_P(Environment, LocalScreenVideoPath,
                         ::testing::Values(VideoPathCase{nullptr, nullptr, true},
                                           VideoPathCase{"/BIO", nullptr, false},
                                           VideoPathCase{"/C:40 /BIO /X", nullptr, false},
                                           VideoPathCase{"/bio", nullptr, true},
                                           VideoPathCase{nullptr, "1", false},
                                           VideoPathCase{nullptr, "", true}));

TEST(LocalScreenRows, NoEgaKeepsTwentyFiveRows) {
    setenv("KESROWS", "43", 1);
    unsetenv("PCB");
    unsetenv("OVCRT");
    video_init();
    // Set between the two init calls so that the driver finds the EGA inactive when it starts; the
    // 43 rows offered are then not used.
    video.ega_info = BIOS_EGA_INACTIVE;
    local_screen_init();
    EXPECT_EQ(local_screen.local_rows, 25);
}

TEST(LocalKeyboard, ExtendedKeysComeAsZeroThenScanCode) {
    keyboard_push('a');
    keyboard_push_extended(SCAN_F1);
    keyboard_push('b');
    ASSERT_TRUE(local_key_pressed());
    EXPECT_EQ(local_read_key(), 'a');
    EXPECT_EQ(local_read_key(), 0);
    // Between the 0 and its scan code a key must still be reported as waiting, or a caller that
    // polls first would lose the second half.
    EXPECT_TRUE(local_key_pressed());
    EXPECT_EQ(local_read_key(), SCAN_F1);
    EXPECT_EQ(local_read_key(), 'b');
    EXPECT_FALSE(local_key_pressed());
}

// The sysop's printer is a file in a scratch directory.
class PrinterEcho : public ::testing::Test {
protected:
    ScratchDir dir;
    // The file is created empty so that a test can tell "nothing printed" from a missing file.
    // Both printer switches, the one in the pcbsys record and the driver's own, start on, which
    // lets the time-out test see them go off.
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(dir.write("PRN", ""));
        setenv("KESPRN", dir.at("PRN").c_str(), 1);
        set_field_flag(pcbsys, pcbsys_fields::printer, true);
        local_screen.printer_on = true;
    }
    std::string printed() { return dir.read("PRN"); }
};

TEST_F(PrinterEcho, PrintsOnTheConfiguredPrinter) {
    pcb_config.printer_port = 1;
    printer_echo("hello\n");
    EXPECT_EQ(printed(), "hello\n");
    EXPECT_TRUE(local_screen.printer_on);
}

TEST_F(PrinterEcho, UsesAtMost128Characters) {
    pcb_config.printer_port = 1;
    // 127 letters and the line feed make exactly 128, so "rest" is cut. The second call shows that
    // it was dropped and not kept for later output.
    printer_echo(std::string(127, 'x') + "\n" + "rest");
    printer_echo("\n");
    EXPECT_EQ(printed(), std::string(127, 'x') + "\n\n");
}

// Having no port configured is not a failure: the echo stays on, unlike after a time-out.
TEST_F(PrinterEcho, NoPrinterPortPrintsNothing) {
    pcb_config.printer_port = 0;
    printer_echo("hello\n");
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(local_screen.printer_on);
}

TEST_F(PrinterEcho, TimeOutSwitchesTheEchoOff) {
    pcb_config.printer_port = 2;   // LPT2 has nothing attached
    printer_echo("hello\n");
    EXPECT_FALSE(local_screen.printer_on);
    // The time-out also clears the switch in the pcbsys record, not just the driver's own flag.
    EXPECT_EQ(field_text(pcbsys, pcbsys_fields::printer), " 0");
}

TEST_F(LocalScreen, RandomBytesKeepTheCursorInsideTheWindow) {
    // Whatever a caller's screen file holds, the interpreter neither fails nor leaves the window.
    uint32_t seed = 12345;
    // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same bytes on every
    // run, so a failure can be repeated.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    const char favoured[] = "\x1b[;0123456789ABCDHJKfmsu\r\n\b";
    local_window_rows(23);
    for (int round = 0; round < 2000; ++round) {
        char piece[97];
        // Lengths run from 0 to 96, so empty writes occur, and pieces often end in the middle of a
        // sequence that the next one continues.
        size_t len = next() % sizeof piece;
        for (size_t i = 0; i < len; ++i) {
            uint8_t r = next();
            // About half the bytes come from the characters that build sequences, since purely
            // random bytes would seldom form one. The - 1 leaves out the string's closing zero.
            piece[i] = r < 128 ? favoured[r % (sizeof favoured - 1)] : static_cast<char>(next());
        }
        write(std::string_view(piece, len));
        ASSERT_GE(local_where_x(), 1);
        ASSERT_LE(local_where_x(), 80);
        ASSERT_GE(local_where_y(), 1);
        ASSERT_LE(local_where_y(), 23);
        // Ten is the limit on stored parameters; longer lists must not push the count past it.
        ASSERT_LE(local_screen.parameter_count, 10);
    }
}

// There is no init call here: the first write has to start the driver itself. The printer switch
// and saved attribute are set beforehand, so a start that reset the whole state would lose them.
TEST(LocalScreenStart, FirstUseStartsTheDriverWithoutLosingTheRunsSwitches) {
    local_screen.printer_on = true;
    local_screen.saved_attribute = 0x1E;
    local_console_write("\x1b[2;3Hx");
    EXPECT_TRUE(local_screen.initialised);
    EXPECT_EQ(char_at(3, 2), 'x');
    EXPECT_TRUE(local_screen.printer_on);
    EXPECT_EQ(local_screen.saved_attribute, 0x1E);
}
