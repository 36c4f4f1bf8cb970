// The lottery door played by the sysop at the local console: the real binary on
// a pty, its screen read through a terminal emulator; a local call ends at once
// when its terminal closes.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/door_process.h"

namespace {

constexpr int WAIT_MS = 8000;

// PC colours as the menu and cards draw them.
constexpr int BLUE_BRIGHT = 9, GREEN = 2, WHITE = 15, RED_BRIGHT = 12, YELLOW = 14, CYAN_BRIGHT = 11;

struct LocalDoor : ::testing::Test {
    DoorDirs dirs;
    PtyProgram door;

    void SetUp() override { prepare_door(dirs, default_bbs(dirs.bbs)); }

    void start() { ASSERT_TRUE(start_door(door, dirs, {"NONE", dirs.bbs, "LOCAL"})); }

    std::string row(int r) { return screen_text(door.screen, r); }
    // The characters of `length` cells from (col, row); anything beyond ASCII shows as "?".
    std::string text_at(int col, int r, size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            char32_t c = screen_cell(door.screen, col + static_cast<int>(i), r).ch;
            text += c < 128 ? static_cast<char>(c) : '?';
        }
        return text;
    }
    int fg_at(int col, int r) { return screen_cell(door.screen, col, r).fg; }
    char32_t char_at(int col, int r) { return screen_cell(door.screen, col, r).ch; }

    void wait_for(const std::string& text) {
        ASSERT_TRUE(pty_wait_for_text(door, text, WAIT_MS)) << "waiting for " << text << "\n"
                                                             << screen_dump(door.screen);
    }
    // Types keys, then lets the door draw what they cause.
    void type(const std::string& keys) {
        pty_send(door, keys);
        pty_pump(door, 300);
    }
    // Waits until (col, row) shows `text`; the door redraws in batches, so a change typed
    // for may take a moment to appear.
    std::string settled_text_at(int col, int r, const std::string& text) {
        pty_wait_until(door, [&] { return text_at(col, r, text.size()) == text; }, 3000);
        return text_at(col, r, text.size());
    }
    // The menu is complete once its last text, the credits line, has been drawn.
    void wait_for_menu() { wait_for("Written by: "); }
    void choose(char item) {
        type(std::string(1, item));
        type("\r");
    }
    void expect_exit_code(int code) { EXPECT_EQ(pty_wait_exit(door, 20000), code) << screen_dump(door.screen); }
};

struct Placed {
    int col, row;
    const char* text;
    int fg;
};

TEST_F(LocalDoor, MenuTextsStandAtTheirPlacesInTheirColours) {
    start();
    wait_for_menu();
    pty_pump(door, 300);
    const Placed menu[] = {
        {36, 7, "MENU ITEMS", BLUE_BRIGHT},
        {28, 9, "1. PICK LOTTO NUMBERS", GREEN},
        {28, 10, "2. PICK FANTASY 5 NUMBERS", WHITE},
        {28, 11, "3. PICK PLAY4 NUMBERS", RED_BRIGHT},
        {28, 12, "4. PICK CA$H 3 NUMBERS", GREEN},
        {28, 13, "5. ABOUT... DISCLAIMER", WHITE},
        {28, 14, "6. EXIT LOTTERY PROGRAM", RED_BRIGHT},
        {33, 16, "ENTER CHOICE : ", BLUE_BRIGHT},
    };
    for (const Placed& p : menu) {
        EXPECT_EQ(text_at(p.col, p.row, strlen(p.text)), p.text) << screen_dump(door.screen);
        EXPECT_EQ(fg_at(p.col, p.row), p.fg) << p.text;
    }
    // The background screen frames the menu and the cursor waits in the answer field. The
    // last row can come after a pause on a loaded machine, later than the quiet moment above.
    // The frame fills the 23 rows above the status line.
    pty_wait_until(door, [&] { return char_at(80, 23) == U'\u255D'; }, 3000);
    EXPECT_EQ(char_at(1, 1), U'\u2554');
    EXPECT_EQ(char_at(80, 23), U'\u255D');
    int col = 0, r = 0;
    pty_wait_until(door, [&] {
        screen_cursor(door.screen, &col, &r);
        return col == 48 && r == 16;
    }, 3000);
    EXPECT_EQ(col, 48);
    EXPECT_EQ(r, 16);
    choose('6');
    expect_exit_code(0);
}

TEST_F(LocalDoor, PlusAndMinusKeepTheCountWithinOneToTwentyFive) {
    start();
    wait_for_menu();
    choose('1');
    wait_for("NUMBER OF PLAYS :  5");
    EXPECT_EQ(text_at(32, 8, 18), "PICK LOTTO NUMBERS");
    struct Step {
        std::string keys;
        const char* field;
    };
    const Step steps[] = {
        {"++++", " 9"}, {"+", "10"}, {"=", "11"}, {std::string(20, '+'), "25"}, {"+", "25"},
        {"-", "24"},    {"_", "23"},
    };
    for (const Step& s : steps) {
        type(s.keys);
        EXPECT_EQ(settled_text_at(49, 10, s.field), s.field) << "after " << s.keys;
    }
    type(std::string(30, '-'));
    EXPECT_EQ(settled_text_at(49, 10, " 1"), " 1");
    type("q");
    wait_for_menu();
    choose('6');
    expect_exit_code(0);
}

// The five cards: frame corners, the title separator and the label of each.
TEST_F(LocalDoor, EnterDrawsFiveFramedCardsWithThePlaysOnTheFirst) {
    start();
    wait_for_menu();
    choose('1');
    wait_for("NUMBER OF PLAYS :  5");
    type("\r");
    wait_for("FOR A HARD COPY");
    pty_pump(door, 300);
    struct Card {
        int left, top, right, bottom, label_col, label_row;
    };
    const Card cards[] = {{1, 3, 20, 11, 8, 12}, {16, 13, 35, 21, 23, 22}, {31, 3, 50, 11, 38, 12},
                          {46, 13, 65, 21, 53, 22}, {61, 3, 80, 11, 68, 12}};
    for (int i = 0; i < 5; ++i) {
        const Card& c = cards[i];
        SCOPED_TRACE("card " + std::to_string(i + 1));
        EXPECT_EQ(char_at(c.left, c.top), U'\u2552');
        EXPECT_EQ(char_at(c.right, c.top), U'\u2555');
        EXPECT_EQ(char_at(c.left, c.bottom), U'\u2558');
        EXPECT_EQ(char_at(c.right, c.bottom), U'\u255B');
        EXPECT_EQ(char_at(c.left + 1, c.top), U'\u2550');
        EXPECT_EQ(char_at(c.left + 1, c.bottom), U'\u2550');
        EXPECT_EQ(char_at(c.left, c.top + 1), U'\u2502');
        EXPECT_EQ(char_at(c.left, c.top + 2), U'\u251C');
        EXPECT_EQ(char_at(c.right, c.top + 2), U'\u2524');
        EXPECT_EQ(char_at(c.left + 1, c.top + 2), U'\u2500');
        EXPECT_EQ(fg_at(c.left, c.top), YELLOW);
        EXPECT_EQ(text_at(c.label_col, c.label_row, 6), "CARD " + std::to_string(i + 1));
        EXPECT_EQ(text_at(c.label_col, c.top + 1, 5), "LOTTO");
    }
    // Five plays on card 1, rows 6 to 10 from column 3; the other cards stay empty.
    const std::regex play("(\\d\\d)-(\\d\\d)-(\\d\\d)-(\\d\\d)-(\\d\\d)-(\\d\\d)");
    for (int r = 6; r <= 10; ++r) {
        std::string text = text_at(3, r, 17);
        EXPECT_TRUE(std::regex_match(text, play)) << "row " << r << ": " << text;
        EXPECT_EQ(fg_at(3, r), CYAN_BRIGHT);
        EXPECT_EQ(text_at(33, r, 17), std::string(17, ' '));
    }
    EXPECT_EQ(text_at(18, 16, 17), std::string(17, ' '));
    EXPECT_EQ(text_at(7, 23, 13), "PRESS <ENTER>");
    type("\r");
    wait_for_menu();
    choose('6');
    expect_exit_code(0);
}

TEST_F(LocalDoor, TwentyFiveLottoPlaysFillEveryCardAndEnterReturnsToTheMenu) {
    start();
    wait_for_menu();
    choose('1');
    wait_for("NUMBER OF PLAYS :  5");
    type(std::string(20, '+'));
    EXPECT_EQ(settled_text_at(49, 10, "25"), "25");
    type("\r");
    wait_for("FOR A HARD COPY");
    pty_pump(door, 300);
    const int play_col[5] = {3, 18, 33, 48, 63};
    const int first_row[5] = {6, 16, 6, 16, 6};
    const std::regex play("(\\d\\d)-(\\d\\d)-(\\d\\d)-(\\d\\d)-(\\d\\d)-(\\d\\d)");
    for (int card = 0; card < 5; ++card) {
        for (int k = 0; k < 5; ++k) {
            std::string text = text_at(play_col[card], first_row[card] + k, 17);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(text, m, play)) << "card " << card + 1 << " line " << k + 1 << ": "
                                                         << text << "\n"
                                                         << screen_dump(door.screen);
            // Each play is six distinct numbers from 1 to 49, ascending.
            for (int i = 1; i <= 6; ++i) {
                int v = std::stoi(m[i]);
                EXPECT_GE(v, 1);
                EXPECT_LE(v, 49);
                if (i > 1) {
                    EXPECT_LT(std::stoi(m[i - 1]), v);
                }
            }
        }
    }
    type("\r");
    wait_for_menu();
    choose('6');
    wait_for("Returning you to... ");
    expect_exit_code(0);
}

TEST_F(LocalDoor, ChoiceSixSaysGoodbyeCentredAndEndsWithZero) {
    start();
    wait_for_menu();
    type("3");
    type("5");   // a later digit replaces the pending one
    EXPECT_EQ(settled_text_at(48, 16, "5"), "5");
    type("9x");  // ignored
    pty_pump(door, 300);
    EXPECT_EQ(text_at(48, 16, 1), "5");
    type("6\r");
    // "Returning you to... " and the BBS name from QUINPICK.CNF: 40 visible characters.
    wait_for("Returning you to... The Kestrel Demo BBS");
    EXPECT_EQ(settled_text_at(21, 12, "Returning you to... The Kestrel Demo BBS"),
              "Returning you to... The Kestrel Demo BBS");
    EXPECT_EQ(fg_at(21, 12), YELLOW);
    EXPECT_EQ(fg_at(41, 12), RED_BRIGHT);
    expect_exit_code(0);
}

TEST_F(LocalDoor, CtrlCAndUnknownKeysDoNotDisturbTheMenu) {
    start();
    wait_for_menu();
    type("\x03");
    type("\x1b[99~");   // no key the door knows
    type("\x1b[1;9Z");
    EXPECT_EQ(text_at(48, 16, 1), " ");
    EXPECT_FALSE(door.exited);
    choose('5');
    wait_for("Press any key to continue");
    EXPECT_TRUE(screen_contains(door.screen, "DISCLAIMER"));
    type(" ");
    wait_for_menu();
    choose('6');
    expect_exit_code(0);
}

TEST_F(LocalDoor, WithoutTheConfigurationFileOnlyTheLocalScreenIsTold) {
    remove_door_file(dirs, "QUINPICK.CNF");
    std::string users_before = file_bytes(dirs.bbs + "/USERS");
    std::string sys_before = file_bytes(dirs.bbs + "/PCBOARD.SYS");
    start();
    wait_for("THIS FILE MUST EXIST TO RUN THIS DOOR");
    EXPECT_EQ(text_at(25, 11, 31), "ERROR... QUINPICK.CNF NOT FOUND");
    EXPECT_EQ(text_at(22, 12, 37), "THIS FILE MUST EXIST TO RUN THIS DOOR");
    expect_exit_code(0);
    EXPECT_EQ(file_bytes(dirs.bbs + "/USERS"), users_before);
    EXPECT_EQ(file_bytes(dirs.bbs + "/PCBOARD.SYS"), sys_before);
}

TEST_F(LocalDoor, AOneLineConfigurationFileShowsTheConfigurationError) {
    write_door_file(dirs, "QUINPICK.CNF", "only one line\r\n");
    start();
    wait_for("CONFIGURE FILE ERROR!! PLEASE NOTIFY THE SYSOP!");
    EXPECT_EQ(text_at(17, 11, 47), "CONFIGURE FILE ERROR!! PLEASE NOTIFY THE SYSOP!");
    EXPECT_EQ(fg_at(17, 11), RED_BRIGHT);
    // The goodbye line names the unknown BBS: 36 visible characters, centred on row 13.
    EXPECT_EQ(settled_text_at(23, 13, "Returning you to... The unknown BBS!"), "Returning you to... The unknown BBS!");
    expect_exit_code(0);
}

TEST_F(LocalDoor, AMissingMenuScreenShowsItsOwnError) {
    remove_door_file(dirs, "QUINPICK.SCR");
    start();
    wait_for("QUINPICK. DOES NOT EXISTS!!! PLEASE NOTIFY THE SYSOP");
    EXPECT_EQ(text_at(15, 11, 52), "QUINPICK. DOES NOT EXISTS!!! PLEASE NOTIFY THE SYSOP");
    EXPECT_EQ(settled_text_at(21, 13, "Returning you to... The Kestrel Demo BBS"),
              "Returning you to... The Kestrel Demo BBS");
    expect_exit_code(0);
}

// A local call (LOCAL on the command line, or a drop file without a port) whose terminal is
// closed has nobody left to play: the door ends it at once, as a lost carrier ends a remote
// call, and leaves the node's record on the network to the BBS.
TEST(LocalCall, ClosingItsTerminalEndsTheCallAtOnce) {
    const struct Case {
        const char* what;
        bool local_parameter;
    } cases[] = {{"LOCAL", true}, {"the drop file's local call", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoorDirs dirs;
        BbsFixture bbs = default_bbs(dirs.bbs);
        bbs_set_network(bbs, 2);
        // The BBS marks the node busy around the door; the record is the BBS's to take back.
        bbs.nodes = default_node_file(10);
        node_set_status(bbs.nodes, 2, 'D', "JOHN DOE", "TAMPA, FL", "");
        prepare_door(dirs, bbs);
        const std::string node_file = door_node_file_path(bbs.dat);
        const std::string before = file_bytes(node_file);
        ASSERT_FALSE(before.empty()) << node_file;
        PtyProgram door;
        std::vector<std::string> args = {"NONE", dirs.bbs};
        if (c.local_parameter) args.push_back("LOCAL");
        ASSERT_TRUE(start_door(door, dirs, args));
        ASSERT_TRUE(pty_wait_for_text(door, "Written by: ", WAIT_MS)) << screen_dump(door.screen);
        const int64_t closed = monotonic_ms();
        pty_hang_up(door);
        // The menu alone would wait two minutes of the door's clock (twelve seconds here).
        EXPECT_EQ(pty_wait_exit(door, 20000), 0);
        EXPECT_LT(monotonic_ms() - closed, 3000) << "the call went on without its terminal";
        EXPECT_EQ(file_bytes(node_file), before) << "the node's record is left to the BBS";
    }
}

// A sysop's window too small for the PC's screen at the start: the door says so and runs on;
// made large enough, the window shows the door's screen whole.
TEST(LocalCall, ATerminalTooSmallAtTheStartIsToldAndTheDoorRunsOn) {
    DoorDirs dirs;
    prepare_door(dirs, default_bbs(dirs.bbs));
    PtyProgram door(60, 20);
    ASSERT_TRUE(start_door(door, dirs, {"NONE", dirs.bbs, "LOCAL"}));
    EXPECT_TRUE(pty_wait_for_text(door, "needs 80x25", WAIT_MS)) << screen_dump(door.screen);
    pty_resize(door, 80, 25);
    EXPECT_TRUE(pty_wait_for_text(door, "Written by: ", WAIT_MS)) << screen_dump(door.screen);
    EXPECT_TRUE(pty_wait_for_text(door, "(Home)=Help", WAIT_MS)) << screen_dump(door.screen);
    pty_send(door, "6\r");
    EXPECT_EQ(pty_wait_exit(door, 20000), 0);
}

}  // namespace
