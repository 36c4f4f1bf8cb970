// Macro expansion: every value a name stands for, the order of the scan with its pass limit
// and replace step, values that hold names, the message parameters shown as stored, the
// action macros, $IFMEMBER-, number grouping and the texts that are left alone.
#include "kit/console/macros.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>

#include "kit/console/colours.h"
#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/errors/debug_file.h"
#include "kit/errors/fatal.h"
#include "kit/files/memory.h"
#include "kit/platform/faults.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/run/door_files.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/run/drop_file.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/numbers.h"
#include "tests/support/door_test_env.h"

namespace {

const std::string ESC = "\x1b";

std::string expanded(std::string_view text) {
    ShortString<255> s = text;
    expand_macros(s);
    return std::string(s.view());
}

// Turns ESC, FF, CR and BEL into readable marks in failure messages.
std::string readable(std::string s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '\x1b': r += "\\e"; break;
            case '\x0c': r += "\\f"; break;
            case '\r': r += "\\r"; break;
            case '\a': r += "\\a"; break;
            default: r += c;
        }
    }
    return r;
}

void set_mbf_double(RecordField f, int32_t value) { mbf_double_from(value, user_record.bytes + f.offset); }

// A door with a caller: 3 March 1994, 14:05 on the door's clock, a headless local screen, and
// the drop file, user record, configuration and door names filled the way start-up leaves them.
class Macros : public door_test::DoorTest {
protected:
    Macros() { door_clock = "1994-03-03 14:05:00"; }

    void SetUp() override {
        DoorTest::SetUp();
        faults_load("");
        diagnostics_init();
        door.ansi_mode = true;
        door.message_params = MessageParams{};
        set_default_colour_text("0");
        set_field_text(pcbsys, pcbsys_fields::language, "    ");

        set_field_text(pcbsys, pcbsys_fields::connect_speed, "9600 ");
        set_field_text(pcbsys, pcbsys_fields::port_speed, "38400");
        set_field_word(pcbsys, pcbsys_fields::minutes_left, 45);
        set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 120);
        set_field_word(pcbsys, pcbsys_fields::kbytes_allowed, 2048);
        set_field_word(pcbsys, pcbsys_fields::logon_minute, 14 * 60 + 5 - 20);   // 20 minutes ago
        caller.user_first_name = "JOHN";
        caller.user_full_name = "JOHN SMITH";
        caller.security_level = 110;
        caller.current_conference = 1234;

        set_field_text(user_record, user_fields::city, "TAMPA, FL");
        set_field_text(user_record, user_fields::business_phone, "813-555-0100");
        set_field_text(user_record, user_fields::home_phone, "813-555-0199");
        set_field_text(user_record, user_fields::last_date_on, "940221");
        set_field_text(user_record, user_fields::last_time_on, "09:30");
        set_field_text(user_record, user_fields::expiry_date, "941231");
        set_field_word(user_record, user_fields::times_on, 1234);
        set_field_word(user_record, user_fields::uploads, 12);
        set_field_word(user_record, user_fields::downloads, 1500);
        set_field_byte(user_record, user_fields::conference_byte, 7);
        set_field_byte(user_record, user_fields::page_length, 23);
        set_mbf_double(user_fields::bytes_today, 1048576);
        set_mbf_double(user_fields::total_downloaded, 123456789);
        set_mbf_double(user_fields::total_uploaded, 1023);

        savestr(&pcb_config.sysop_name, "SYSOP JOE  ");
        savestr(&pcb_config.node_number, "3");
        savestr(&pcb_config.board_name, "THE SUNSHINE BBS ");
        pcb_config.port_number = 2;
        pcb_config.event_time = "02:30";
        door_run.pcb_dir = "C:\\PCB";
        door_run.home_directory = "C:\\DOORS\\QUINPICK";
        door_files.scratch_file = "17.ZIP";
        door_files.mail_file = "17.ZIP";
        door_files.door_res_file = "\\$DOOR.RES";
    }
};

// ---- values ----

struct ValueCase {
    std::string text;
    std::string want;
    std::function<void()> setup;   // changes to the fixture's caller, or nothing
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.text; }

class MacroValues : public Macros, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(MacroValues, AreTheCallersTheBBSsAndTheDoors) {
    const ValueCase& c = GetParam();
    if (c.setup) c.setup();
    EXPECT_EQ(readable(expanded(c.text)), readable(c.want));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MacroValues,
    ::testing::Values(
        ValueCase{"Hello $FIRST$!", "Hello JOHN!", {}}, ValueCase{"@FIRST@", "JOHN", {}},
        ValueCase{"$NAME$/@USER@", "JOHN SMITH/JOHN SMITH", {}},
        ValueCase{"$C$ @BPS@", "9600 9600", {}},
        ValueCase{"$B$", "38400", {}},
        ValueCase{"$B$", "115200", [] { set_field_text(pcbsys, pcbsys_fields::port_speed, "11520"); }},
        ValueCase{"$B$", "2400", [] { set_field_text(pcbsys, pcbsys_fields::port_speed, "2400 "); }},
        ValueCase{"COM$N$", "COM2", {}}, ValueCase{"$R$", "\\$DOOR.RES", {}},
        ValueCase{"$@$", "@C:\\PCB\\$DOOR.NAM", {}},
        ValueCase{"$SCRATCH$ $MAIL$", "17.ZIP 17.ZIP", {}},
        ValueCase{"[$SYSOP$]", "[SYSOP JOE]", {}}, ValueCase{"$NODE$", "3", {}},
        ValueCase{"[@BOARDNAME@]", "[THE SUNSHINE BBS]", {}},
        ValueCase{"$CONF$ $CONFNUM$", "7 1,234", {}},
        ValueCase{"$TIME$ @TIMELEFT@ @TIMELIMIT@ @TIMEUSED@", "45 45 120 20", {}},
        ValueCase{"@TIMELEFT@", "-1,234",
                  [] { set_field_word(pcbsys, pcbsys_fields::minutes_left, static_cast<uint16_t>(-1234)); }},
        ValueCase{"@BYTELIMIT@ @BYTESLEFT@", "2,048k 1,024k", {}},
        ValueCase{"@BYTELIMIT@ @BYTESLEFT@", "Unlimited Unlimited",
                  [] { set_field_word(pcbsys, pcbsys_fields::kbytes_allowed, 32767); }},
        ValueCase{"@BYTESLEFT@", "0k", [] { set_field_word(pcbsys, pcbsys_fields::kbytes_allowed, 100); }},
        ValueCase{"[@CITY@][@DATAPHONE@][@HOMEPHONE@]", "[TAMPA, FL][813-555-0100][813-555-0199]", {}},
        ValueCase{"@DAYBYTES@ @DLBYTES@ @UPBYTES@", "1,024k 120,563k 0k", {}},
        ValueCase{"@DLFILES@ @UPFILES@ @NUMTIMESON@", "1,500 12 1,234", {}},
        ValueCase{"@EXPDATE@ @LASTDATEON@ @LASTTIMEON@", "12-31-94 02-21-94 09:30", {}},
        ValueCase{"[@INCONF@]", "[]", {}}, ValueCase{"@NUMCALLS@", "-1", {}},
        ValueCase{"@SECURITY@", "110", {}},
        ValueCase{"@SYSDATE@ @SYSTIME@", "03-03-94 14:05", {}},
        ValueCase{"$LASTMSGNO$ $MSGCOUNT$ $YES$ $NO$", "0 0 YES NO", {}},
        ValueCase{"@EVENT@", "02:30", {}}, ValueCase{"$PLAY$", "C:\\DOORS\\QUINPICK", {}},
        ValueCase{"$DISP-KESCHAT", "$DISP-KESCHAT", {}},
        ValueCase{"$FOO$ @user@ $name$ @ $", "$FOO$ @user@ $name$ @ $", {}}));

INSTANTIATE_TEST_SUITE_P(
    MessageParameters, MacroValues,
    ::testing::Values(
        ValueCase{"$5W$ $6W$", "1,234 65,535",
                  [] {
                      door.message_params.param5 = 1234;
                      door.message_params.param6 = 65535;
                  }},
        ValueCase{"Minutes Used: $7L$", "Minutes Used: 1,234,567", [] { door.message_params.param7 = 1234567; }},
        // Longer than the 8 characters of an ordinary long text, and negative.
        ValueCase{"$7L$", "-1,234,567,890", [] { door.message_params.param7 = -1234567890; }},
        ValueCase{"$8S$", "1,234,568", [] { mbf_single_from(1234568, door.message_params.param8); }},
        ValueCase{"$8S$", "0", {}},
        ValueCase{"[$5W$] Can't open: $3$", "[2] Can't open: C:\\PCB\\USERS",
                  [] {
                      door.message_params.param5 = 2;
                      door.message_params.param3 = "C:\\PCB\\USERS";
                  }},
        ValueCase{"$2$|$3$|$4$", "a|b|c",
                  [] {
                      door.message_params.param2 = "a";
                      door.message_params.param3 = "b";
                      door.message_params.param4 = "c";
                  }}));

INSTANTIATE_TEST_SUITE_P(
    Colours, MacroValues,
    ::testing::Values(ValueCase{"$RED$R", ESC + "[0;1;31mR", {}},
                      ValueCase{"$GREEN$$YELLOW$$BLUE$", ESC + "[0;1;32m" + ESC + "[0;1;33m" + ESC + "[0;1;34m", {}},
                      ValueCase{"$MAGENTA$$CYAN$$WHITE$$GRAY$",
                                ESC + "[0;1;35m" + ESC + "[0;1;36m" + ESC + "[0;1;37m" + ESC + "[0m", {}},
                      ValueCase{"$DEFAULT$x", ESC + "[0;37mx", [] { set_default_colour_text("0;37"); }},
                      ValueCase{"$RED$@X1FHi", ESC + "[0;1;31m" + ESC + "[0;1;44mHi", {}},
                      ValueCase{"$RED$Hello @X1FHi", "Hello Hi", [] { door.ansi_mode = false; }},
                      ValueCase{"user@XYZ", "user@xYZ", {}}));

TEST_F(Macros, ColourNamesWithAnsiOffLeaveNoLastColour) {
    door.ansi_mode = false;
    colours.last_colour = "x";
    EXPECT_EQ(expanded("$RED$Hello"), "Hello");
    EXPECT_TRUE(colours.last_colour.empty());
}

TEST_F(Macros, HeapStringsNeverSetLeaveTheirNamesInPlace) {
    free_heap_string(&pcb_config.sysop_name);
    free_heap_string(&pcb_config.node_number);
    free_heap_string(&pcb_config.board_name);
    EXPECT_EQ(expanded("$SYSOP$ ($NODE$) @BOARDNAME@ $FIRST$"), "$SYSOP$ ($NODE$) @BOARDNAME@ JOHN");
    // Set but empty is a value: the name goes.
    savestr(&pcb_config.node_number, "");
    EXPECT_EQ(expanded("($NODE$)"), "()");
}

// ---- the scan and the replace step ----

TEST_F(Macros, ElevenOfOneNameAreAllReplacedAsTheScanStartsOver) {
    std::string text, want;
    for (int i = 0; i < 11; ++i) {
        text += "$FIRST$ ";
        want += "JOHN ";
    }
    EXPECT_EQ(expanded(text), want);
}

TEST_F(Macros, OneReplaceStepTakesTenOccurrences) {
    // The parameter texts are replaced in one step at the end, so an eleventh stays.
    door.message_params.param3 = "x";
    std::string text;
    for (int i = 0; i < 11; ++i) text += "$3$,";
    EXPECT_EQ(expanded(text), "x,x,x,x,x,x,x,x,x,x,$3$,");
}

TEST_F(Macros, TheScanStartsOverAtMostTwentyTimes) {
    // A board name (the sysop's) that holds its own macro: each handling puts ten more X in
    // front of the name, and the name is met again on every pass until the limit.
    savestr(&pcb_config.board_name, "X@BOARDNAME@");
    EXPECT_EQ(expanded("@BOARDNAME@"), std::string(200, 'X') + "@BOARDNAME@");
    // After the last pass the scan still goes on upwards, so later names are expanded once.
    EXPECT_EQ(expanded("@BOARDNAME@ @TIMELEFT@"), std::string(200, 'X') + "@BOARDNAME@ 45");
}

TEST_F(Macros, AfterTheLastPassNamesInLaterValuesStayUnexpanded) {
    savestr(&pcb_config.board_name, "$SYSOP$");
    EXPECT_EQ(expanded("$NODE$ @BOARDNAME@"), "3 SYSOP JOE");
    // A name that stays (no node number yet) is met on every pass and uses them all up; the
    // value of @BOARDNAME@ then comes too late to be scanned again.
    free_heap_string(&pcb_config.node_number);
    EXPECT_EQ(expanded("$NODE$ @BOARDNAME@"), "$NODE$ $SYSOP$");
}

TEST_F(Macros, ValuesThatHoldNamesAreExpandedInTurnWithoutLooping) {
    savestr(&pcb_config.board_name, "$RED$SUN");
    EXPECT_EQ(readable(expanded("@BOARDNAME@")), readable(ESC + "[0;1;31mSUN"));
    // A value that is its own name comes back as it is, and the expansion ends.
    savestr(&pcb_config.board_name, "@BOARDNAME@");
    EXPECT_EQ(expanded("Hi @BOARDNAME@!"), "Hi @BOARDNAME@!");
    // A value that doubles its name each time is held by the line length.
    savestr(&pcb_config.board_name, "@BOARDNAME@@BOARDNAME@");
    EXPECT_EQ(expanded("@BOARDNAME@").size(), 255u);
}

// Values the caller controls (names, city, phones from the BBS's files) are shown as text:
// no action, colour name, colour code or message parameter inside them acts, while the
// sysop's own macros around them still work.
struct CallerValueCase {
    const char* text;    // the sysop's text
    const char* value;   // what the caller put in the field
    const char* want;    // what the caller sees
};
void PrintTo(const CallerValueCase& c, std::ostream* os) { *os << c.text << " with " << c.value; }

class CallerValues : public Macros, public ::testing::WithParamInterface<CallerValueCase> {};

TEST_P(CallerValues, AreShownAsTextAndNeverAct) {
    const CallerValueCase& c = GetParam();
    caller.user_full_name = c.value;
    caller.user_first_name = c.value;
    set_field_text(user_record, user_fields::city, c.value);
    door.message_params.param2 = "SECRET";
    door.line_counter = 7;
    console_io.current_line.clear();
    set_debug_file_name("DEBUG.OUT");
    debug_file_open();
    alarm(20);   // an @WAIT@ that acted would wait here for an Enter that never comes
    EXPECT_EQ(readable(expanded(c.text)), readable(c.want));
    alarm(0);
    debug_file_close();
    EXPECT_EQ(door.line_counter, 7) << "no action changed the page count";
    EXPECT_EQ(dir.read("DEBUG.OUT"), "") << "nothing was sent while expanding (no bell, no prompt)";
}

INSTANTIATE_TEST_SUITE_P(
    Macros, CallerValues,
    ::testing::Values(CallerValueCase{"Hi $NAME$!", "@WAIT@", "Hi @WAIT@!"},
                      CallerValueCase{"Hi @USER@", "@CLS@JOE", "Hi @CLS@JOE"},
                      CallerValueCase{"$FIRST$.", "@MORE@", "@MORE@."},
                      CallerValueCase{"@FIRST@", "@BEEP@$NONSTOP$", "@BEEP@$NONSTOP$"},
                      CallerValueCase{"@CITY@", "A$CLREOL$B", "A$CLREOL$B"},
                      CallerValueCase{"$NAME$ $2$", "$2$ $RED$@X1F", "$2$ $RED$@X1F SECRET"},
                      CallerValueCase{"$RED$$NAME$$CLREOL$", "$SYSOP$", "\x1b[0;1;31m$SYSOP$\x1b[K"}));

TEST_F(Macros, ParameterTextsAreShownAsStored) {
    door.message_params.param3 = "$NAME$ @X1F $RED$";
    door.message_params.param4 = "@USER@";
    EXPECT_EQ(expanded("File: $3$ / $4$ / $NAME$"), "File: $NAME$ @X1F $RED$ / @USER@ / JOHN SMITH");
}

TEST_F(Macros, TheLineIsCutAt255Characters) {
    door.message_params.param2 = std::string(128, 'a');
    door.message_params.param3 = std::string(128, 'b');
    std::string out = expanded("$2$$3$");
    EXPECT_EQ(out, std::string(128, 'a') + std::string(127, 'b'));
}

TEST_F(Macros, TranslatorTextsStayUnexpandedWhileTracingAForeignLanguage) {
    set_debug_file_name("DEBUG.OUT");
    EXPECT_EQ(expanded("{$FIRST$}"), "{JOHN}");   // no debug file
    debug_file_open();
    ASSERT_TRUE(debug_file_is_open());
    EXPECT_EQ(expanded("{$FIRST$}"), "{JOHN}");   // the default language
    set_field_text(pcbsys, pcbsys_fields::language, "SPN ");
    EXPECT_EQ(expanded("{$FIRST$}"), "{$FIRST$}");
    EXPECT_EQ(expanded("x{$FIRST$}"), "x{JOHN}");
    debug_file_close();
}

// ---- action macros ----

TEST_F(Macros, ClearScreenSendsTheClearAndStartsThePageCount) {
    door.line_counter = 17;
    EXPECT_EQ(readable(expanded("@CLS@Menu")), readable(ESC + "[2J\x0c\r \rMenu"));
    EXPECT_EQ(door.line_counter, 1);
    // A second @CLS@ in the same text clears too.
    EXPECT_EQ(readable(expanded("@CLS@a@CLS@b")), readable(ESC + "[2J\x0c\r \ra" + ESC + "[2J\x0c\r \rb"));
}

TEST_F(Macros, ClearToEndOfLineEachTimeAndNonStop) {
    EXPECT_EQ(readable(expanded("a$CLREOL$b$CLREOL$")), readable("a" + ESC + "[Kb" + ESC + "[K"));
    // Beyond the replace step's ten the rest go, and none of them is taken up again.
    std::string text, want;
    for (int i = 0; i < 12; ++i) {
        text += "x$CLREOL$";
        if (i < 10) want += "x" + ESC + "[K";
        else want += "x";
    }
    EXPECT_EQ(readable(expanded(text)), readable(want));
    door.line_counter = 5;
    EXPECT_EQ(expanded("$NONSTOP$List$NONSTOP$"), "List");
    EXPECT_EQ(door.line_counter, -30000);
}

TEST_F(Macros, MoreEmptiesTheTextAndAsksMoreAtTheNextPageCheck) {
    local_screen.cursor_moved = true;
    door.line_counter = 3;
    EXPECT_EQ(expanded("Part one@MORE@part two"), "");
    EXPECT_EQ(door.line_counter, 24);   // page length 23, plus one
    EXPECT_FALSE(local_screen.cursor_moved);
}

TEST_F(Macros, BeepSendsOneBellAndLeavesNothing) {
    ShortString<255> s = "@BEEP@@BEEP@";
    console_io.current_line.clear();
    expand_macros(s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(readable(std::string(console_io.current_line.view())), "\\a");
}

TEST_F(Macros, WaitEmptiesTheTextAndWaitsForEnter) {
    set_debug_file_name("DEBUG.OUT");
    debug_file_open();
    ASSERT_TRUE(debug_file_is_open());
    keyboard_push('x');
    keyboard_push('\r');
    keyboard_push('Z');
    door.line_counter = 9;
    door.input_line = "stacked";
    EXPECT_EQ(expanded("before@WAIT@after"), "");
    debug_file_close();
    EXPECT_EQ(door.line_counter, 1);
    // The keys up to Enter are the prompt's answer, upper-cased; the next one is still waiting.
    EXPECT_EQ(door.input_line, "X");
    ASSERT_TRUE(key_waiting());
    EXPECT_EQ(await_key(), 'Z');
    std::string sent = dir.read("DEBUG.OUT");
    EXPECT_NE(sent.find("\r\n" + ESC + "[0;1;33mPress (Enter) to continue: " + ESC + "[0;1;32m"), std::string::npos)
        << readable(sent);
    EXPECT_EQ(sent.find("before"), std::string::npos);
    EXPECT_EQ(sent.find("after"), std::string::npos);
}

// The caller's Ctrl-K comes while the prompt waits (the serial driver's interrupt routine
// leaves line_counter at 9000), and Enter after it: each idle call of the wait brings the next.
int ctrl_k_then_enter(struct pollfd*, unsigned long, const struct timespec*) {
    static int calls = 0;
    if (++calls == 1)
        door.line_counter = 9000;
    else
        keyboard_push('\r');
    return 0;
}

TEST_F(Macros, WaitGoesOnAfterACtrlKAndEndsAtEnter) {
    set_debug_file_name("DEBUG.OUT");
    debug_file_open();
    idle_state.poll_call = ctrl_k_then_enter;
    alarm(20);   // a wait that spins ends the test here instead of hanging the suite
    EXPECT_EQ(expanded("@WAIT@"), "");
    alarm(0);
    debug_file_close();
    EXPECT_EQ(door.line_counter, 1);
    EXPECT_FALSE(key_waiting());
    // The mark follows the prompt once, and the line editor shows the prompt again at the
    // start of the next line (which the end of the wait erases).
    std::string sent = dir.read("DEBUG.OUT");
    const std::string prompt = ESC + "[0;1;33mPress (Enter) to continue: " + ESC + "[0;1;32m";
    const std::string plain = ESC + "[0m";
    EXPECT_NE(sent.find(prompt + plain + "^K\r\n" + plain + "\r" + prompt + plain + plain + "\r" + ESC + "[K"), std::string::npos)
        << readable(sent);
    EXPECT_EQ(sent.find("^K", sent.find("^K") + 1), std::string::npos) << "one mark only";
}

// ---- $IFMEMBER- ----

struct MemberCase {
    const char* text;
    const char* want;
};
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.text; }

class IfMember : public Macros, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(IfMember, AnswersForTheConferencesTheBBSHas) {
    EXPECT_EQ(expanded(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Conferences, IfMember,
    ::testing::Values(
        // No table of the caller's conference flags: conference 0 answers "NO " (with its blank).
        MemberCase{"$IFMEMBER-0$ member", "NO  member"},
        // The first occurrence's answer goes to the others too; they keep their own digits.
        MemberCase{"$IFMEMBER-0$,$IFMEMBER-0$", "NO ,NO 0$"},
        MemberCase{"[$IFMEMBER-]", "[NO "},    // the "]" ended the (missing) digits
        MemberCase{"$IFMEMBER-", "NO "},
        // A conference the BBS does not have: the name and its number go, the text after stays.
        MemberCase{"$IFMEMBER-5$ you are in", " you are in"},
        MemberCase{"$IFMEMBER-65536$x", "x"},
        MemberCase{"$IFMEMBER-99999999999999999999$x", "x"}));

// ---- number grouping ----

struct CountCase {
    const char* text;
    const char* want;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.text; }

class FormatCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(FormatCount, GroupsThreesFromTheRight) {
    EXPECT_EQ(format_count(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FormatCount,
    ::testing::Values(CountCase{"", ""}, CountCase{"7", "7"}, CountCase{"999", "999"}, CountCase{"1000", "1,000"},
                      CountCase{"1234567", "1,234,567"}, CountCase{"123k", "123k"}, CountCase{"1234k", "1,234k"},
                      CountCase{"-1", "-1"}, CountCase{"-123", "-123"}, CountCase{"-1234", "-1,234"},
                      CountCase{"-1234k", "-1,234k"}, CountCase{"12345678901234567890", "12,345,678,901,234,567,890"}));

TEST(FormatCountLength, UsesAtMost128Characters) {
    ShortString<128> r = format_count(std::string(200, '1'));
    EXPECT_EQ(r.length(), 128);
    EXPECT_EQ(r.at(1), '1');
    EXPECT_EQ(r.at(3), ',');   // 128 ones: groups of three from the right leave two in front
}

// ---- hostile texts ----

TEST_F(Macros, PiecesOfNamesInAnyOrderNeverOverrunTheLine) {
    // Texts glued from names, their halves and digits, as a damaged display file or a caller's
    // own text could hold them; @WAIT@ is left out because it waits for a key. In the
    // sanitizer build any read or write beyond a buffer stops the test.
    caller.user_full_name = "$NAME$@USER@$IFMEMBER-";
    door.message_params.param2 = std::string(128, '$');
    const char* pieces[] = {"$", "@", "X", "$NAME$", "@USER@", "$IFMEMBER-", "0", "9", "$3$", "$2$", "@X1F",
                            "@X", "@CLS@", "@BEEP@", "$NONSTOP$", "$SYSOP$", "@MORE@", "@TIME", "LEFT@", "$FIRST",
                            "$", "$@$", "$CLREOL$", "@X0", "F", "k", "-"};
    std::mt19937 random(1994);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        while (text.size() < 250) text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        ShortString<255> s = std::string_view(text);
        expand_macros(s);
        // The action names act once and leave nothing behind.
        for (const char* gone : {"@CLS@", "@BEEP@", "$NONSTOP$", "$CLREOL$"})
            ASSERT_EQ(s.find(gone), 0) << text << " gave " << std::string(s.view());
    }
}

// ---- texts without macros ----

TEST_F(Macros, TextsWithoutMacroCharactersAreLeftAlone) {
    std::string line(80, 'a');
    EXPECT_EQ(expanded(line), line);
    EXPECT_EQ(expanded("$ 5.00 @ noon, $NAMES$"), "$ 5.00 @ noon, $NAMES$");
}

}  // namespace
