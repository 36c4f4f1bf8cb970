// Help files with topics on a scripted keyboard (the index, a topic, a prefix, a subtopic,
// an unknown topic, the "~~" pause, a topic typed ahead, $HELPFILE$), the door result
// file, and the result lines that hide local paths from a remote caller in every piece
// that reaches them.
#include "kit/display/help.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/display/display_events.h"
#include "kit/run/external_command.h"
#include "kit/serial/port.h"
#include "kit/state/door_run_state.h"
#include "kit/util/heap_string.h"
#include "kit/state/pcb_config.h"
#include "tests/support/prompt_fixture.h"

namespace {

using namespace prompt_test;

// What the caller reads: colours and erase sequences left out, CR LF as "\n".
std::string as_read(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b') {
            while (i < s.size() && !((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
            continue;
        }
        if (s[i] == '\r') continue;
        r += s[i];
    }
    return r;
}

const char* LOTTO_HELP =
    "Index\n"
    "~\n"
    ":LOTTO\n"
    "Six numbers\n"
    "~\n"
    ":LOTTO BONUS\n"
    "Bonus ball\n"
    "~\n"
    ":CASH\n"
    "Three digits\n"
    "~~\n";

class Help : public PromptTest {
protected:
    void SetUp() override {
        PromptTest::SetUp();
        dir.write("KESMORE", LOTTO_HELP);
    }
    std::string help_with(const std::string& keys) {
        type(keys);
        show_help("KESMORE");
        EXPECT_TRUE(all_typed());
        return as_read(sent());
    }
};

TEST_F(Help, TheIndexThenATopicThenItsSubtopicPromptAndAnEmptyAnswerEnds) {
    EXPECT_EQ(help_with("lotto\r\r"),
              "Index\n"
              "Topic: (Enter)=none? lotto\n"
              "Six numbers\n"
              "[LOTTO] Subtopic: (Enter)=none? \n");
}

TEST_F(Help, APrefixFindsTheTopicAndASubtopicFollowsIt) {
    EXPECT_EQ(help_with("LOT\rbonus\r\r"),
              "Index\n"
              "Topic: (Enter)=none? LOT\n"
              "Six numbers\n"
              "[LOTTO] Subtopic: (Enter)=none? bonus\n"
              "Bonus ball\n"
              "[LOTTO BONUS] Subtopic: (Enter)=none? \n");
}

TEST_F(Help, AnUnknownTopicIsSaidSoAndTheIndexComesAgain) {
    EXPECT_EQ(help_with("keno\r\r"),
              "Index\n"
              "Topic: (Enter)=none? keno\n"
              "Sorry, help topic not available.\n"
              "Index\n"
              "Topic: (Enter)=none? \n");
}

TEST_F(Help, ADoubleTildeWaitsForEnterThenTheIndexAgain) {
    const std::string shown = help_with("cash\r\r\r");
    EXPECT_EQ(shown,
              "Index\n"
              "Topic: (Enter)=none? cash\n"
              "Three digits\n"
              "\nPress (Enter) to continue: "
              "Index\n"
              "Topic: (Enter)=none? \n")
        << readable(shown);
}

TEST_F(Help, ATopicTypedAheadComesFirstWithoutTheIndex) {
    door.input_line = "LOTTO";
    EXPECT_EQ(help_with("\r"),
              "Six numbers\n"
              "[LOTTO] Subtopic: (Enter)=none? \n");
}

TEST_F(Help, TheCallersTopicIsShownAsTextInTheSubtopicPrompt) {
    dir.write("KESMORE", "~\n:@CLS@\nx\n~\n");
    const std::string shown = help_with("@CLS@\r\r");
    EXPECT_NE(shown.find("[@CLS@] Subtopic:"), std::string::npos) << readable(shown);
}

TEST_F(Help, AHelpFileLineSwitchesAPlainDisplayToHelp) {
    dir.write("SCREEN", "Welcome\n$HELPFILE$\nPick one\n~\n:A\nAlpha\n~\n");
    type("a\r\r");
    display_file("SCREEN", DISPLAY_PLAIN);
    EXPECT_EQ(as_read(sent()),
              "Welcome\n"
              "\n"   // the command's own line end, as in a plain display
              "Pick one\n"
              "Topic: (Enter)=none? a\n"
              "Alpha\n"
              "[A] Subtopic: (Enter)=none? \n");
}

TEST_F(Help, StoppingAtMoreEndsTheHelp) {
    std::string file;
    for (int i = 1; i <= 40; ++i) file += "line " + std::to_string(i) + "\n";
    dir.write("KESMORE", file + "~\n");
    door.line_counter = 1;
    const std::string shown = help_with("n\r");
    EXPECT_NE(shown.find("line 24\n"), std::string::npos);
    EXPECT_EQ(shown.find("line 25"), std::string::npos);
    EXPECT_EQ(shown.find("Topic:"), std::string::npos);
}

int hang_up_at_the_prompt(struct pollfd*, unsigned long, const struct timespec*) {
    end_call();
    return 0;
}

TEST_F(Help, ACallThatEndsAtATopicPromptEndsTheHelp) {
    // A help file that is only a topic prompt with no line end (so no page check stops it):
    // the answer of a lost call (its one mark character) was taken for a topic, and the
    // search, "Sorry", the index and the prompt came round for ever.
    dir.write("KESMORE", "~");
    idle_state.poll_call = hang_up_at_the_prompt;
    show_help("KESMORE");   // a loop fails at the fixture's alarm
    EXPECT_EQ(as_read(sent()).find("Sorry"), std::string::npos);
}

std::string activity;
void note_activity(std::string_view a) { activity = a; }

TEST_F(Help, ShowHelpTellsTheNodeWhatTheCallerDoes) {
    display_events_register({.caller_activity = note_activity});
    help_with("\r");
    EXPECT_EQ(activity, "Getting Help");
}

// ---- the door result file ----

TEST_F(Help, TheResultFileIsShownOnceWithABellAndPathsHiddenThenDeleted) {
    door.local_mode = false;
    door_files.door_res_file = "$DOOR.RES";
    dir.write("$DOOR.RES", "Sent C:\\FILES\\A.ZIP\r\n");
    show_result_file();
    const std::string s = sent();
    EXPECT_EQ(s.find('\a'), 0u) << readable(s);
    EXPECT_NE(s.find("Sent A.ZIP \r\n"), std::string::npos) << readable(s);
    EXPECT_EQ(s.find("FILES"), std::string::npos);
    EXPECT_EQ(dir.read("$DOOR.RES"), "<missing>");
    show_result_file();
    EXPECT_EQ(sent(), s);
}

struct ResultCase {
    const char* file;
    const char* want;   // what a remote caller receives, colours left out
};
void PrintTo(const ResultCase& c, std::ostream* os) { *os << readable(c.file); }

class ResultLines : public Help, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultLines, NeverShowARemoteCallerALocalPath) {
    door.local_mode = false;
    dir.write("RES", GetParam().file);
    display_file("RES", DISPLAY_RESULT);   // an endless step fails at the fixture's alarm
    EXPECT_EQ(as_read(sent()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Help, ResultLines,
    ::testing::Values(ResultCase{"Sent C:\\PCB\\FILES\\GAME.ZIP\n", "Sent GAME.ZIP \n"},
                      ResultCase{"Got \\\\SRV\\C:\\X.ZIP\n", "Got X.ZIP \n"},
                      ResultCase{"Got A\\B:\\C\n", "Got C \n"},
                      ResultCase{"Got DIR/SUB/C:/F.ZIP\n", "Got F.ZIP \n"},
                      ResultCase{"[C:\\X.ZIP]\n", "[X.ZIP] \n"},
                      ResultCase{"C:\\\n", " \n"},
                      // Host paths without a drive: the Linux form and UNC names.
                      ResultCase{"Got /srv/bbs/files/x.zip\n", "Got x.zip \n"},
                      ResultCase{"Got \\\\SERVER\\SHARE\\Y.ZIP\n", "Got Y.ZIP \n"},
                      ResultCase{"Got //server/share/z.zip\n", "Got z.zip \n"},
                      ResultCase{"[/home/sysop/a.zip] (/tmp/b.zip) file=/var/c.zip\n", "[a.zip] (b.zip) file=c.zip \n"},
                      ResultCase{"\"/srv/q.zip\" '/srv/r.zip'\n", "\"q.zip\" 'r.zip' \n"},
                      ResultCase{"Moved /srv/in/ to /srv/out\n", "Moved  to out \n"},
                      // Not paths: a slash inside a word, a lone slash.
                      ResultCase{"and/or 1 / 2\n", "and\\or 1 \\ 2 \n"},
                      // The last line without a line end.
                      ResultCase{"Sent D:\\UP\\LAST.ZIP", "Sent LAST.ZIP"}));

TEST_F(Help, TheLongLinesOfAResultFileGoInPiecesThatHideTheirPathsToo) {
    door.local_mode = false;
    // A path right where the line is cut into pieces, and one on the file's last line.
    const std::string names(245, 'N');
    dir.write("RES", names + " C:\\PCB\\FILES\\BIG.ZIP\n" + names + " D:\\X\\LAST.ZIP");
    display_file("RES", DISPLAY_RESULT);
    const std::string shown = as_read(sent());
    EXPECT_EQ(shown, names + " BIG.ZIP \n" + names + " LAST.ZIP") << readable(shown);
    // A local caller sees the paths.
    door.local_mode = true;
    display_file("RES", DISPLAY_RESULT);
    EXPECT_NE(as_read(sent()).find("C:\\PCB\\FILES\\BIG.ZIP"), std::string::npos);
}

}  // namespace
