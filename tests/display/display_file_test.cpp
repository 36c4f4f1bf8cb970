// Display files: which variant is shown, how their bytes become lines, colours
// and line ends, and the comment and result modes.
#include "kit/display/display_file.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/console/paging.h"
#include "kit/run/drop_file.h"
#include "tests/support/door_test_env.h"

namespace {

using door_test::DoorTest;

// Shared starting state: a level 10 caller with ANSI on, so variant names begin with 010 and the
// graphics names take part. Tests that need another state change it themselves before displaying.
class DisplayFile : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        caller.security_level = 10;
        door.ansi_mode = true;
        // An hour allowed from 10:00 on the door's clock: the page checks find time left.
        set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 60);
        set_field_word(pcbsys, pcbsys_fields::logon_minute, 10 * 60);
    }
    // Columns and rows count from 1, as in row_text, while the cell array is indexed from 0 with
    // the row first.
    uint8_t attr_at(int col, int row) { return video.cells[row - 1][col - 1].attr; }
};

TEST_F(DisplayFile, VariantsAreTriedByGraphicsLanguageAndSecurity) {
    caller.user_language = ".SPA";
    // Best match first: the graphics G outranks the language extension, which outranks the
    // security level. The level takes the place of the first three characters, so KESMORE becomes
    // 010MORE.
    const char* order[] = {"010MOREG.SPA", "KESMOREG.SPA", "010MOREG", "KESMOREG",
                           "010MORE.SPA",  "KESMORE.SPA",  "010MORE",  "KESMORE"};
    // With candidates k to 8 present, the k-th is chosen.
    for (int k = 7; k >= 0; --k) {
        // Files pile up from the least preferred to the best, so each new one must beat all those
        // already there. Counting upwards, the first file would win every round and the lower
        // ranks would go untested.
        dir.write(order[k], "x");
        ShortString<50> chosen;
        ASSERT_TRUE(choose_display_variant("KESMORE", &chosen));
        EXPECT_EQ(chosen, order[k]);
    }
}

TEST_F(DisplayFile, ANameAtItsLengthLimitKeepsItsOwnNameAndTheSecurityVariant) {
    ShortString<50> chosen;
    EXPECT_FALSE(choose_display_variant("QUINPICK.SCR", &chosen));
    dir.write("QUINPICK.SCR", "menu");
    ASSERT_TRUE(choose_display_variant("QUINPICK.SCR", &chosen));
    EXPECT_EQ(chosen, "QUINPICK.SCR");
    // The base name already has eight characters, so a G would be a ninth. The level still fits
    // because 010 replaces QUI and the length stays the same.
    dir.write("010NPICK.SCR", "menu for level 10");
    ASSERT_TRUE(choose_display_variant("QUINPICK.SCR", &chosen));
    EXPECT_EQ(chosen, "010NPICK.SCR");
}

TEST_F(DisplayFile, ColourCodesBecomeColoursAndInvalidOnesVanish) {
    dir.write("COLOURS", "AB@X1FCD\r\nEF@XZZGH\r\n");
    display_file("COLOURS", DISPLAY_PLAIN);
    EXPECT_EQ(row_text(1), "ABCD");
    EXPECT_EQ(attr_at(1, 1), 0x07);
    // Column 3 is the first character after the code: 1F is read as hex, background 1 and
    // foreground F. ZZ is not hex, yet its four characters are still swallowed.
    EXPECT_EQ(attr_at(3, 1), 0x1F);
    EXPECT_EQ(row_text(2), "EFGH");

    // Without ANSI the codes give nothing: the text keeps the colour in use.
    local_console_write("\x1B[0;32m");
    local_clear();
    door.ansi_mode = false;
    display_file("COLOURS", DISPLAY_PLAIN);
    EXPECT_EQ(row_text(1), "ABCD");
    EXPECT_EQ(attr_at(3, 1), 0x02);
}

TEST_F(DisplayFile, ALongLineGoesOutInPiecesAndCtrlZEndsTheFile) {
    std::string line;
    for (int i = 0; i < 300; ++i) line += static_cast<char>('A' + i % 26);
    dir.write("LONG", line + "\x1A" + "never shown\r\n");
    display_file("LONG", DISPLAY_PLAIN);
    std::string shown;
    for (int r = 1; r <= 4; ++r) {
        std::string row = row_text(r);
        // Rows come back without trailing blanks, so each is padded to 80 to keep the offsets
        // right: 300 letters fill three rows and 60 columns of the fourth.
        row.resize(80, ' ');
        shown += row;
    }
    EXPECT_EQ(shown.substr(0, 300), line);
    EXPECT_EQ(screen_count("never shown"), 0);
}

// Letters join a line in runs, and a colour code near the 250 characters at which a long
// line goes out in pieces is taken one byte at a time: a code that completes inside the
// piece becomes its colour; one cut by the piece's end is shown as it stands. The second
// piece of a line ends as the first does (at 251 characters).
TEST_F(DisplayFile, AColourCodeAtTheLongLineLimitIsTakenAsByteByByte) {
    struct Case {
        int letters;          // letters before "@X1F" on the line
        const char* shown;    // what the screen shows after the letters
        bool tail_coloured;   // TAIL is in colour 1Fh
    };
    const Case cases[] = {
        {240, "TAIL", true},      {247, "TAIL", true},      {248, "@x1FTAIL", false},
        {250, "@X1FTAIL", false}, {251, "TAIL", true},      {499, "@x1FTAIL", false},
        {501, "@X1FTAIL", false}, {502, "TAIL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        local_console_write("\x1B[0m");
        local_clear();
        std::string line;
        for (int i = 0; i < c.letters; ++i) line += static_cast<char>('a' + i % 26);
        dir.write("EDGE", line + "@X1FTAIL\r\n");
        display_file("EDGE", DISPLAY_PLAIN);
        std::string screen;
        for (int r = 1; r <= 8; ++r) screen += row_text(r);
        EXPECT_EQ(screen, line + c.shown);
        const int tail = c.letters + static_cast<int>(std::string(c.shown).find("TAIL"));
        EXPECT_EQ(attr_at(tail % 80 + 1, tail / 80 + 1), c.tail_coloured ? 0x1F : 0x07);
    }
}

// After $NOMACS$ a macro is shown as it stands, up to the next $NOMACS$, which turns them on again.
TEST_F(DisplayFile, AfterTheNoMacrosLineMacrosShowAsTheyStand) {
    caller.user_full_name = "JOHN DOE";
    dir.write("CMD", "$NAME$ first\r\n$NOMACS$\r\n$NAME$ as written\r\n$NOMACS$\r\n$NAME$ again\r\n");
    display_file("CMD", DISPLAY_PLAIN);
    EXPECT_EQ(row_text(1), "JOHN DOE first");
    EXPECT_EQ(row_text(3), "$NAME$ as written");
    EXPECT_EQ(row_text(5), "JOHN DOE again");
}

TEST_F(DisplayFile, TheNoMacrosLineIsNotShownButItsLineEndIs) {
    dir.write("CMD", "one\r\n$NOMACS$\r\nthree\r\n");
    display_file("CMD", DISPLAY_PLAIN);
    EXPECT_EQ(row_text(1), "one");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(row_text(3), "three");
}

TEST_F(DisplayFile, CommentModeShowsTheSemicolonAsABlank) {
    dir.write("LOGOFF", ";Hello\r\nplain\r\n");
    display_file("LOGOFF", DISPLAY_COMMENT);
    EXPECT_EQ(row_text(1), " Hello");
    EXPECT_EQ(row_text(2), "plain");
}

TEST_F(DisplayFile, ResultModeHidesLocalPathsFromRemoteCallers) {
    dir.write("$DOOR.RES", "Sent C:\\PCB\\FILES\\GAME.ZIP\r\n");
    door.local_mode = false;
    display_file("$DOOR.RES", DISPLAY_RESULT);
    EXPECT_EQ(row_text(1), "Sent GAME.ZIP");
    local_clear();
    door.local_mode = true;
    // The same file serves twice because display_file leaves it in place; only local_mode differs
    // between the two results.
    display_file("$DOOR.RES", DISPLAY_RESULT);
    EXPECT_EQ(row_text(1), "Sent C:\\PCB\\FILES\\GAME.ZIP");
}

TEST_F(DisplayFile, ShowingAFileKeepsTheTypedAheadAnswer) {
    dir.write("SCREEN", "hello\r\n");
    door.input_line = "3;4";
    show_file("SCREEN");
    EXPECT_EQ(door.input_line, "3;4");
    EXPECT_EQ(row_text(1), "hello");
    show_file("NOSUCH");   // no variant: nothing shown, nothing reported
    EXPECT_EQ(screen_lines().size(), 1u);
}

}  // namespace

namespace {

TEST_F(DisplayFile, TheLogoffOfADroppedCallerIsShownAfterTheCallEnded) {
    dir.write("LOGOFF", "\r\nThank you for calling.\r\n");
    door.call_ended = true;
    display_file("LOGOFF", DISPLAY_COMMENT);
    EXPECT_EQ(screen_count("Thank you"), 0);   // any other output stops at the end of the call
    // This value in the line counter is what lets output through once call_ended is set; file and
    // mode are the same as in the silent attempt.
    door.line_counter = LINES_LOGOFF_OUTPUT;
    display_file("LOGOFF", DISPLAY_COMMENT);
    EXPECT_EQ(screen_count("Thank you for calling."), 1);
}

}  // namespace

namespace {

TEST_F(DisplayFile, NamesWithSlashesSplitAtTheLastSeparatorToo) {
    dir.make_dir("SCREENS");
    dir.write("SCREENS/010COME", "for level 10");
    ShortString<50> chosen;
    // The name is cut to the 50 characters that chosen can hold. The part added here takes 16, so
    // the test directory's path may have at most 34.
    ASSERT_TRUE(choose_display_variant((dir.path + "/SCREENS/WELCOME").substr(0, 50), &chosen));
    EXPECT_EQ(chosen.view(), (dir.path + "/SCREENS/010COME"));
}

}  // namespace

