// The More: prompt and the standard prompts: when More: comes, what it shows (with the
// time-left notice), what each answer does to the output and the typed-ahead answer,
// the colour put back after it, the count resynchronised after cursor positioning,
// force_more, pause_if_output, and help and file flags reached from More:.
#include "kit/console/paging.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/console/console_events.h"
#include "kit/console/file_flags.h"
#include "kit/console/line_input.h"
#include "kit/console/local_screen.h"
#include "kit/console/input_warnings.h"
#include "kit/state/door_run_state.h"
#include "tests/support/prompt_fixture.h"

namespace {

using namespace prompt_test;

const std::string MORE = "More: " + GREEN + "(Enter) or (Y)es, (N)o, (NS)non-stop? ";
const std::string NOTICE = YELLOW + "(" + RED + "60 left" + YELLOW + ") ";

class Paging : public PromptTest {};

TEST_F(Paging, AFullPageAsksMoreWithTheTimeLeftAndEnterGoesOn) {
    door.line_counter = 24;   // 23 line ends since the last pause: the page is not full yet
    EXPECT_FALSE(page_check());
    EXPECT_EQ(sent(), "");
    door.line_counter = 25;
    type("\r");
    EXPECT_FALSE(page_check());
    EXPECT_EQ(door.line_counter, 1);
    const std::string s = sent();
    EXPECT_NE(s.find(NOTICE + YELLOW + MORE), std::string::npos) << readable(s);
    // The prompt line is erased after the answer.
    EXPECT_NE(s.find("\r" + ESC + "[K"), std::string::npos) << readable(s);
}

TEST_F(Paging, FortyFiveMinutesLeftShowTheNoticeAsTheCallerReadsIt) {
    set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 45);
    door.line_counter = 25;
    type("\r");
    EXPECT_FALSE(page_check());
    // What the caller reads, colours left out (the line is erased once answered).
    std::string shown, s = sent();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b') {
            while (i < s.size() && s[i] != 'm' && s[i] != 'K') ++i;
            continue;
        }
        shown += s[i];
    }
    EXPECT_NE(shown.find("(45 left) More: (Enter) or (Y)es, (N)o, (NS)non-stop? "), std::string::npos)
        << readable(shown);
}

struct AnswerCase {
    const char* keys;
    bool stops;
    int16_t counter;      // line_counter afterwards
    const char* stacked;  // input_line afterwards
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << readable(c.keys); }

class MoreAnswers : public Paging, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(MoreAnswers, LetTheOutputGoOnStopItOrLeaveACommand) {
    const AnswerCase& c = GetParam();
    door.input_line = "typed";
    door.line_counter = 30;
    type(c.keys);
    EXPECT_EQ(page_check(), c.stops);
    EXPECT_TRUE(all_typed());
    EXPECT_EQ(door.line_counter, c.counter);
    EXPECT_EQ(door.input_line, c.stacked);
    // The More: prompts of one page check do not count as input errors afterwards.
    EXPECT_EQ(input_warnings.input_errors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paging, MoreAnswers,
    ::testing::Values(AnswerCase{"\r", false, 1, "typed"}, AnswerCase{"y\r", false, 1, "typed"},
                      AnswerCase{"yes\r", false, 1, "typed"}, AnswerCase{"n\r", true, 1000, "typed"},
                      AnswerCase{"ns\r", false, -30000, "typed"},
                      // " NS" after an answer is taken off, but the prompt's page start follows.
                      AnswerCase{"Y NS\r", false, 1, "typed"},
                      // A command stops the output and stays for the next prompt.
                      AnswerCase{"3\r", true, 1000, "3"}, AnswerCase{"3;5\r", true, 1000, "3 5"},
                      AnswerCase{"n 4\r", true, 1000, "4"}));

TEST_F(Paging, AStopLastsUntilTheNextWordIsTaken) {
    door.line_counter = 30;
    type("3\r");
    EXPECT_TRUE(page_check());
    EXPECT_TRUE(page_check());   // still stopped, nothing asked
    take_word();
    EXPECT_EQ(door.input_word, "3");
    EXPECT_EQ(door.line_counter, 1);
}

TEST_F(Paging, AShortPageLengthNonStopRunsAndNegativeCountsNeverPause) {
    set_field_byte(user_record, user_fields::page_length, 5);
    door.line_counter = 900;
    EXPECT_FALSE(page_check());
    set_field_byte(user_record, user_fields::page_length, 24);
    door_run.nonstop_output = true;
    EXPECT_FALSE(page_check());
    door_run.nonstop_output = false;
    door.line_counter = -29000;
    EXPECT_FALSE(page_check());
    EXPECT_EQ(sent(), "");
}

TEST_F(Paging, RunModeKHasNoTimeNotice) {
    door.run_mode = 'K';
    door.line_counter = 25;
    type("\r");
    EXPECT_FALSE(page_check());
    const std::string s = sent();
    EXPECT_EQ(s.find("left"), std::string::npos) << readable(s);
    EXPECT_NE(s.find(YELLOW + MORE), std::string::npos) << readable(s);
}

TEST_F(Paging, TheCallersColourComesBackAfterThePrompt) {
    door.line_counter = 25;
    const std::string blinking = ESC + "[0;1;31;5;44m";
    colours.last_colour = blinking;
    type("\r");
    EXPECT_FALSE(page_check());
    const std::string s = sent();
    EXPECT_EQ(s.substr(s.size() - blinking.size()), blinking) << readable(s);
    EXPECT_EQ(colours.last_colour, blinking);
}

TEST_F(Paging, AnAnsiScreenIsCountedByTheRowItPositionedTheCursorAt) {
    emit_raw(ESC + "[10;1H");
    ASSERT_TRUE(local_screen.cursor_moved);
    door.line_counter = 40;
    EXPECT_FALSE(page_check());
    EXPECT_EQ(door.line_counter, 10);
}

TEST_F(Paging, AStoppedOrEndedCallStopsWithoutAsking) {
    door.line_counter = 1000;
    EXPECT_TRUE(page_check());
    door.line_counter = 2000;
    EXPECT_TRUE(page_check());
    door.line_counter = 1;
    door.call_ended = true;
    EXPECT_TRUE(page_check());
    // The logoff of a dropped caller still runs.
    start_logoff_output();
    EXPECT_FALSE(page_check());
    EXPECT_EQ(sent(), "");
}

TEST_F(Paging, ForceMoreAsksAtTheNextPageCheckAfterOneLineEnd) {
    local_screen.cursor_moved = true;
    force_more();
    EXPECT_FALSE(local_screen.cursor_moved);
    emit_newline();
    type("\r");
    EXPECT_FALSE(page_check());
    EXPECT_NE(sent().find(MORE), std::string::npos);
}

TEST_F(Paging, PauseIfOutputWaitsOnlyAfterLinesWereShown) {
    door.line_counter = 1;
    pause_if_output();
    EXPECT_EQ(sent(), "");
    door.line_counter = 2;
    type("\r");
    pause_if_output();
    EXPECT_TRUE(all_typed());
    EXPECT_NE(sent().find("\r\n" + YELLOW + "Press (Enter) to continue: " + GREEN), std::string::npos);
    set_field_text(user_record, user_fields::expert_mode, "Y");
    door.line_counter = 5;
    const size_t before = sent().size();
    pause_if_output();
    EXPECT_EQ(sent().size(), before);
}

TEST_F(Paging, TwentyMorePromptsInOneCheckEndTheCall) {
    door.line_counter = 25;
    std::string keys;
    for (int i = 0; i < 25; ++i) keys += "f\r\r";   // F, then no names at the flag prompt
    type(keys);
    EXPECT_TRUE(page_check());
    EXPECT_TRUE(door.call_ended);
    EXPECT_NE(sent().find("Excessive Input Errors!"), std::string::npos);
}

TEST_F(Paging, FAtMoreFlagsNamesAndMoreComesAgain) {
    door.line_counter = 25;
    type("f\ra.zip;b.zip\r\r");
    EXPECT_FALSE(page_check());
    EXPECT_EQ(file_flags.flagged_files, "A.ZIP B.ZIP");
    const std::string s = sent();
    EXPECT_NE(s.find("No flags present."), std::string::npos) << readable(s);
    EXPECT_NE(s.find("Filename(s) to flag: " + GREEN + "(U)nflag, (Enter)=none? "), std::string::npos) << readable(s);
    // Names stacked after F need no question; F U unflags.
    door.line_counter = 25;
    type("F U B.ZIP\r\r");
    EXPECT_FALSE(page_check());
    EXPECT_EQ(file_flags.flagged_files, "A.ZIP");
}

std::string help_asked;
void note_help(std::string_view name) { help_asked += std::string(name) + ";"; }

TEST_F(Paging, AQuestionMarkOpensTheHelpThenMoreAgain) {
    console_events_register({.help_asked = note_help});
    door.line_counter = 25;
    type("?\r\r");
    EXPECT_FALSE(page_check());
    EXPECT_EQ(help_asked, "KESMORE;");
    const std::string s = sent();
    EXPECT_NE(s.find(MORE, s.find(MORE) + 1), std::string::npos) << "More: again: " << readable(s);
}

std::string translated;
void note_translation(std::string_view file) { translated += std::string(file) + ";"; }

TEST_F(Paging, ShowPromptLetsTheTranslationSeeTheAnswerAndStartsAPage) {
    console_events_register({.answer_taken = note_translation});
    door.line_counter = 17;
    type("abc\r");
    show_prompt("Q?", "(Enter)");
    EXPECT_EQ(translated, "KESXMORE;");
    EXPECT_EQ(door.input_line, "ABC");
    EXPECT_EQ(door.line_counter, 1);
    EXPECT_NE(sent().find(YELLOW + "Q? " + GREEN + "(Enter)"), std::string::npos);
}

// Non-stop lasts to the end of the output however long it is: 65,536 line ends, past
// any count the line counter holds, and not one More: among them.
TEST_F(Paging, NonStopOutputNeverPausesHoweverManyLinesFollow) {
    start_nonstop_output();
    int asked_at = 0;
    for (int line = 1; line <= 65536 && asked_at == 0; ++line) {
        emit_newline();
        if (page_check()) asked_at = line;
        if (line % 16384 == 0 && sent().find("More:") != std::string::npos) asked_at = line;
    }
    EXPECT_EQ(asked_at, 0) << "More: after line " << asked_at;
    EXPECT_EQ(sent().find("More:"), std::string::npos);
    // The next page starts counting again.
    start_page();
    door.line_counter = 25;
    type("\r");
    EXPECT_FALSE(page_check());
    EXPECT_NE(sent().find("More:"), std::string::npos);
}

TEST_F(Paging, APromptAnswerEndingInNonStopRunsOnWithoutPauses) {
    type("list;ns\r");
    read_prompt_answer(0);
    EXPECT_EQ(door.input_line, "LIST");
    EXPECT_EQ(door.line_counter, -30000);
    // Only an " NS" at the very end counts.
    type("ns x\r");
    read_prompt_answer(0);
    EXPECT_EQ(door.input_line, "NS X");
    EXPECT_TRUE(sent().find("\r\n") != std::string::npos);   // width 0 ends the line
}

}  // namespace
