// The caller log's fixed-width lines, the printer copy, and the logoff the
// door does itself for a caller it drops.
#include "kit/run/caller_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "kit/run/time_limits.h"
#include "tests/support/call_test_env.h"
#include "tests/support/file_bytes.h"

namespace {

using namespace call_test;

class CallerLog : public CallTest {};

TEST_F(CallerLog, EveryLineIsSixtyTwoCharactersAndALineEnd) {
    const std::string long_text(70, 'L');
    // The expected forms: short text is padded with blanks, empty text gives 62 blanks, 62
    // characters stay as they are and 70 lose their last 8.
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"SHORT LINE", padded("SHORT LINE")},
        {"", std::string(62, ' ')},
        {std::string(62, 'X'), std::string(62, 'X')},
        {long_text, long_text.substr(0, 62)},
    };
    // A line already in the log shows that writing appends and does not start the file over.
    dir.write("CALLER", "an earlier line\r\n");
    std::string expected = "an earlier line\r\n";
    for (const auto& c : cases) {
        log_line(c.text);
        expected += c.line + "\r\n";
    }
    EXPECT_EQ(dir.read("CALLER"), expected);   // appended, nothing earlier touched
}

TEST_F(CallerLog, AMessageIsIndentedAndShownWhenAsked) {
    log_message("Keyboard Time Expired!", true);
    log_message("Only for the log", false);
    log_message(std::string(200, 'M'), false);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], padded("      Keyboard Time Expired!"));
    EXPECT_EQ(lines[1], padded("      Only for the log"));
    // The six blanks of the indent count towards the 62, so 56 of the 200 characters are left.
    EXPECT_EQ(lines[2], "      " + std::string(56, 'M'));
    EXPECT_EQ(screen_count("Keyboard Time Expired!"), 1);
    EXPECT_EQ(screen_count("Only for the log"), 0);
}

TEST_F(CallerLog, AShownMessageIsCutAt128Characters) {
    log_message(std::string(120, 'A') + std::string(20, 'B'), true);
    // 128 characters: the whole run of A, then 8 of B.
    EXPECT_EQ(screen_count(std::string(8, 'B')), 1);
    // Nine in a row would mean that the cut came later than 128, since 120 + 9 = 129.
    EXPECT_EQ(screen_count(std::string(9, 'B')), 0);
}

TEST_F(CallerLog, WithoutALogTheLineIsLostQuietly) {
    start_clock(10, 0, 1000);   // the file layer pauses after reporting the missing directory
    // An empty name means no log: the message still reaches the screen and no file appears in the
    // test directory.
    savestr(&pcb_config.caller_log_file, "");
    log_message("Carrier Lost ...", true);
    EXPECT_EQ(screen_count("Carrier Lost ..."), 1);
    EXPECT_EQ(dir.listing(""), "");

    // Here the name is set but its directory is missing, so the append fails. The directory must
    // not be created and the message must still be shown.
    savestr(&pcb_config.caller_log_file, dir.path + "/NO-SUCH-DIR/CALLER");
    log_message("Still shown", true);
    EXPECT_EQ(screen_count("Still shown"), 1);
    EXPECT_EQ(dir.listing(""), "");
}

// Two nodes share one caller log and write to it at the same moments: two
// processes append 1000 lines each in a tight loop. Every line arrives whole,
// none lands on another, and the first appends still cover the Ctrl-Z padding
// an older tool left at the end.
TEST_F(CallerLog, TwoNodesAppendingAtOnceLoseNoLine) {
    constexpr int ROUNDS = 1000;
    // The five Ctrl-Z bytes must be overwritten. If the first append went behind them, every later
    // line would sit 5 bytes off its 64-byte place.
    dir.write("CALLER", std::string("an earlier line\r\n") + std::string(5, '\x1a'));
    pid_t nodes[2];
    for (int node = 0; node < 2; ++node) {
        nodes[node] = fork();
        ASSERT_GE(nodes[node], 0);
        if (nodes[node] == 0) {
            for (int i = 0; i < ROUNDS; ++i) log_line("NODE " + std::to_string(node + 1) + " LINE " + std::to_string(i));
            // Ends the child at once. Returning would run the fixture's teardown and the remaining
            // tests a second time in the child.
            _exit(0);
        }
    }
    for (pid_t node : nodes) {
        int status = 0;
        // Both writers must have finished, and without an error, before the log is read.
        ASSERT_EQ(waitpid(node, &status, 0), node);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string log = dir.read("CALLER");
    const std::string earlier = "an earlier line\r\n";
    ASSERT_EQ(log.substr(0, earlier.size()), earlier);
    // Each line is 62 characters plus CR and LF, 64 bytes. With the 17 bytes of the earlier line
    // the file is 17 + 2 * 1000 * 64 = 128017 bytes, and the padding adds nothing.
    EXPECT_EQ(log.size(), earlier.size() + 2 * ROUNDS * 64u);
    std::set<std::string> seen;
    std::vector<int> next(2, 0);
    // Steps by the fixed line size instead of searching for line ends, so one torn or overlapping
    // line shows up at its place.
    for (size_t at = earlier.size(); at + 64 <= log.size(); at += 64) {
        const std::string line = log.substr(at, 64);
        ASSERT_EQ(line.substr(62), "\r\n") << "a torn line at byte " << at;
        // The node and the round make each line unique, so a repeat means that a line was written
        // twice.
        EXPECT_TRUE(seen.insert(line).second) << line;
        // Each node's own lines keep their order.
        const int node = line[5] - '1';
        ASSERT_TRUE(node == 0 || node == 1) << line;
        EXPECT_EQ(line.substr(0, 62), padded("NODE " + std::to_string(node + 1) + " LINE " + std::to_string(next[node])));
        ++next[node];
    }
    // The two nodes may interleave in any way, but each must have reached its full count.
    EXPECT_EQ(next[0], ROUNDS);
    EXPECT_EQ(next[1], ROUNDS);
    EXPECT_EQ(log.find('\x1a'), std::string::npos);
}

TEST_F(CallerLog, TheNameIsTheConfigurationsOwn) {
    // The start-up's clearing of the caller log's name clears the configuration's.
    savestr(&caller_log.file_name, dir.path + "/OTHER");
    // Set through one name and read through the other: both must reach the same string, since a
    // copy would keep the old log name.
    EXPECT_EQ(heap_view(pcb_config.caller_log_file), dir.path + "/OTHER");
    log_line("TO THE OTHER LOG");
    EXPECT_EQ(dir.read("OTHER"), padded("TO THE OTHER LOG") + "\r\n");
}

TEST_F(CallerLog, ThePrinterGetsTheWholeLine) {
    // Sends the printer output to a file in the test directory, where it can be read back.
    setenv("KESPRN", dir.at("PRINTER").c_str(), 1);
    pcb_config.printer_port = 1;
    set_field_flag(pcbsys, pcbsys_fields::printer, true);
    // Longer than 62 characters, so the uncut, unpadded printer copy differs from the log's line.
    const std::string text = "A PRINTED LOG LINE THAT RUNS PAST THE SIXTY-TWO CHARACTERS OF THE LOG";
    log_line(text);
    // Printing depends on this flag and not on the port alone: the second line goes to the log but
    // not to the printer.
    set_field_flag(pcbsys, pcbsys_fields::printer, false);
    log_line("NOT PRINTED");
    EXPECT_EQ(dir.read("PRINTER"), text + "\r\n");
    EXPECT_EQ(log_lines().size(), 2u);
}

// ---- the logoff of a dropped caller ----

class Logoff : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        // The call began at 10:00, and the 5 is the credit that the logoff takes off today's
        // minutes.
        set_caller_time({60, minute_of(10, 0), 0, 5, 0});
        // The day before the test's date of 240301, so by default this is the caller's first call
        // today and the 30 minutes stored below are an earlier day's.
        set_field_text(user_record, user_fields::last_date_on, "240229");
        set_field_text(user_record, user_fields::last_time_on, "08:15");
        set_field_word(user_record, user_fields::minutes_today, 30);
        set_field_text(pcbsys, pcbsys_fields::sysop_flag, " ");
        // The two speeds differ, so a test can tell whether the logoff kept the connect speed or
        // put the port speed in its place.
        set_field_text(pcbsys, pcbsys_fields::port_speed, "38400");
        set_field_text(pcbsys, pcbsys_fields::connect_speed, "14400");
        dir.write("LOGOFF", "Thanks for calling the board\r\n");
        // Display files go by DOS names: the variants are found in the last component.
        std::string screen = dir.path + "\\LOGOFF";
        for (char& ch : screen)
            if (ch == '/') ch = '\\';
        savestr(&pcb_config.logoff_display_file, screen);
        door.call_ended = true;   // the door drops only a caller whose call has ended
    }
    int16_t minutes_today() const { return static_cast<int16_t>(field_word(user_record, user_fields::minutes_today)); }
    std::string user_text(RecordField f) const { return std::string(field_text(user_record, f)); }
};

TEST_F(Logoff, ADroppedCallerIsLoggedOffAndTheirRecordBroughtUpToDate) {
    start_clock(10, 20);
    hangup_logoff();
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("      Minutes Used: ", 0), 0u) << lines[0];
    // From 10:00 to 10:20 is 20 minutes, and one more is counted: 21.
    EXPECT_EQ(door.message_params.param7, 21);
    // " Off Abnormally" is 15 characters. The trailing blanks come off first because the line is
    // padded to 62.
    EXPECT_EQ(trimmed(lines[1]).substr(trimmed(lines[1]).size() - 15), " Off Abnormally") << lines[1];
    EXPECT_EQ(lines[2], std::string(62, '*'));
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 62u) << line;

    EXPECT_EQ(user_text(user_fields::last_date_on), "240301");
    // The record gets the time the call began, not the time of the logoff.
    EXPECT_EQ(user_text(user_fields::last_time_on), "10:00");
    EXPECT_EQ(minutes_today(), 21 - 5);   // a new day: today's minutes less the credit
    EXPECT_EQ(screen_count("Minutes Used: "), 1);
    EXPECT_EQ(std::string(field_text(pcbsys, pcbsys_fields::connect_speed)), "14400");
    EXPECT_TRUE(caller_log.logoff_done);
    EXPECT_LT(door.line_counter, -9000);   // no More: prompts during the logoff
    // Neither the sysop's exit flag nor an event is set here, so the logoff leaves no end file and
    // no request to take the phone off hook.
    EXPECT_FALSE(dir.exists("ENDPCB"));
    EXPECT_FALSE(door_run.off_hook_wanted);
}

TEST_F(Logoff, TheLogoffScreenIsShownWhileOutputCanStillGoOut) {
    // The display engine stops every file once the call has ended, so the screen shows
    // only while the call is still on.
    door.call_ended = false;
    hangup_logoff();
    EXPECT_EQ(screen_count("Thanks for calling the board"), 1);
}

TEST_F(Logoff, MinutesTodayAddUpWithinADayAndRestartAcrossMidnight) {
    // All four calls use 21 minutes. When midnight falls inside the call, only 00:00 to 00:10
    // counts for today, 11 minutes. The stored 30 are added only if the record already carries
    // today's date: 30 + 11 - 5 = 36 in the last case, 11 - 5 = 6 in the one before.
    const struct {
        const char* what;
        const char* last_date_on;
        int16_t logon;
        int now_h, now_m;
        int32_t used;
        int16_t today;
    } cases[] = {
        {"same day", "240301", minute_of(10, 0), 10, 20, 21, 30 + 21 - 5},
        {"first call today", "240229", minute_of(10, 0), 10, 20, 21, 21 - 5},
        {"from 23:50 to 00:10", "240229", minute_of(23, 50), 0, 10, 21, 11 - 5},
        {"across midnight, record already dated today", "240301", minute_of(23, 50), 0, 10, 21, 30 + 11 - 5},
    };
    for (const auto& c : cases) {
        // Each logoff rewrites the date and the minutes, so both are set again for every case.
        set_field_text(user_record, user_fields::last_date_on, c.last_date_on);
        set_field_word(user_record, user_fields::minutes_today, 30);
        set_caller_time({60, c.logon, 0, 5, 0});
        start_clock(c.now_h, c.now_m);
        hangup_logoff();
        EXPECT_EQ(door.message_params.param7, c.used) << c.what;
        EXPECT_EQ(minutes_today(), c.today) << c.what;
        EXPECT_EQ(user_text(user_fields::last_date_on), "240301") << c.what;
    }
}

TEST_F(Logoff, AnAutomaticLogoffKeepsThePortSpeedAndShowsNoScreen) {
    const struct {
        char run_mode;
        const char* input;
        // Both cases put the port speed in the connect speed field, but only run mode 'G' is
        // logged as automatic.
        const char* how;
    } cases[] = {{'G', "", " Off Automatically"}, {'-', "Q", " Off Abnormally"}};
    for (const auto& c : cases) {
        door.run_mode = c.run_mode;
        door.input_line = c.input;
        // Set again because the pass before replaced it; emptying the log likewise keeps the count
        // at three lines per pass.
        set_field_text(pcbsys, pcbsys_fields::connect_speed, "14400");
        dir.write("CALLER", "");
        hangup_logoff();
        EXPECT_EQ(std::string(field_text(pcbsys, pcbsys_fields::connect_speed)), "38400") << c.run_mode;
        std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 3u);
        std::string off = trimmed(lines[1]);
        EXPECT_EQ(off.substr(off.size() - std::string(c.how).size()), c.how) << off;
    }
    EXPECT_EQ(screen_count("Thanks for calling the board"), 0);
}

TEST_F(Logoff, ADueEventIsPreparedForTheBbs) {
    pcb_config.event_active = true;
    // The clock is set to this same minute, so an event counts as due from its exact time on.
    pcb_config.event_time = "10:20";
    dir.write("EVENT.SYS", "echo event\r\n");
    start_clock(10, 20);
    hangup_logoff();
    EXPECT_EQ(dir.read("EVENT.BAT"), "echo event\r\n");
    EXPECT_TRUE(door_run.off_hook_wanted);
    std::vector<std::string> lines = log_lines();
    // The three logoff lines, then the event line and a second row of asterisks.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].rfind("      Scheduled Event ran at ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], std::string(62, '*'));
}

TEST_F(Logoff, TheSysopsExitFlagEndsTheBbsAfterThisCall) {
    // The flag is there before the logoff starts, and that is what makes it leave the end file,
    // which is empty.
    set_field_text(pcbsys, pcbsys_fields::sysop_flag, "X");
    hangup_logoff();
    EXPECT_TRUE(dir.exists("ENDPCB"));
    EXPECT_EQ(dir.read("ENDPCB"), "");
}

// Links planted where the logoff creates the BBS's files (ENDPCB for the sysop's exit flag,
// EVENT.BAT for a due event), pointing at a file of the door's user: neither is written
// through, the linked file stays as it was, and the sysop's screen names each file that
// could not be created.
TEST_F(Logoff, TheBbsFilesAreNeverCreatedThroughPlantedLinks) {
    ScratchDir elsewhere;
    ASSERT_TRUE(elsewhere.write("victim", "precious"));
    start_clock(10, 20, 100);   // each report's pause takes 30 ms
    pcb_config.event_active = true;
    pcb_config.event_time = "10:20";
    dir.write("EVENT.SYS", "echo event\r\n");
    set_field_text(pcbsys, pcbsys_fields::sysop_flag, "X");
    for (const char* name : {"ENDPCB", "EVENT.BAT"})
        ASSERT_EQ(symlink(elsewhere.at("victim").c_str(), dir.at(name).c_str()), 0) << name;
    hangup_logoff();
    EXPECT_EQ(elsewhere.read("victim"), "precious");
    EXPECT_EQ(elsewhere.listing(""), "victim");
    std::string shown;
    for (const std::string& row : screen_lines()) shown += row;
    // Each file as the host spells it, the link the name stands for.
    for (const std::string& name : {dir.path + "/EVENT.BAT", dir.path + "/ENDPCB"}) {
        EXPECT_NE(shown.find(" DOS error [ACCESS DENIED] on file [" + name + "] during [CREAT]"), std::string::npos)
            << name << "\n" << shown;
    }
}

TEST_F(Logoff, ExitAfterTheCallSetsTheFlagForTheBbsButNoEndFile) {
    pcb_config.exit_to_dos_after_call = true;
    hangup_logoff();
    // The flag was blank when the logoff began and is set by it. An 'X' that comes from the
    // configuration must not produce ENDPCB as the sysop's own does.
    EXPECT_EQ(field_byte(pcbsys, pcbsys_fields::sysop_flag), 'X');
    EXPECT_FALSE(dir.exists("ENDPCB"));
}

TEST_F(Logoff, TheBbsLogoffBatchRuns) {
    // The DOS name's "$$" and the directory must reach the shell literally.
    dir.write("$$LOGOFF.BAT", "echo ran > " + dir.at("BATCH-RAN") + "\n");
    hangup_logoff();
    EXPECT_EQ(dir.read("BATCH-RAN"), "ran\n");
}

TEST_F(Logoff, PcbGSetLeavesTheCallerAlone) {
    setenv("PCB-G", "1", 1);
    // The event and the exit option are both switched on, so that their missing effects below come
    // from PCB-G and not from having nothing to do.
    pcb_config.event_active = true;
    pcb_config.event_time = "10:00";
    pcb_config.exit_to_dos_after_call = true;
    dir.write("EVENT.SYS", "echo event\r\n");
    // A full copy, compared byte by byte afterwards, so a change in any field of the record is
    // noticed.
    const UserRecord before = user_record;
    hangup_logoff();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(user_record.bytes), UserRecord::SIZE),
              std::string(reinterpret_cast<const char*>(before.bytes), UserRecord::SIZE));
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(dir.exists("EVENT.BAT"));
    EXPECT_FALSE(door_run.off_hook_wanted);
    EXPECT_FALSE(caller_log.logoff_done);
    EXPECT_EQ(field_byte(pcbsys, pcbsys_fields::sysop_flag), ' ');
    EXPECT_EQ(screen_count("Thanks for calling the board"), 0);
}

}  // namespace

namespace {

using namespace call_test;

class LogoffOnABoard : public BbsCallTest {};

TEST_F(LogoffOnABoard, TheBbsFindsTheDroppedCallerLoggedOffAndTheEventReady) {
    set_dat_flag(bbs.dat, dat_line::event_active, true);
    set_dat_line(bbs.dat, dat_line::event_time, "10:20");
    set_dat_line(bbs.dat, dat_line::event_buffer, "0");
    set_dat_flag(bbs.dat, dat_line::exit_to_dos, true);
    start_call();
    ASSERT_EQ(std::string(field_text(user_record, user_fields::last_date_on)), "940220");
    ASSERT_TRUE(write_file_bytes(bbs_dir + "/EVENT.SYS", "echo event\r\n"));

    start_clock(10, 20);
    door.call_ended = true;
    hangup_logoff();
    // What the door's exit then writes back for a dropped caller.
    save_user();
    clear_pcbsys_user();

    std::string users = bbs_file("USERS");
    ASSERT_EQ(users.size(), 3u * UserRecord::SIZE);
    UserRecord stored;
    memcpy(stored.bytes, users.data() + 2 * UserRecord::SIZE, UserRecord::SIZE);
    EXPECT_EQ(std::string(field_text(stored, user_fields::last_date_on)), "240301");
    EXPECT_EQ(std::string(field_text(stored, user_fields::last_time_on)), "10:00");
    EXPECT_EQ(field_word(stored, user_fields::minutes_today), 21);

    std::string sys = bbs_file("PCBOARD.SYS");
    ASSERT_GE(sys.size(), 128u);
    EXPECT_EQ(sys[8], 'X');   // the BBS goes to DOS after this call
    EXPECT_EQ(field_bytes(sys, pcbsys_fields::caller_part), field_blanks(pcbsys_fields::caller_part));
    EXPECT_EQ(bbs_file("ENDPCB"), "<missing>");

    EXPECT_EQ(bbs_file("EVENT.BAT"), "echo event\r\n");
    EXPECT_TRUE(door_run.off_hook_wanted);

    std::vector<std::string> lines = bbs_log_lines();
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 62u) << line;
    EXPECT_EQ(lines[0].rfind("      Minutes Used: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find(" Off Abnormally"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], std::string(62, '*'));
    EXPECT_EQ(lines[3].rfind("      Scheduled Event ran at ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], std::string(62, '*'));
}

}  // namespace
