// External commands: caller-controlled values only ever as quoted parameters, the
// command-line limit, EXECSAVE, $DOOR.CMD as the next answer, $DOOR.RES shown once,
// and the debug copy around a command.
#include "kit/run/external_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <iterator>
#include <vector>

#include "kit/errors/debug_file.h"
#include "kit/state/caller.h"
#include "kit/state/door_run_state.h"
#include "kit/serial/uart.h"
#include "kit/util/dates.h"
#include "tests/support/call_test_env.h"
#include "tests/support/line_fixture.h"

namespace {

using namespace call_test;

// Commands that would leave a marker file behind if any of the text around them ran.
const char* const HOSTILE[] = {
    "$(touch M1)", "`touch M2`", ";touch M3", "'; touch M4; '", "\"$(touch M5)\"", "|touch M6", "&&touch M7",
    "$IFS$(touch${IFS}M8)", "\\'$(touch M9)", "a\nb",
};

// Values that end or break the sysop's quotes, glob, or end in a backslash: none may run
// or change as it passes.
const char* const QUOTE_BREAKERS[] = {
    "'", "\"", "'$(touch M1)'", "\"$(touch M2)\"", "`touch M3`", "a;touch M4", "x|touch M5", "y&&touch M6",
    "\"'`touch M7`", "$HOME", "*", "end\\", "\\", "a\nb", "tab\tc", "${IFS}", "!!",
};

class ExternalCommand : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        unsetenv("COMSPEC");
        unsetenv("EXECSAVE");
        door_files.door_res_file = dir.path + "/$DOOR.RES";
    }
    std::vector<std::string> markers() const {
        std::vector<std::string> found;
        for (int i = 1; i <= 9; ++i)
            if (dir.exists("M" + std::to_string(i))) found.push_back("M" + std::to_string(i));
        return found;
    }
};

// Each blank-separated word of text in brackets, as printf '[%s]' prints the parameters.
std::string bracketed(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        size_t end = text.find_first_of(" \t", i);
        if (end == std::string::npos) end = text.size();
        out += "[" + text.substr(i, end - i) + "]";
        i = end;
    }
    return out;
}

// printf prints each parameter it gets between brackets, so OUT shows how the words arrived.
TEST_F(ExternalCommand, HostileNamesAndCitiesArriveAsPlainParameters) {
    for (const char* hostile : HOSTILE) {
        SCOPED_TRACE(hostile);
        caller.user_full_name = std::string(hostile) + " DOE";
        caller.user_first_name = hostile;
        set_field_text(user_record, user_fields::city, hostile);
        run_command("printf '[%s]' $NAME$ @FIRST@ @CITY@ x$FIRST$y > OUT");
        const std::string h = hostile;
        // The words of a value split at blanks, as on DOS, and arrive literally.
        EXPECT_EQ(dir.read("OUT"), bracketed(h + " DOE " + h + " " + h + " x" + h + "y"));
        EXPECT_TRUE(markers().empty());
    }
}

TEST_F(ExternalCommand, CallerWordsFollowTheCommandAsQuotedParameters) {
    std::vector<const char*> words(std::begin(HOSTILE), std::end(HOSTILE));
    words.insert(words.end(), std::begin(QUOTE_BREAKERS), std::end(QUOTE_BREAKERS));
    for (const char* hostile : words) {
        SCOPED_TRACE(hostile);
        run_command_with_words("printf '[%s]' > OUT", std::string("NOW ") + hostile);
        EXPECT_EQ(dir.read("OUT"), bracketed(std::string("NOW ") + hostile));
        EXPECT_TRUE(markers().empty());
    }
}

// Every macro a caller's text reaches a command through, in each quoting the sysop may
// write around it: the value arrives as written and nothing in it runs.
TEST_F(ExternalCommand, CallerValuesArriveAsWrittenInsideTheSysopsQuotes) {
    struct Context {
        const char* before;   // the sysop's text in front of the macro
        const char* after;    // and behind it
        const char* prefix;   // what the sysop's text adds to the value's word in front
        const char* suffix;   // and behind
        bool whole;           // the value arrives as one parameter (else word by word, as on DOS)
    };
    const Context contexts[] = {
        {"", "", "", "", false},
        {"'", "'", "", "", true},
        {"\"", "\"", "", "", true},
        {"\"<", ">\"", "<", ">", true},
        {"'<'\"", "\"'>'", "<", ">", true},
        {"\"$(printf %s '", "')\"", "", "", true},
        {"\"`printf %s '", "'`\"", "", "", true},
        {"\"$", "\"", "$", "", true},
        {"x\\", "", "x", "", false},
    };
    // The city in every run; beside it the other macros in turn, so that each of them meets
    // every context with several of the values.
    const char* const others[] = {"$FIRST$", "@FIRST@", "$NAME$", "@USER@", "@DATAPHONE@", "@HOMEPHONE@", "$2$", "$3$", "$4$"};
    MessageParams& mp = door.message_params;
    int turn = 0;   // moves on one per value and one per context: the contexts meet each macro
    for (const char* hostile : QUOTE_BREAKERS) {
        ++turn;
        caller.user_full_name = hostile;
        caller.user_first_name = hostile;
        set_field_text(user_record, user_fields::city, hostile);
        set_field_text(user_record, user_fields::business_phone, hostile);
        set_field_text(user_record, user_fields::home_phone, hostile);
        mp.param2 = hostile;
        mp.param3 = hostile;
        mp.param4 = hostile;
        for (const Context& ctx : contexts) {
            const char* other = others[turn++ % 9];
            const std::string command = std::string("printf '[%s]' ") + ctx.before + "@CITY@" + ctx.after + " " +
                                        ctx.before + other + ctx.after + " > OUT";
            SCOPED_TRACE(command + " with " + hostile);
            std::remove((dir.path + "/OUT").c_str());
            run_command(command);
            const std::string value = std::string(ctx.prefix) + hostile + ctx.suffix;
            const std::string one = ctx.whole ? "[" + value + "]" : bracketed(value);
            EXPECT_EQ(dir.read("OUT"), one + one);
            EXPECT_TRUE(markers().empty());
        }
    }
}

TEST_F(ExternalCommand, DoorValuesAreExpandedAndColoursAndActionsGo) {
    savestr(&pcb_config.node_number, "7");
    caller.user_full_name = "@WAIT@ @CLS@";   // a name is never scanned again: nothing waits
    run_command("printf '[%s]' node$NODE$ $RED$@CLS@@X1F$NAME$ > OUT");
    EXPECT_EQ(dir.read("OUT"), "[node7][@WAIT@][@CLS@]");
    // Inside the sysop's quotes as well.
    run_command("printf '[%s]' 'n $NODE$' \"n $NODE$\" \"$NAME$\" > OUT");
    EXPECT_EQ(dir.read("OUT"), "[n 7][n 7][@WAIT@ @CLS@]");
}

TEST_F(ExternalCommand, ACommandOf115CharactersIsRefusedWithTheThreeWarningLines) {
    const std::string base = "touch MARK #";
    const std::string at_limit = base + std::string(115 - base.size(), 'x');
    run_command(at_limit);
    EXPECT_FALSE(dir.exists("MARK"));
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(trimmed(lines[0]), "      WARNING: COMMAND LINE TOO LONG!");
    EXPECT_EQ(trimmed(lines[1]), "      " + ("/e:1000 /c " + at_limit).substr(0, 56));
    EXPECT_EQ(trimmed(lines[2]), "      PLEASE RE-CONFIGURE TO USE SHORTER DIRECTORY NAMES.");
    EXPECT_EQ(screen_count("WARNING: COMMAND LINE TOO LONG!"), 1);

    run_command(base + std::string(114 - base.size(), 'x'));
    EXPECT_TRUE(dir.exists("MARK"));
    EXPECT_EQ(log_lines().size(), 3u);
}

TEST_F(ExternalCommand, TheLimitCountsTheExpandedCommandAndTheCallersWords) {
    caller.user_full_name = std::string(30, 'N');
    run_command("touch MARK #" + std::string(80, 'x') + " $NAME$");   // 93 as written, 116 expanded
    EXPECT_FALSE(dir.exists("MARK"));
    run_command_with_words("touch MARK #" + std::string(90, 'x'), std::string(20, 'w'));
    EXPECT_FALSE(dir.exists("MARK"));
    EXPECT_EQ(log_lines().size(), 6u);
}

TEST_F(ExternalCommand, TheCommandsDoorCmdBecomesTheNextAnswerAndIsGone) {
    door.input_line = "old answer";
    run_command("printf 'G;5 NS\\r\\nsecond line\\r\\n' > '" + dir.path + "/$DOOR.CMD'");
    EXPECT_EQ(std::string(door.input_line.view()), "G;5 NS");
    EXPECT_FALSE(dir.exists("$DOOR.CMD"));
    run_command("true");
    EXPECT_EQ(std::string(door.input_line.view()), "");   // no file: no answer
}

TEST_F(ExternalCommand, TheResultFileIsShownOnceWithPathsHiddenFromARemoteCaller) {
    door.local_mode = false;
    run_command("printf 'Sent C:\\\\FILES\\\\A.ZIP\\r\\n' > '" + dir.path + "/$DOOR.RES'");
    EXPECT_EQ(screen_count("Sent A.ZIP"), 1);
    EXPECT_EQ(screen_count("FILES"), 0);
    EXPECT_FALSE(dir.exists("$DOOR.RES"));
    run_command("true");
    EXPECT_EQ(screen_count("Sent"), 1);
}

TEST_F(ExternalCommand, TheResultFileKeepsItsPathsForTheSysopAtTheConsole) {
    run_command("printf 'Sent C:\\\\FILES\\\\A.ZIP\\r\\n' > '" + dir.path + "/$DOOR.RES'");
    EXPECT_EQ(screen_count("Sent C:\\FILES\\A.ZIP"), 1);
}

TEST_F(ExternalCommand, TheDebugFileShowsTheCommandAndTheReturn) {
    set_debug_file_name("DEBUG.OUT");
    debug_file_open();
    caller.user_full_name = "JOHN DOE";
    run_command("true $NAME$");
    debug_file_close();
    const std::string debug = dir.read("DEBUG.OUT");
    const size_t command = debug.find("COMMAND: true JOHN DOE");
    const size_t back = debug.find("[BACK FROM SHELL]");
    ASSERT_NE(command, std::string::npos) << debug;
    ASSERT_NE(back, std::string::npos) << debug;
    EXPECT_LT(command, back);
}

TEST_F(ExternalCommand, ABatchFileNamedFirstRunsThroughTheCommandProcessorWithItsParameters) {
    // No execute permission, "$$" in the name, and a DOS name in upper case.
    dir.write("$$X.BAT", "printf '[%s]' \"$@\" > OUT\n");
    caller.user_full_name = "$(touch M1)";
    run_command(dir.path + "/$$x.bat NOW $NAME$");
    EXPECT_EQ(dir.read("OUT"), "[NOW][$(touch][M1)]");
    EXPECT_TRUE(markers().empty());
}

TEST_F(ExternalCommand, ACommandProcessorThatCannotStartChangesNothingElse) {
    setenv("COMSPEC", (dir.path + "/no-such-shell").c_str(), 1);
    dir.write("$DOOR.CMD", "left over\r\n");
    door_run.pcb_dir = dir.path;
    run_command("true");
    EXPECT_EQ(external_command.last_status, -1);
    EXPECT_EQ(std::string(door.input_line.view()), "left over");   // the steps after it still ran
    unsetenv("COMSPEC");
}

// ---- EXECSAVE ----

class ExecSave : public BbsCallTest {
protected:
    void SetUp() override {
        BbsCallTest::SetUp();
        unsetenv("COMSPEC");
        start_call();
        door_files.door_res_file = bbs_dir + "/$DOOR.RES";
        // What a command changes in the BBS's files: another time allowance, another city.
        PcbSysRecord changed = pcbsys;
        set_field_word(changed, pcbsys_fields::minutes_allowed, 77);
        write_file_bytes(bbs_dir + "/ALTERED.SYS",
                         std::string(reinterpret_cast<const char*>(changed.bytes), PcbSysRecord::SIZE));
        UsersFixture users = bbs.users;
        set_field_text(users_record(users, 3), user_fields::city, "FROMCMD");
        write_users_file(bbs_dir + "/ALTERED.USR", users);
        // What the door changed since it read them.
        set_field_text(user_record, user_fields::city, "INDOOR");
    }
    void run_the_command() {
        run_command("cp USERS SNAP.USR; cp ALTERED.SYS PCBOARD.SYS; cp ALTERED.USR USERS");
    }
    std::string city() const {
        std::string c(field_text(user_record, user_fields::city));
        return c.substr(0, c.find_last_not_of(' ') + 1);
    }
};

TEST_F(ExecSave, OnWritesTheRecordsBeforeAndReadsThemBackAfter) {
    ASSERT_EQ(chdir(bbs_dir.c_str()), 0);
    setenv("EXECSAVE", "ON", 1);
    run_the_command();
    EXPECT_NE(bbs_file("SNAP.USR").find("INDOOR"), std::string::npos);   // the command found the door's record
    EXPECT_EQ(field_word(pcbsys, pcbsys_fields::minutes_allowed), 77);   // and the door took its changes
    EXPECT_EQ(city(), "FROMCMD");
}

TEST_F(ExecSave, LowerCaseOnDoesNeither) {
    ASSERT_EQ(chdir(bbs_dir.c_str()), 0);
    const uint16_t allowed = field_word(pcbsys, pcbsys_fields::minutes_allowed);
    setenv("EXECSAVE", "on", 1);
    run_the_command();
    EXPECT_EQ(bbs_file("SNAP.USR").find("INDOOR"), std::string::npos);
    EXPECT_EQ(field_word(pcbsys, pcbsys_fields::minutes_allowed), allowed);
    EXPECT_EQ(city(), "INDOOR");
}

}  // namespace

// ---- a remote caller's line ----

namespace {

class CommandOnALine : public line_test::Line {
protected:
    ScratchDir dir;
    void SetUp() override {
        Line::SetUp();
        unsetenv("COMSPEC");
        unsetenv("EXECSAVE");
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        door_files.door_res_file = dir.path + "/$DOOR.RES";
        door_run.pcb_dir = dir.path;
        // A caller with a day's time from now: the result file's page checks look at the time limit.
        caller.security_level = 20;
        set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 1440);
        set_field_word(pcbsys, pcbsys_fields::logon_minute, static_cast<uint16_t>(now_minutes()));
    }
};

TEST_F(CommandOnALine, TheLineIsReleasedForTheCommandAndTakenBackAfterIt) {
    port_open();
    ASSERT_TRUE(uart_is_open());
    emit_text("before ");
    run_command("printf 'Sent C:\\\\X\\\\A.ZIP\\r\\n' > '" + dir.path + "/$DOOR.RES'");
    EXPECT_TRUE(uart_is_open());
    EXPECT_FALSE(door.call_ended);
    emit_text("after");
    line_test::let_line_settle();
    const std::string sent = line_test::sent_on(1);
    EXPECT_NE(sent.find("before "), std::string::npos);
    EXPECT_NE(sent.find("Sent A.ZIP"), std::string::npos) << sent;   // the result file, paths hidden
    EXPECT_NE(sent.find("after"), std::string::npos);
    line_test::inject(1, "k");
    line_test::let_line_settle();
    EXPECT_EQ(line_test::read_waiting(), "k");   // the caller's keys come in again
}

// The command signals the door while it runs: what the door's line is at that moment.
volatile sig_atomic_t line_open_during_command = -1;
void note_line_state(int) { line_open_during_command = uart_is_open() ? 1 : 0; }

// The line is the command's while it runs (the door has given the UART back) and the door's
// again after it, with a receive ring of its own: what waited in the old one is gone.
TEST_F(CommandOnALine, TheCommandHasTheLineToItselfAndTheDoorTakesItBackFresh) {
    port_open();
    ASSERT_TRUE(uart_is_open());
    line_test::inject(1, "typed before");
    line_test::let_line_settle();
    ASSERT_TRUE(port_byte_waiting());
    struct sigaction note {};
    note.sa_handler = note_line_state;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &note, &old), 0);
    line_open_during_command = -1;
    run_command("kill -USR1 $PPID");
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(line_open_during_command, 0) << "the door held the line during the command";
    EXPECT_TRUE(uart_is_open());
    EXPECT_EQ(line_test::read_waiting(), "");
    line_test::inject(1, "k");
    line_test::let_line_settle();
    EXPECT_EQ(line_test::read_waiting(), "k");
}

}  // namespace

namespace {

using namespace call_test;

class TooLongCommand : public CallTest {};

// The warning lines are expanded as they are shown and logged: a caller's name or words
// in them stay text (nothing waits for Enter, nothing clears the screen).
TEST_F(TooLongCommand, TheWarningShowsCallerTextWithoutActingOnIt) {
    unsetenv("COMSPEC");
    caller.user_full_name = "@WAIT@ @CLS@";
    local_screen_init();
    emit_line("kept on the screen");
    run_command_with_words("true $NAME$ " + std::string(90, 'x'), "@WAIT@ $NAME$");
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].substr(0, 30), "      /e:1000 /c true ?WAIT? ?");
    EXPECT_EQ(screen_count("kept on the screen"), 1);   // no @CLS@ acted
    EXPECT_EQ(screen_count("Press (Enter)"), 0);        // no @WAIT@ acted
}

// The warning that refuses an over-long command line, on the screen of a door with no call.
class CommandLineWarning : public door_test::DoorTest {};

TEST_F(CommandLineWarning, CommandLinesOf126CharactersOrMoreAreRefused) {
    ShortString<255> command(std::string(125, 'c'));
    warn_command_line(&command);
    EXPECT_EQ(command.length(), 125);
    EXPECT_TRUE(screen_lines().empty());

    command = std::string(126, 'c');
    warn_command_line(&command);
    EXPECT_TRUE(command.empty());
    const std::vector<std::string> lines = screen_lines();
    ASSERT_EQ(lines.size(), 4u);   // the command takes two rows
    EXPECT_EQ(lines[0], "WARNING: COMMAND LINE TOO LONG!");
    EXPECT_EQ(lines[1] + lines[2], std::string(126, 'c'));
    EXPECT_EQ(lines[3], "PLEASE RE-CONFIGURE TO USE SHORTER DIRECTORY NAMES.");
}

}  // namespace
