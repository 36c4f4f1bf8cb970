// The lottery door's configuration file and its centred goodbye line.
#include "app/lottery.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/door_test_env.h"

namespace {

using door_test::DoorTest;

class Lottery : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        door.ansi_mode = true;
    }
};

// The name is the second line: an empty one still counts as good and leaves just the colour code,
// while a file without one gives the fallback name.
TEST_F(Lottery, TheConfigurationFileGivesTheBbsName) {
    const struct {
        const char* file;
        uint8_t status;
        const char* name;
    } cases[] = {
        {"line one\r\nGator Swamp BBS\r\nignored\r\n", CONFIG_GOOD, "@X0CGator Swamp BBS"},
        {"line one\r\n\r\n", CONFIG_GOOD, "@X0C"},
        {"only one line\r\n", CONFIG_BAD_CNF, "@X8CThe unknown BBS!"},
        {"", CONFIG_BAD_CNF, "@X8CThe unknown BBS!"},
    };
    for (const auto& c : cases) {
        dir.write("QUINPICK.CNF", c.file);
        // Both outputs start with values no case expects, so a case fails if read_app_config
        // leaves either one unwritten.
        ShortString<80> name = "stale";
        uint8_t status = 99;
        read_app_config(&name, &status);
        EXPECT_EQ(status, c.status) << c.file;
        EXPECT_EQ(name, c.name) << c.file;
    }
    // The code's four characters and 100 letters make 104, so the last 24 letters are cut.
    dir.write("QUINPICK.CNF", "x\r\n" + std::string(100, 'N') + "\r\n");
    ShortString<80> name;
    uint8_t status;
    read_app_config(&name, &status);
    EXPECT_EQ(name.length(), 80);   // "@X0C" counts towards the 80
}

TEST_F(Lottery, TheGoodbyeLineIsCentredOrSplitWhenTheNameIsLong) {
    // Columns count from 1 on a row of 80, and the colour code takes no room. "Returning you
    // to...." has 20 characters; with a name of 20 that makes 40, so (80 - 40) / 2 = 20 blanks
    // come first and the name starts at 41. With 61 letters each part is centred alone, behind 30
    // and 9 blanks.
    const struct {
        int name_length;
        int col;          // where "Returning you to" starts
        int name_col;     // where the name starts
        int name_row;     // and on which row (12 or the next)
    } cases[] = {
        {0, 31, 0, 12},    // an empty name: 20 visible characters
        {20, 21, 41, 12},
        {60, 1, 21, 12},   // 80 visible characters still fit
        {61, 31, 10, 13},  // one more splits the line
        {76, 31, 3, 13},
    };
    for (const auto& c : cases) {
        local_clear();
        std::string name(c.name_length, 'B');
        // The single A marks where the name starts, since the text before it has no capital A.
        if (c.name_length > 0) name[0] = 'A';
        lottery.bbs_name = "@X0C";
        lottery.bbs_name += name;
        show_returning(12);
        std::string line = row_text(12);
        SCOPED_TRACE("name of " + std::to_string(c.name_length));
        EXPECT_EQ(line.find("Returning you to"), static_cast<size_t>(c.col - 1)) << line;
        if (c.name_length > 0) {
            std::string name_line = row_text(c.name_row);
            EXPECT_EQ(name_line.find('A'), static_cast<size_t>(c.name_col - 1)) << name_line;
        }
        if (c.name_row == 13) {
            EXPECT_NE(line.find("Returning you to...."), std::string::npos);
        }
    }
}

}  // namespace
