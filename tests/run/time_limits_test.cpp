// The caller's time limit: minutes left, the scheduled event that cuts them
// short, the end of a call whose time ran out, the sysop's time keys and a due
// event handed to the BBS.
#include "kit/run/time_limits.h"

#include <gtest/gtest.h>

#include "kit/console/console_io.h"
#include "kit/platform/faults.h"
#include "kit/util/dates.h"
#include "tests/support/call_test_env.h"

namespace {

using namespace call_test;

class TimeLimits : public CallTest {
protected:
    // A hard event at hh:mm today with the given buffer.
    void set_event(const char* hhmm, int16_t buffer = 0, bool soft = false) {
        // Sets all four values on each call, so a soft flag or buffer from an earlier case does
        // not linger.
        pcb_config.event_active = true;
        pcb_config.event_time = hhmm;
        pcb_config.event_buffer_minutes = buffer;
        pcb_config.event_soft = soft;
    }
};

TEST_F(TimeLimits, MinutesLeftComeFromTheDropFilesTimeFields) {
    // Minutes left are the first field plus the last three, less the minutes since the second, the
    // logon. In the third case that is 60 + 15 + 5 - 30 = 50. Earlier use is negative and so is
    // added like the others: 60 - 20 = 40. From 23:50 to 0:10 counts as 20 minutes, not as a
    // negative span, and 32767 + 1 wraps to -32768.
    const struct {
        const char* what;
        CallerTime time;
        int now_h, now_m;
        uint16_t security;
        int16_t left;
    } cases[] = {
        {"10 minutes into 120", {120, minute_of(10, 0), 0, 0, 0}, 10, 10, 20, 110},
        {"security 0 has no time", {120, minute_of(10, 0), 0, 0, 0}, 10, 10, 0, 0},
        {"conference and credit add", {60, minute_of(10, 0), 15, 5, 0}, 10, 30, 20, 50},
        {"earlier use is stored negative", {60, minute_of(10, 0), 0, 0, -20}, 10, 0, 20, 40},
        {"across midnight", {60, minute_of(23, 50), 0, 0, 0}, 0, 10, 20, 40},
        {"overdrawn", {30, minute_of(10, 0), 0, 0, 0}, 10, 45, 20, -15},
        {"16-bit arithmetic wraps", {32767, minute_of(10, 0), 0, 1, 0}, 10, 0, 20, -32768},
    };
    for (const auto& c : cases) {
        start_clock(c.now_h, c.now_m);
        set_caller_time(c.time);
        caller.security_level = c.security;
        // A value that none of the cases gives, so the check below proves that the result is
        // stored as well as returned.
        set_sys_word(pcbsys_fields::minutes_left, 12345);
        EXPECT_EQ(compute_minutes_left(), c.left) << c.what;
        EXPECT_EQ(sys_word(pcbsys_fields::minutes_left), c.left) << c.what;
    }
}

TEST_F(TimeLimits, MinutesToTheEventCountFromNowAndTheLogonDay) {
    // An event earlier in the day than the logon belongs to the next day: from 10:30 to 09:00 is
    // 1350 minutes. One that came due since the logon gives 0 instead. The buffer does not shorten
    // the count; it turns it to 0 once the event is that close, so with a buffer of 5, ten minutes
    // stay 10 and three become 0.
    const struct {
        const char* what;
        const char* event;
        int16_t buffer;
        int16_t logon;
        int now_h, now_m;
        int16_t expected;
    } cases[] = {
        {"later today", "14:00", 0, minute_of(13, 0), 13, 30, 30},
        {"earlier than the logon is tomorrow", "09:00", 0, minute_of(10, 0), 10, 30, 1350},
        {"passed during the call", "14:00", 0, minute_of(13, 0), 14, 5, 0},
        {"outside the buffer", "14:00", 5, minute_of(13, 0), 13, 50, 10},
        {"inside the buffer", "14:00", 5, minute_of(13, 0), 13, 57, 0},
        {"after midnight, seen from before it", "00:30", 0, minute_of(23, 50), 0, 10, 20},
        {"a time that is no number counts as midnight", "xx:yy", 0, minute_of(10, 0), 10, 0, 840},
        {"a blank before the hour", " 9:05", 0, minute_of(8, 0), 8, 0, 65},
    };
    for (const auto& c : cases) {
        set_event(c.event, c.buffer);
        set_sys_word(pcbsys_fields::logon_minute, c.logon);
        start_clock(c.now_h, c.now_m);
        EXPECT_EQ(minutes_to_event(), c.expected) << c.what;
    }
    pcb_config.event_active = false;
    // Without an event the answer is a fixed value of its own, not 0, which would mean that the
    // event has come.
    EXPECT_EQ(minutes_to_event(), NO_EVENT_MINUTES);
}

TEST_F(TimeLimits, AnEventShortensTheTimeWithTheNoticeOnce) {
    // At 13:30 the caller has 120 - 30 = 90 minutes and the event is 30 away, so 60 must go.
    set_caller_time({120, minute_of(13, 0), 0, 0, 0});
    set_event("14:00");
    start_clock(13, 30);
    EXPECT_TRUE(check_event_limit(1));   // the caller's time reaches the event
    // The cut is kept as a negative number in the conference minutes, so each later computation of
    // the time left includes it.
    EXPECT_EQ(sys_word(pcbsys_fields::conference_add_minutes), -60);
    EXPECT_EQ(compute_minutes_left(), 30);
    EXPECT_EQ(door.message_params.param5, 30);
    EXPECT_EQ(screen_count("Time limit reduced"), 1);

    // Ten minutes later the time has run down with the event; no second notice.
    start_clock(13, 40);
    // True says that the time reaches the event, not that something was cut. Now 120 - 40 - 60 =
    // 20 minutes remain and the event is 20 away, so the cut stays at 60.
    EXPECT_TRUE(check_event_limit(1));
    EXPECT_EQ(compute_minutes_left(), 20);
    EXPECT_EQ(minutes_to_event(), 20);
    EXPECT_EQ(sys_word(pcbsys_fields::conference_add_minutes), -60);
    EXPECT_EQ(screen_count("Time limit reduced"), 1);
}

TEST_F(TimeLimits, TimeThatEndsBeforeTheEventIsLeftAlone) {
    set_caller_time({20, minute_of(13, 0), 0, 0, 0});
    set_event("14:00");
    start_clock(13, 30);
    EXPECT_FALSE(check_event_limit(1));   // 20 minutes left, 30 to the event
    // When the answer is false, nothing is written to the field that holds the cut.
    EXPECT_EQ(sys_word(pcbsys_fields::conference_add_minutes), 0);
    EXPECT_EQ(screen_count("Time limit reduced"), 0);
}

TEST_F(TimeLimits, ASoftEventOrNoEventNeverCutsTheTime) {
    set_caller_time({120, minute_of(13, 0), 0, 0, 0});
    set_event("14:00", 0, true);
    start_clock(13, 30);
    // Still true, since the 90 minutes left run past the event 30 minutes away; the soft flag
    // stops only the cut and its notice.
    EXPECT_TRUE(check_event_limit(1));
    EXPECT_EQ(compute_minutes_left(), 90);
    pcb_config.event_active = false;
    EXPECT_FALSE(check_event_limit(1));
    EXPECT_EQ(compute_minutes_left(), 90);
    EXPECT_EQ(screen_count("Time limit reduced"), 0);
}

TEST_F(TimeLimits, ModeZeroAsksWhetherTheEventIsDue) {
    // At 14:10 the event is still due: one that has passed during the call keeps giving 0 minutes,
    // so a check that comes late does not miss it.
    const struct {
        int16_t buffer;
        int now_h, now_m;
        bool due;
    } cases[] = {
        {0, 13, 59, false},
        {0, 14, 0, true},
        {0, 14, 10, true},
        {5, 14, 0, false},   // inside the buffer minutes_to_event is 0, plus the buffer
        {5, 13, 56, false},
    };
    // The logon at 13:00 comes before the event, which makes it today's. 300 minutes last until
    // 18:00, past each time in the table.
    set_caller_time({300, minute_of(13, 0), 0, 0, 0});
    for (const auto& c : cases) {
        set_event("14:00", c.buffer);
        start_clock(c.now_h, c.now_m);
        EXPECT_EQ(check_event_limit(0), c.due) << c.buffer << " " << c.now_h << ":" << c.now_m;
    }
    pcb_config.event_active = false;
    EXPECT_FALSE(check_event_limit(0));
}

TEST_F(TimeLimits, TheSysopsTimeKeysChangeTheCreditInWholeMinutes) {
    // Seconds are cut to whole minutes towards zero, in both directions: 119 gives 1 and -61 gives
    // -1, and less than a minute changes nothing.
    const struct {
        int32_t seconds;
        int16_t credit;
    } cases[] = {{-300, -5}, {59, 0}, {-59, 0}, {300, 5}, {119, 1}, {-61, -1}};
    for (const auto& c : cases) {
        // Each call adds to the credit already there, so it starts from 0 for each case.
        set_sys_word(pcbsys_fields::credit_minutes, 0);
        adjust_time(c.seconds);
        EXPECT_EQ(sys_word(pcbsys_fields::credit_minutes), c.credit) << c.seconds;
    }
}

TEST_F(TimeLimits, ACreditNeverCarriesTheCallerPastAnEvent) {
    set_caller_time({58, minute_of(13, 0), 0, 0, 0});   // 28 left at 13:30
    set_event("14:00");
    start_clock(13, 30);
    // The credit raises 28 minutes to 33, but the event is 30 away, so 3 are cut. The credit
    // itself stays at the full 5; the cut is held apart from it.
    adjust_time(300);
    EXPECT_EQ(sys_word(pcbsys_fields::credit_minutes), 5);
    EXPECT_EQ(compute_minutes_left(), 30);
    // Taking time away never touches the event cut.
    adjust_time(-300);
    // 25 and not the 28 from before: the credit is back at 0, while the 3 minutes cut stay cut.
    EXPECT_EQ(compute_minutes_left(), 25);
}

TEST_F(TimeLimits, ACallerWithTwoMinutesIsCutOffWhenTheyRunOut) {
    start_clock(10, 0, 600);   // two door minutes pass in a fifth of a second
    set_caller_time({2, minute_of(10, 0), 0, 0, 0});
    // No key is ever pressed, so the wait can end only through the time limit, which is checked
    // while waiting.
    EXPECT_EQ(await_key(), NO_CHAR);
    EXPECT_TRUE(door.call_ended);
    EXPECT_GE(now_minutes(), minute_of(10, 2));   // not a minute early
    EXPECT_EQ(screen_count("Time Limit Exceeded!"), 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{padded("      Time Limit Exceeded!")});
    // Later waits end at once, and the call is not ended twice.
    EXPECT_EQ(await_key(), NO_CHAR);
    check_time_limit();
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(TimeLimits, TheTimeRunsOutOnlyForRemoteRunsOutsideTheChat) {
    const struct {
        char run_mode;
        bool chat;
        bool ends;
    } cases[] = {{'-', false, true}, {'N', false, true}, {'K', false, false},
                 {'l', false, false}, {'G', false, false}, {'-', true, false}};
    set_caller_time({30, minute_of(9, 0), 0, 0, 0});   // an hour on: 30 minutes overdrawn
    for (const auto& c : cases) {
        // A case that ended the call leaves this set, so it is cleared before the next one.
        door.call_ended = false;
        door.run_mode = c.run_mode;
        console_io.chat_active = c.chat;
        // A value the computation cannot give here. Finding -30 afterwards shows that
        // check_time_limit() works the time out even where it does not end the call, as in mode K
        // or in the chat.
        set_sys_word(pcbsys_fields::minutes_left, 999);
        check_time_limit();
        EXPECT_EQ(door.call_ended, c.ends) << c.run_mode << c.chat;
        EXPECT_EQ(sys_word(pcbsys_fields::minutes_left), -30) << "kept current in every mode";
    }
    // One line for each of the two cases that ended the call, '-' and 'N' without chat.
    EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(TimeLimits, TheLastMinuteIsTheCallersToKeep) {
    set_caller_time({61, minute_of(9, 0), 0, 0, 0});   // one minute left at 10:00
    check_time_limit();
    EXPECT_FALSE(door.call_ended);
    // The limit lies between one and none: 61 - 60 leaves 1 and the call goes on, 60 - 60 leaves 0
    // and it ends.
    set_caller_time({60, minute_of(9, 0), 0, 0, 0});   // none left
    check_time_limit();
    EXPECT_TRUE(door.call_ended);
}

TEST_F(TimeLimits, ADueEventIsHandedToTheBbs) {
    set_event("14:00");
    set_caller_time({300, minute_of(13, 0), 0, 0, 0});
    dir.write("EVENT.SYS", "echo nightly maintenance\r\nrem done\r\n");
    start_clock(14, 0);
    run_event_if_due();
    // EVENT.SYS is copied byte for byte, line ends included.
    EXPECT_EQ(dir.read("EVENT.BAT"), "echo nightly maintenance\r\nrem done\r\n");
    EXPECT_TRUE(door_run.off_hook_wanted);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Searching back from position 0 can match only at the start, so this asks whether the line
    // begins with the text. What follows it is not compared, only the length of the whole line.
    EXPECT_EQ(lines[0].rfind("      Scheduled Event ran at ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].size(), 62u);
    EXPECT_EQ(lines[1], std::string(62, '*'));
    EXPECT_EQ(screen_count("Scheduled Event"), 0);   // logged, not shown
}

TEST_F(TimeLimits, AnEventNotDueLeavesEverythingAlone) {
    set_event("14:00");
    set_caller_time({300, minute_of(13, 0), 0, 0, 0});
    dir.write("EVENT.SYS", "echo nightly\r\n");
    // One minute early: no batch file, no off-hook request and no log line may appear.
    start_clock(13, 59);
    run_event_if_due();
    EXPECT_FALSE(dir.exists("EVENT.BAT"));
    EXPECT_FALSE(door_run.off_hook_wanted);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(TimeLimits, AnEventBatchThatDoesNotFitIsNotLeftHalfWritten) {
    // Makes the disk count as full for EVENT.BAT after ten bytes, fewer than EVENT.SYS holds, so
    // the copy fails partway.
    faults_load("disk-full:EVENT.BAT:10");
    set_event("14:00");
    set_caller_time({300, minute_of(13, 0), 0, 0, 0});
    dir.write("EVENT.SYS", "echo a batch file longer than ten bytes\r\n");
    start_clock(14, 0);
    run_event_if_due();
    // The part already written is removed, so the BBS never finds a batch file that breaks off in
    // the middle of a command.
    EXPECT_FALSE(dir.exists("EVENT.BAT"));
    EXPECT_EQ(screen_count("Sorry, no disk space for"), 1);
    // The failed copy does not stop the rest of the handling: the off-hook request is still made.
    EXPECT_TRUE(door_run.off_hook_wanted);
}

}  // namespace

namespace {

using namespace call_test;

// Here the event comes from lines of the board's PCBOARD.DAT instead of being set in pcb_config,
// so the way from the file to the time limit is tested as well.
class TimeLimitsOnABoard : public BbsCallTest {};

TEST_F(TimeLimitsOnABoard, AnEventHalfAnHourAfterLogonCutsTheCallToIt) {
    // The three event lines must be in place before start_call(), which begins the call with them.
    set_dat_flag(bbs.dat, dat_line::event_active, true);
    set_dat_line(bbs.dat, dat_line::event_time, "10:30");
    set_dat_line(bbs.dat, dat_line::event_buffer, "0");
    start_call();
    EXPECT_EQ(compute_minutes_left(), 60);

    check_event_limit(1);   // as the door's start does
    EXPECT_EQ(compute_minutes_left(), 30);
    EXPECT_EQ(screen_count("Time limit reduced"), 1);

    // A credit from the sysop cannot carry the caller past the event, and no second notice.
    start_clock(10, 10);
    adjust_time(300);
    // At 10:10 the sum is 60 - 10 - 30 + 5 = 25, but the event is 20 minutes away, so the credit's
    // extra 5 are cut as well, this time without a notice.
    EXPECT_EQ(compute_minutes_left(), 20);
    EXPECT_EQ(screen_count("Time limit reduced"), 1);

    start_clock(10, 29);
    // One minute is left at 10:29 and the call goes on. At 10:30, the minute of the event, none is
    // left and the ordinary time limit ends the call.
    check_time_limit();
    EXPECT_FALSE(door.call_ended);
    start_clock(10, 30);
    check_time_limit();
    EXPECT_TRUE(door.call_ended);
    EXPECT_EQ(screen_count("Time Limit Exceeded!"), 1);
    EXPECT_EQ(bbs_log_lines(), std::vector<std::string>{padded("      Time Limit Exceeded!")});
}

}  // namespace
