// The caller's flagged file names: flagging stacked or asked names, unflagging one, all or
// a name that is not there, and the full list's warning.
#include "kit/console/file_flags.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/prompt_fixture.h"

namespace {

using namespace prompt_test;

// Drives the flagging prompts from a scripted keyboard and checks both the stored list and the
// text sent to the caller. A test puts keys in with type() or stacked words in door.input_line,
// calls flag_files or unflag_files, then compares file_flags.flagged_files and sent(). The unflag
// cases run as a parameterised suite on top of the same fixture.
class FileFlags : public PromptTest {};

TEST_F(FileFlags, AskedNamesAreFlaggedSeparatedByBlanks) {
    type("a.zip;b.zip\r");
    flag_files();
    EXPECT_EQ(file_flags.flagged_files, "A.ZIP B.ZIP");
    EXPECT_TRUE(door.input_line.empty());
    std::string s = sent();
    EXPECT_NE(s.find("No flags present.\r\n"), std::string::npos) << readable(s);
    EXPECT_NE(s.find("Filename(s) to flag: "), std::string::npos);
    // Stacked names need no question and go after the others.
    door.input_line = "c.zip,d.zip";
    flag_files();
    EXPECT_EQ(file_flags.flagged_files, "A.ZIP B.ZIP C.ZIP D.ZIP");
    show_flags();
    EXPECT_NE(sent().find("Flagged files: A.ZIP B.ZIP C.ZIP D.ZIP\r\n"), std::string::npos);
}

// The answer given to the unflag question, the list expected afterwards, and whether the "No such
// flag" line must appear.
struct UnflagCase {
    const char* answer;
    const char* left;
    bool no_such;
};
void PrintTo(const UnflagCase& c, std::ostream* os) { *os << c.answer; }

class Unflag : public FileFlags, public ::testing::WithParamInterface<UnflagCase> {};

TEST_P(Unflag, RemovesOneNameAllOrSaysItIsNotThere) {
    file_flags.flagged_files = "A.ZIP B.ZIP C.ZIP";
    // The "u" answers the flagging question and leads to the unflag question, which takes the
    // second line.
    type(std::string("u\r") + GetParam().answer + "\r");
    flag_files();
    EXPECT_EQ(file_flags.flagged_files, GetParam().left);
    const std::string s = sent();
    EXPECT_NE(s.find("Filename(s) to UNflag: " + GREEN + "(*)all, (Enter)=none? "), std::string::npos) << readable(s);
    // Comparing two booleans also makes the message fail the test when it appears after a
    // successful removal.
    EXPECT_EQ(s.find("No such flag: ") != std::string::npos, GetParam().no_such) << readable(s);
}

// The name is taken from the middle, front and end to check that no stray blank stays behind.
// "B.Z" is only the start of "B.ZIP", so a partial match must remove nothing.
INSTANTIATE_TEST_SUITE_P(FileFlags, Unflag,
                         ::testing::Values(UnflagCase{"B.ZIP", "A.ZIP C.ZIP", false},
                                           UnflagCase{"A.ZIP", "B.ZIP C.ZIP", false},
                                           UnflagCase{"C.ZIP", "A.ZIP B.ZIP", false},
                                           UnflagCase{"*", "", false},
                                           UnflagCase{"B.Z", "A.ZIP B.ZIP C.ZIP", true}));

TEST_F(FileFlags, ANameThatIsNotFlaggedIsShownAsTextThenTheList) {
    file_flags.flagged_files = "A.ZIP";
    door.input_line = "@CLS@";
    unflag_files();
    const std::string s = sent();
    EXPECT_NE(s.find("No such flag: @CLS@\r\nFlagged files: A.ZIP\r\n"), std::string::npos) << readable(s);
}

TEST_F(FileFlags, AFullListWarns) {
    file_flags.flagged_files = std::string_view(std::string(250, 'X'));
    door.input_line = "ABCDEFGHIJ.ZIP";
    // 250 characters, a blank and the 14 of the new name would need 265, but the list ends at 255.
    flag_files();
    EXPECT_EQ(file_flags.flagged_files.length(), 255);
    EXPECT_NE(sent().find("WARNING:  Too many files flagged!  Please download before flagging any more."),
              std::string::npos);
}

}  // namespace
