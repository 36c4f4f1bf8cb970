// Answer translation: replacement words, non-stop output, the language variant, DISP-
// entries checked against the file security list, and EXEC- entries whose caller words
// (and the caller's name) can only ever be parameters.
#include "kit/run/translation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kit/console/paging.h"
#include "kit/errors/debug_file.h"
#include "kit/run/external_command.h"
#include "kit/state/caller.h"
#include "kit/state/door_run_state.h"
#include "kit/util/door_clock.h"
#include "tests/support/call_test_env.h"

namespace {

using namespace call_test;

// Runs single answers through translate_answer against a KESXMORE file that the test writes into
// its own directory. An answer goes in through door.input_line and the result is read back from
// the same place, while the caller's level, language, name and city are set on shared state before
// the call. DISP- and EXEC- entries also leave traces outside the line, so those tests check the
// screen, the log or files in the directory.
class Translation : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        // Both variables come from the process environment, so a value on the host machine would
        // otherwise carry into the tests.
        unsetenv("COMSPEC");
        unsetenv("EXECSAVE");
        door_files.door_res_file = dir.path + "/$DOOR.RES";
        // The list starts empty but present; a DISP- test overwrites it under the same name, so
        // the configured path stays right.
        dir.write("SECURITY", "");
        savestr(&pcb_config.file_security_list, dir.path + "/SECURITY");
    }
    // The answer is translated in place, so the result is copied out before another call can
    // overwrite it.
    std::string translate(const std::string& answer) {
        door.input_line = answer;
        translate_answer("KESXMORE");
        return std::string(door.input_line.view());
    }
    // Hostile inputs try to create M1, M2 and so on by relative name; one found here means caller
    // text ran as a command.
    bool any_marker() const {
        for (int i = 1; i <= 9; ++i)
            if (dir.exists("M" + std::to_string(i))) return true;
        return false;
    }
};

TEST_F(Translation, EntriesApplyByLevelAndFirstWordInFileOrder) {
    // At level 20 the 50 entry is passed over and "A REST" takes the 10 entry, giving "FOR-TEN
    // REST". Level 5 passes over both and reaches the 0 entry, which higher levels never get to.
    dir.write("KESXMORE",
              "; the sysop's menu words\r\n"
              "\r\n"
              "   50 A FOR-FIFTY   ; only for level 50 and up\r\n"
              "10 A FOR-TEN\r\n"
              "0,B,BEE\r\n"
              "0 A NEVER\r\n");
    struct Case {
        uint16_t security;
        const char* answer;
        const char* line;
    } cases[] = {
        {20, "A REST", "FOR-TEN REST"}, {50, "A", "FOR-FIFTY"},  {5, "A", "NEVER"},
        {20, "B;C", "BEE C"},           {20, "AB X", "AB X"},   {20, "", ""},
        {20, "  Z  ", "Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        caller.security_level = c.security;
        EXPECT_EQ(translate(c.answer), c.line);
    }
}

TEST_F(Translation, NoFileLeavesTheAnswerAsTyped) {
    EXPECT_EQ(translate("G NOW"), "G NOW");
}

TEST_F(Translation, NsAtTheEndMakesTheOutputNonStop) {
    dir.write("KESXMORE", "0 X Y NS\r\n");
    // Only the first word is replaced and MORE is kept; the closing NS is acted on and doesn't
    // become part of the answer.
    EXPECT_EQ(translate("X MORE"), "Y MORE");
    EXPECT_EQ(door.line_counter, LINES_NONSTOP);
}

TEST_F(Translation, TheCallersLanguageVariantIsChosenWhenThereIsOne) {
    dir.write("KESXMORE", "0 A ENGLISH\r\n");
    dir.write("KESXMORE.SPA", "0 A SPANISH\r\n");
    EXPECT_EQ(translate("A"), "ENGLISH");
    // The language value carries its own dot, matching the ending of KESXMORE.SPA.
    caller.user_language = ".SPA";
    EXPECT_EQ(translate("A"), "SPANISH");
    caller.user_language = ".FRE";   // no French file: the plain one
    EXPECT_EQ(translate("A"), "ENGLISH");
}

TEST_F(Translation, TheDebugFileTracesATranslation) {
    set_debug_file_name("DEBUG.OUT");
    debug_file_open();
    dir.write("KESXMORE", "0 X Y\r\n");
    translate("X 1 2");
    debug_file_close();
    EXPECT_NE(dir.read("DEBUG.OUT").find("[xlat: from=X to=Y 1 2]"), std::string::npos);
}

// ---- DISP- ----

TEST_F(Translation, ADispEntryShowsAFileTheSecurityListAllows) {
    dir.write("KESXMORE", "0 H DISP-HELP1 X\r\n");
    dir.write("SECURITY", ",SECRET*,99,\r\n");
    dir.write("HELP1", "The help text\r\n");
    // The file name after DISP- is dropped from the answer: X replaces H, and REST follows it.
    EXPECT_EQ(translate("H REST"), "X REST");
    EXPECT_EQ(screen_count("The help text"), 1);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(Translation, ADispEntryForARefusedOrMissingFileIsLoggedAsRejected) {
    dir.write("KESXMORE", "0 S DISP-SECRET1\r\n0 M DISP-MISSING\r\n");
    dir.write("SECURITY", ",SECRET*,99,\r\n");
    dir.write("SECRET1", "Hidden text\r\n");
    translate("S");
    translate("M");
    EXPECT_EQ(screen_count("Hidden text"), 0);
    std::vector<std::string> lines = log_lines();
    // SECRET1 logs two lines, the refusal and the rejection, but MISSING logs only the rejection.
    // The assert also guards the indexing below.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(trimmed(lines[0]), "      Insufficient Download Security for (SECRET1)");
    EXPECT_EQ(trimmed(lines[1]), "      Rejected DISP request: SECRET1");
    EXPECT_EQ(trimmed(lines[2]), "      Rejected DISP request: MISSING");
    EXPECT_EQ(screen_count("Rejected DISP request: SECRET1"), 1);
}

// A directory is refused at once, as a missing file is: no wait for a file that never opens.
TEST_F(Translation, ADispEntryNamingADirectoryIsRejectedAtOnce) {
    dir.write("KESXMORE", "0 D DISP-SUBDIR\r\n");
    dir.make_dir("SUBDIR");
    const uint32_t before = now_ms();
    translate("D");
    EXPECT_LT(now_ms() - before, 1000u);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(trimmed(lines[0]), "      Rejected DISP request: SUBDIR");
}

// No security list configured: nothing is protected, and a display request only needs its file.
TEST_F(Translation, WithNoSecurityListEveryExistingFileIsShown) {
    savestr(&pcb_config.file_security_list, "");
    dir.write("KESXMORE", "0 H DISP-HELLO.TXT\r\n0 M DISP-MISSING\r\n");
    dir.write("HELLO.TXT", "Hello there\r\n");
    translate("H");
    translate("M");
    EXPECT_EQ(screen_count("Hello there"), 1);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(trimmed(lines[0]), "      Rejected DISP request: MISSING");
}

// A list that is named but missing ends the door, and the error names the list.
TEST_F(Translation, ANamedListThatCannotBeOpenedIsTheErrorAndIsNamed) {
    start_clock(10, 0, 1000);   // the fatal end's delay goes by fast
    savestr(&pcb_config.file_security_list, dir.path + "/NOLIST");
    dir.write("HELLO.TXT", "Hello there\r\n");
    EXPECT_EXIT(
        {
            door_test::dump_screen_at_exit();
            display_request("HELLO.TXT");
        },
        ::testing::ExitedWithCode(99), "params\\|3=[^|]*NOLIST\\|.*5=701\\|");
}

// Found by fuzzing: the rejected name was joined to the message and so expanded with it; a
// name holding @WAIT@ made the door wait for Enter before it went on.
TEST_F(Translation, ARejectedNameIsReportedAsItStands) {
    dir.write("KESXMORE", "0 M DISP-A$YES$B\r\n");
    translate("M");
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(trimmed(lines[0]), "      Rejected DISP request: A$YES$B");
    EXPECT_EQ(screen_count("Rejected DISP request: A$YES$B"), 1);
}

// ---- EXEC- ----

TEST_F(Translation, AnExecEntryRunsItsCommandWithTheCallersWordsAsParameters) {
    dir.write("KESXMORE", "10 G EXEC-printf '[%s]' > OUT\r\n");
    caller.security_level = 20;
    EXPECT_EQ(translate("G NOW"), "/");
    EXPECT_EQ(dir.read("OUT"), "[NOW]");

    // Without removing the first run's OUT, the check that level 5 runs nothing would fail on the
    // old file.
    unlink(dir.at("OUT").c_str());
    caller.security_level = 5;
    EXPECT_EQ(translate("G NOW"), "G NOW");
    EXPECT_FALSE(dir.exists("OUT"));
}

TEST_F(Translation, HostileAnswersRunNothingElse) {
    dir.write("KESXMORE", "0 G EXEC-printf '[%s]' > OUT\r\n");
    const char* answers[] = {
        "G ;touch M1",  "G $(touch M2)", "G `touch M3`", "G 'x';touch M4", "G \"$(touch M5)\"",
        "G |touch M6",  "G &touch M7",   "G >M8",         "G ~ $HOME *",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        unlink(dir.at("OUT").c_str());
        translate(answer);
        // The intended command must still run each time; otherwise the absence of markers would
        // prove nothing.
        EXPECT_TRUE(dir.exists("OUT"));
        EXPECT_FALSE(any_marker());
    }
    // ";" separates words in an answer as a blank does, and each word came as it was typed.
    translate("G ~ $HOME *");
    // printf repeats its format for each argument, so every pair of brackets is one parameter.
    // $HOME arrives unexpanded.
    EXPECT_EQ(dir.read("OUT"), "[~][$HOME][*]");
    translate("G 'x';touch M4");
    EXPECT_EQ(dir.read("OUT"), "['x';touch][M4]");
}

TEST_F(Translation, HostileNamesInTheCommandRunNothingElse) {
    dir.write("KESXMORE", "0 N EXEC-printf '[%s]' $NAME$ @CITY@ > OUT\r\n");
    caller.user_full_name = "$(touch M1) `touch M2`";
    set_field_text(user_record, user_fields::city, ";touch M3");
    translate("N");
    // Substituted values are split at blanks, four words from the name and two from the city, yet
    // none is interpreted.
    EXPECT_EQ(dir.read("OUT"), "[$(touch][M1)][`touch][M2`][;touch][M3]");
    EXPECT_FALSE(any_marker());
}

TEST_F(Translation, AnAnswerThatMakesTheCommandTooLongRunsNothing) {
    dir.write("KESXMORE", "0 G EXEC-printf '[%s]' > OUT\r\n");
    // 19 characters of command, a blank and 95 of words: 115, and 126 with the prefix.
    translate("G " + std::string(95, 'a'));
    EXPECT_FALSE(dir.exists("OUT"));
    EXPECT_EQ(screen_count("WARNING: COMMAND LINE TOO LONG!"), 1);
    // One letter fewer gives 19 + 1 + 94 = 114, or 125 with the prefix, which still runs.
    translate("G " + std::string(94, 'a'));
    EXPECT_EQ(dir.read("OUT"), "[" + std::string(94, 'a') + "]");
}

TEST_F(Translation, ACommandLeftDoorCmdIsTheAnswerAfterTheSlash) {
    door_run.pcb_dir = dir.path;
    // The single quotes around the path keep a shell from expanding $DOOR as a variable.
    dir.write("KESXMORE", "0 G EXEC-printf 'A,B' > '" + dir.path + "/$DOOR.CMD'\r\n");
    EXPECT_EQ(translate("G"), "/ A,B");
}

}  // namespace
