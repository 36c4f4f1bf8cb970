// The console core: the output path and its sinks, the current-line copy,
// local keys during output, the key wait with its time-out and warning bells,
// and the timed waits, on a clock the tests drive.
#include "kit/console/console_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/console/local_screen.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/pc_video.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/control_chars.h"
#include "tests/support/file_bytes.h"

namespace {

// ---- a clock that moves when read and when the door sleeps ----

constexpr uint32_t DAY_MS = 86400000;

struct FakeClock {
    uint32_t now;                  // ms since midnight of the next reading
    uint32_t step;                 // ms added after every reading
    uint32_t first;                // the first reading of the test
    uint32_t last;                 // the latest reading
    uint32_t reads;                // readings so far
    uint32_t key_at;               // elapsed ms (from the first reading) at which a key is typed; 0: never
    char key;                      // the key typed then
    uint32_t bells_seen;           // video.bells at the latest reading
    std::vector<uint32_t> bells;   // elapsed seconds of the reading before which a bell sounded
    std::vector<uint32_t> wakes;   // elapsed ms at which each sleep of the idle call ended
};

FakeClock fake;

uint32_t elapsed_at(uint32_t t) { return (t + DAY_MS - fake.first) % DAY_MS; }

void type_key_if_due() {
    if (fake.key_at != 0 && elapsed_at(fake.now) >= fake.key_at) {
        keyboard_push(static_cast<uint8_t>(fake.key));
        fake.key_at = 0;
    }
}

DosTime fake_time() {
    uint32_t t = fake.now;
    if (fake.reads == 0) fake.first = t;
    if (video.bells != fake.bells_seen) {
        // The wait loop reads the clock once per pass, so a bell belongs to the pass before.
        fake.bells.push_back(elapsed_at(fake.last) / 1000);
        fake.bells_seen = video.bells;
    }
    type_key_if_due();
    fake.last = t;
    ++fake.reads;
    fake.now = (t + fake.step) % DAY_MS;
    return DosTime{static_cast<uint8_t>(t / 3600000), static_cast<uint8_t>(t / 60000 % 60),
                   static_cast<uint8_t>(t / 1000 % 60), static_cast<uint8_t>(t / 10 % 100)};
}

// The idle call's sleep on this clock: no host time passes, the clock moves on by what the
// door asked to sleep, and a key typed meanwhile wakes it as the keyboard would.
int fake_sleep(struct pollfd*, unsigned long, const struct timespec* timeout) {
    if (timeout == nullptr) return 0;
    const uint64_t ms = static_cast<uint64_t>(timeout->tv_sec) * 1000 + (timeout->tv_nsec + 999999) / 1000000;
    if (fake.reads == 0) fake.first = fake.now;
    const uint32_t at = elapsed_at(fake.now);
    uint64_t advance = ms;
    if (fake.key_at != 0 && fake.key_at >= at && fake.key_at - at < advance) advance = fake.key_at - at;
    fake.now = static_cast<uint32_t>((fake.now + advance) % DAY_MS);
    if (ms > 0) fake.wakes.push_back(elapsed_at(fake.now));
    type_key_if_due();
    return 0;
}

void use_fake_clock(uint32_t start_ms, uint32_t step_ms) {
    fake = FakeClock{};
    fake.now = start_ms;
    fake.step = step_ms;
    fake.bells_seen = video.bells;
    door_clock.read_clock = fake_time;
    idle_state.poll_call = fake_sleep;
}

uint32_t fake_elapsed_ms() { return elapsed_at(fake.last); }

// ---- what the local screen shows ----

std::string row_text(int row) {
    std::string s;
    for (int col = 0; col < VIDEO_COLUMNS; ++col) s += static_cast<char>(video_get(col, row - 1).ch);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string current_line() { return std::string(console_io.current_line.view()); }

class ConsoleIo : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PCB");
        unsetenv("OVCRT");
        local_screen_init();
        door.local_mode = true;
        door.run_mode = 'K';   // a local start: the caller's time never runs out during these waits
        set_field_flag(pcbsys, pcbsys_fields::display, true);
        set_field_flag(pcbsys, pcbsys_fields::caller_alarm, true);
    }
};

// ---- output ----

TEST_F(ConsoleIo, OutputReachesTheLocalScreenAndTheCurrentLine) {
    emit_raw("ABC");
    emit_raw("DEF");
    EXPECT_EQ(current_line(), "ABCDEF");
    EXPECT_EQ(row_text(1), "ABCDEF");
    emit_raw("\r\x1b[K");   // a text beginning with CR starts a new current line, itself not kept
    EXPECT_EQ(current_line(), "");
    EXPECT_EQ(row_text(1), "");
    emit_raw("\rXYZ");
    EXPECT_EQ(current_line(), "");
    emit_raw("ab\rcd");     // a CR further in does not
    EXPECT_EQ(current_line(), "ab\rcd");
}

TEST_F(ConsoleIo, CurrentLineKeepsAt255Characters) {
    emit_raw(std::string(200, 'a'));
    emit_raw(std::string(100, 'b'));
    EXPECT_EQ(current_line(), std::string(200, 'a') + std::string(55, 'b'));
}

TEST_F(ConsoleIo, DisplaySwitchedOffKeepsTheLocalScreenUntouched) {
    set_field_flag(pcbsys, pcbsys_fields::display, false);
    emit_raw("hidden");
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(current_line(), "hidden");
}

TEST_F(ConsoleIo, NewlineEndsTheLineAndCountsIt) {
    door.line_counter = 4;
    emit_raw("one");
    emit_newline();
    emit_raw("two");
    EXPECT_EQ(door.line_counter, 5);
    EXPECT_EQ(row_text(1), "one");
    EXPECT_EQ(row_text(2), "two");
    // CR starts the current line afresh; the LF that follows it is part of the new line.
    EXPECT_EQ(current_line(), "\ntwo");
}

TEST_F(ConsoleIo, WritersAndWhatTheyExpand) {
    door.ansi_mode = true;
    emit_text("@X1Fa");
    EXPECT_EQ(current_line(), "\x1b[0;1;44ma");
    emit_newline();
    emit_unexpanded("@X1Fb");
    EXPECT_EQ(current_line(), "\n@X1Fb");
    emit_newline();
    emit_char('c');
    emit_space();
    emit_spaces(3);
    emit_spaces(0);
    emit_char('d');
    EXPECT_EQ(current_line(), "\nc    d");
    emit_line("line");
    emit_unexpanded_line("@X07");
    EXPECT_EQ(row_text(3), "c    dline");
    EXPECT_EQ(row_text(4), "@X07");
    EXPECT_EQ(local_where_y(), 5);
}

TEST_F(ConsoleIo, SpacesUpTo255) {
    emit_spaces(255);
    EXPECT_EQ(current_line(), std::string(255, ' '));
}

class ConsoleIoPrinter : public ConsoleIo {
protected:
    std::string path;
    void SetUp() override {
        ConsoleIo::SetUp();
        char name[] = "/tmp/console_io_printer_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
        setenv("KESPRN", name, 1);
        pcb_config.printer_port = 1;
        local_screen.printer_on = true;
    }
    void TearDown() override { unlink(path.c_str()); }
    std::string printed() { return file_bytes(path); }
};

TEST_F(ConsoleIoPrinter, BellWithTheAlarmOffSkipsOnlyTheLocalScreen) {
    set_field_flag(pcbsys, pcbsys_fields::caller_alarm, false);
    unsigned bells = video.bells;
    emit_raw("\aHi\n");
    EXPECT_EQ(video.bells, bells);
    EXPECT_EQ(row_text(1), "Hi");
    EXPECT_EQ(current_line(), "Hi\n");
    EXPECT_EQ(printed(), "\aHi\n");   // the printer (like the caller) gets it complete

    emit_raw("a\ab");                 // a bell further in stays
    EXPECT_EQ(video.bells, bells + 1);
    emit_raw("\a");                   // a lone bell leaves nothing for the screen
    EXPECT_EQ(video.bells, bells + 1);
}

TEST_F(ConsoleIoPrinter, BellWithTheAlarmOnRings) {
    unsigned bells = video.bells;
    beep();
    EXPECT_EQ(video.bells, bells + 1);
    EXPECT_EQ(current_line(), "\a");
}

TEST_F(ConsoleIoPrinter, ClearLineSendsALineEndToThePrinterFirst) {
    emit_raw("abc");
    clear_line(0);
    emit_raw("\n");
    EXPECT_EQ(printed(), "abc\n\r   \r\n");
}

TEST_F(ConsoleIo, ClearLineWithoutAnsiOverwritesTheLineAndExtra) {
    emit_raw("0123456789");
    local_console_write("XXXXXXXXXX");   // on the screen only: current_line holds ten characters
    clear_line(0);
    EXPECT_EQ(row_text(1), std::string(10, ' ') + "XXXXXXXXXX");
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(current_line(), "");

    emit_raw("0123456789");
    clear_line(5);
    EXPECT_EQ(row_text(1), std::string(15, ' ') + "XXXXX");
}

TEST_F(ConsoleIo, ClearLineWithAnsiErasesAndSetsTheDefaultColour) {
    door.ansi_mode = true;
    emit_raw("some text");
    clear_line(0);
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(current_line(), "\x1b[0m");
}

// ---- local keys during output ----

TEST_F(ConsoleIo, EmptyOutputStillPollsTheKeyboard) {
    keyboard_push('q');
    emit_raw("");
    EXPECT_EQ(console_io.local_keys, "q");
    EXPECT_FALSE(bios_key_waiting());
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(await_key(), 'q');
    EXPECT_FALSE(key_waiting());
}

TEST_F(ConsoleIo, OneKeyPerOutputCallOldestFirst) {
    keyboard_push('a');
    keyboard_push('b');
    emit_raw("x");
    EXPECT_EQ(console_io.local_keys, "a");
    emit_raw("y");
    EXPECT_EQ(await_key(), 'a');
    EXPECT_EQ(await_key(), 'b');
}

TEST_F(ConsoleIo, LocalKey227DuringOutputIsDropped) {
    keyboard_push(227);
    emit_raw("x");
    EXPECT_TRUE(console_io.local_keys.empty());
    EXPECT_FALSE(local_key_pressed());
}

TEST_F(ConsoleIo, ExtendedKeyDuringOutputGoesToTheSysopKeys) {
    keyboard_push_extended(SCAN_F1);
    emit_raw("x");
    EXPECT_TRUE(console_io.local_keys.empty());
    EXPECT_FALSE(local_key_pressed());   // the scan code went with it
}

TEST_F(ConsoleIo, ExtendedKeyWithSysopKeysOffIsKeptForTheCaller) {
    console_io.sysop_keys_enabled = false;
    keyboard_push_extended(SCAN_F1);
    emit_raw("x");
    emit_raw("y");
    ASSERT_EQ(console_io.local_keys.length(), 2);
    EXPECT_EQ(await_key(), 0);
    EXPECT_EQ(await_key(), SCAN_F1);
}

TEST_F(ConsoleIo, FullKeyAheadDropsFurtherKeys) {
    for (int i = 0; i < 255; ++i) console_io.local_keys += 'k';
    keyboard_push('!');
    emit_raw("");
    EXPECT_EQ(console_io.local_keys.length(), 255);
    EXPECT_EQ(console_io.local_keys.find("!"), 0);
}

TEST_F(ConsoleIo, LocalCtrlKAbortsOutputAndShowsTheMarkOnce) {
    console_io.local_keys = "typed";
    door.input_line = "stacked words";
    keyboard_push(11);
    emit_raw("a");
    EXPECT_EQ(door.line_counter, 9000);
    EXPECT_TRUE(console_io.local_keys.empty());
    EXPECT_TRUE(door.input_line.empty());

    emit_raw("b");
    emit_raw("c");
    EXPECT_EQ(row_text(1), "a^K");
    EXPECT_EQ(row_text(2), "bc");
    EXPECT_EQ(door.line_counter, 2001);
    // While the counter says aborted, every key wait answers Ctrl-K at once.
    EXPECT_EQ(await_key(), 11);
    EXPECT_EQ(await_key(), 11);
}

// ---- the key wait ----

TEST_F(ConsoleIo, LocalKeysDuringTheWait) {
    use_fake_clock(12 * 3600000, 1000);
    keyboard_push(227);
    EXPECT_EQ(await_key(), KEY_NONE);           // 227 from the keyboard is no key
    keyboard_push_extended(SCAN_F1);
    EXPECT_EQ(await_key(), KEY_NONE);           // a sysop key never reaches the caller
    EXPECT_FALSE(local_key_pressed());
    keyboard_push('y');
    EXPECT_EQ(await_key(), 'y');
    EXPECT_FALSE(console_io.key_from_remote);
}

TEST_F(ConsoleIo, SysopKeysOffReturnsZeroThenTheScanCode) {
    use_fake_clock(12 * 3600000, 1000);
    console_io.sysop_keys_enabled = false;
    keyboard_push_extended(SCAN_PGDN);
    EXPECT_EQ(await_key(), 0);
    EXPECT_EQ(await_key(), SCAN_PGDN);
}

TEST_F(ConsoleIo, CallEndedAnswersNoCharAtOnce) {
    use_fake_clock(12 * 3600000, 1000);
    door.call_ended = true;
    keyboard_push('x');
    EXPECT_EQ(await_key(), NO_CHAR);
    EXPECT_EQ(await_key_for(30000), NO_CHAR);   // a key is waiting, so the wait asks await_key
}

TEST_F(ConsoleIo, KeysTypedDuringOutputComeBeforeTheKeyboard) {
    use_fake_clock(12 * 3600000, 1000);
    console_io.local_keys = "ab";
    keyboard_push('c');
    EXPECT_EQ(await_key(), 'a');
    EXPECT_EQ(await_key(), 'b');
    EXPECT_EQ(await_key(), 'c');
}

// ---- the sysop's key file and hand on the input ----

// A key file in /tmp with the given bytes; removed when the record goes.
struct KeyFile {
    std::string path;
    explicit KeyFile(const std::string& bytes) {
        char name[] = "/tmp/console_io_keys_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        path = name;
    }
    ~KeyFile() { unlink(path.c_str()); }
};

TEST_F(ConsoleIo, KeyFileGivesItsCharactersOneKeyEachThenTheKeyboardAgain) {
    use_fake_clock(12 * 3600000, 1000);
    KeyFile file("12\r\n");
    ASSERT_TRUE(start_key_file(file.path));
    EXPECT_TRUE(console_io.input_from_file);
    EXPECT_FALSE(key_waiting());   // no key typed ahead: screens that drop those leave the file alone
    type_local_keys("x");         // keys typed ahead at the console come first
    EXPECT_EQ(await_key(), 'x');
    console_io.key_from_remote = true;
    EXPECT_EQ(await_key_for(100), '1');   // a timed wait takes a file key at once
    EXPECT_FALSE(console_io.key_from_remote);
    uint32_t reads = fake.reads;
    std::string got;
    for (int i = 0; i < 3; ++i) got += static_cast<char>(await_key());
    EXPECT_EQ(got, "2\r\n");
    EXPECT_EQ(fake.reads, reads) << "file keys come without waiting";
    // At its end the file closes and the keyboard answers again.
    keyboard_push('k');
    EXPECT_EQ(await_key(), 'k');
    EXPECT_FALSE(console_io.input_from_file);
}

// Found by the fuzzer: a key file's E3h byte came out as NO_CHAR, "the call is over",
// though the call went on. A file's keys count as typed, and the sysop cannot end the call
// by typing 227 either.
TEST_F(ConsoleIo, AKeyFileCannotEndTheCall) {
    use_fake_clock(12 * 3600000, 1000);
    KeyFile file("1\xe3" "2");
    ASSERT_TRUE(start_key_file(file.path));
    EXPECT_EQ(await_key(), '1');
    EXPECT_EQ(await_key(), KEY_NONE);
    EXPECT_EQ(await_key(), '2');
    EXPECT_FALSE(door.call_ended);
}

TEST_F(ConsoleIo, KeyFileStopsAtOnceAndAMissingOneNeverStarts) {
    use_fake_clock(12 * 3600000, 1000);
    KeyFile file("abc");
    ASSERT_TRUE(start_key_file(file.path));
    EXPECT_EQ(await_key(), 'a');
    stop_key_file();
    EXPECT_FALSE(console_io.input_from_file);
    keyboard_push('k');
    EXPECT_EQ(await_key(), 'k');
    stop_key_file();   // nothing open: nothing happens
    EXPECT_FALSE(start_key_file("/tmp/no such key file"));
    EXPECT_FALSE(console_io.input_from_file);
    // A file whose data ends at a Ctrl-Z gives nothing past it.
    KeyFile ended("q\x1az");
    ASSERT_TRUE(start_key_file(ended.path));
    EXPECT_EQ(await_key(), 'q');
    keyboard_push('k');
    EXPECT_EQ(await_key(), 'k');
}

TEST_F(ConsoleIo, KeysTypedDuringOutputAreLocalKeys) {
    use_fake_clock(12 * 3600000, 1000);
    console_io.key_from_remote = true;   // as after a poll of the line
    keyboard_push('s');
    emit_raw("output");                  // the output path takes the key into the key-ahead
    EXPECT_EQ(await_key(), 's');
    EXPECT_FALSE(console_io.key_from_remote);
}

TEST_F(ConsoleIo, CancelledOutputAnswersCtrlKAndDropsTheKeyAhead) {
    use_fake_clock(12 * 3600000, 1000);
    type_local_keys("abc");
    type_local_keys("de");   // a new text replaces the old
    EXPECT_EQ(await_key(), 'd');
    cancel_output();
    EXPECT_TRUE(console_io.local_keys.empty());
    EXPECT_EQ(await_key(), CTRL_K);
    emit_raw("more");
    EXPECT_EQ(row_text(1).find("^K"), std::string::npos) << "a cancel shows no abort mark";
}

// The same bells and end whether the clock moves as the wait reads it (a second a
// reading) or only while the wait sleeps.
class ConsoleIoClockSteps : public ConsoleIo, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ConsoleIoClockSteps, KeyboardTimeOutWarnsThenEndsTheCall) {
    pcb_config.keyboard_timeout_minutes = 15;
    use_fake_clock(10 * 3600000, GetParam());
    EXPECT_EQ(await_key(), NO_CHAR);
    EXPECT_EQ(fake.bells, (std::vector<uint32_t>{835, 838, 842, 870, 895, 898}));
    EXPECT_EQ(fake_elapsed_ms(), 900000u);
    EXPECT_TRUE(door.call_ended);
    bool shown = false;
    for (int row = 1; row <= 25; ++row) shown = shown || row_text(row) == "Keyboard Time Expired!";
    EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(Steps, ConsoleIoClockSteps, ::testing::Values(1000u, 0u));

// Between keys the wait sleeps until the next second that has work (chat requests at 10,
// 20 and 40, the status line at 2, 30, 55 and 58 of each minute of the wait) or the next
// minute of the clock (the time limit), and no more often; a key wakes it at once.
TEST_F(ConsoleIo, TheKeyWaitSleepsUntilItsNextWork) {
    pcb_config.keyboard_timeout_minutes = 0;
    use_fake_clock(10 * 3600000 + 500, 0);   // half a second into 10:00:00
    fake.key_at = 75000;
    fake.key = 'k';
    EXPECT_EQ(await_key(), 'k');
    // Seconds 2, 10, 20, 30, 40, 55, 58 of the wait, the clock's minute at 59.5 s, then 62, 70.
    EXPECT_EQ(fake.wakes, (std::vector<uint32_t>{1500, 9500, 19500, 29500, 39500, 54500, 57500, 59500, 61500,
                                                 69500, 75000}));
}

TEST_F(ConsoleIo, KeyboardTimeOutCountsOnAcrossMidnight) {
    pcb_config.keyboard_timeout_minutes = 1;
    use_fake_clock(DAY_MS - 30000, 1000);
    EXPECT_EQ(await_key(), NO_CHAR);
    // The count restarts when the clock goes back to 0, so the wait lasts 30 + 60 seconds
    // (and the second this clock moves on the restart's own reading).
    EXPECT_GE(fake_elapsed_ms(), 90000u);
    EXPECT_LE(fake_elapsed_ms(), 91000u);
}

TEST_F(ConsoleIo, NoTimeOutMeansNoBells) {
    pcb_config.keyboard_timeout_minutes = 0;
    use_fake_clock(10 * 3600000, 1000);
    fake.key_at = 2000000;
    fake.key = 'z';
    EXPECT_EQ(await_key(), 'z');
    EXPECT_TRUE(fake.bells.empty());
    EXPECT_FALSE(door.call_ended);
}

TEST_F(ConsoleIo, ChatRestartsTheInactivityCountEveryMinute) {
    pcb_config.keyboard_timeout_minutes = 1;
    console_io.chat_active = true;
    use_fake_clock(10 * 3600000, 1000);
    fake.key_at = 600000;
    fake.key = 'c';
    EXPECT_EQ(await_key(), 'c');
    EXPECT_FALSE(door.call_ended);
}

TEST_F(ConsoleIo, AwaitKeyForRunsOutAfterItsTimeInOneSleep) {
    use_fake_clock(10 * 3600000, 0);
    EXPECT_EQ(await_key_for(30000), KEY_NONE);
    // It ends when the clock reaches its end, having slept once for the whole time.
    EXPECT_EQ(fake_elapsed_ms(), 30000u);
    EXPECT_EQ(fake.wakes, (std::vector<uint32_t>{30000}));
}

TEST_F(ConsoleIo, AwaitKeyForTakesAWaitingKeyAtOnce) {
    use_fake_clock(10 * 3600000, 1000);
    keyboard_push('3');
    EXPECT_EQ(await_key_for(30000), '3');
    EXPECT_LE(fake_elapsed_ms(), 1000u);   // the two start readings, no wait between them
}

TEST_F(ConsoleIo, AwaitKeyForReturnsAKeyTypedDuringTheWait) {
    use_fake_clock(10 * 3600000, 1000);
    fake.key_at = 5000;
    fake.key = 'm';
    EXPECT_EQ(await_key_for(30000), 'm');
    EXPECT_LT(fake_elapsed_ms(), 7000u);
}

// Screens count the caller's missed waits: a wait that a sysop key ended is not one.
TEST_F(ConsoleIo, AwaitKeyForTellsAWaitThatRanOutFromOneASysopKeyEnded) {
    use_fake_clock(10 * 3600000, 1000);
    EXPECT_EQ(await_key_for(30000), KEY_NONE);
    EXPECT_TRUE(last_wait_ran_out());
    keyboard_push_extended(SCAN_END);   // a sysop key with nothing to do
    EXPECT_EQ(await_key_for(30000), KEY_NONE);
    EXPECT_FALSE(last_wait_ran_out());
    keyboard_push('7');
    EXPECT_EQ(await_key_for(30000), '7');
    EXPECT_FALSE(last_wait_ran_out());
}

TEST_F(ConsoleIo, AwaitKeyForGivesUpWhenMidnightPasses) {
    use_fake_clock(DAY_MS - 3000, 1000);
    EXPECT_EQ(await_key_for(30000), KEY_NONE);
    EXPECT_LT(fake_elapsed_ms(), 5000u);
}

TEST_F(ConsoleIo, AwaitKeyForWithANegativeTimeTriesOnce) {
    use_fake_clock(10 * 3600000, 1000);
    EXPECT_EQ(await_key_for(-1), KEY_NONE);
    EXPECT_EQ(fake.reads, 2u);
}

// ---- clock and time slices ----

TEST_F(ConsoleIo, ClockReadings) {
    use_fake_clock(13 * 3600000 + 45 * 60000 + 30 * 1000 + 250, 0);
    EXPECT_EQ(now_ms(), 49530250u);
    EXPECT_EQ(now_seconds(), 49530u);
}

TEST_F(ConsoleIo, PauseGivesAtLeastOneSliceAndReadsNoKeys) {
    EXPECT_EQ(door_clock.multitasker, MULTITASKER_UNKNOWN);
    use_fake_clock(10 * 3600000, 1000);
    keyboard_push('k');
    pause_ms(0);
    EXPECT_EQ(door_clock.multitasker, MULTITASKER_NONE);   // detected on the first slice
    pause_ms(3000);
    EXPECT_GT(fake_elapsed_ms(), 3000u);
    EXPECT_TRUE(bios_key_waiting());
    EXPECT_TRUE(console_io.local_keys.empty());
}

// A pause ends when the clock reaches its end, in one sleep: nothing runs past it (the
// clock reads in hundredths, so an end between two of them comes at the next). The fatal
// delay is 150 pauses of 100 ms, and lasts 15 seconds.
TEST_F(ConsoleIo, PausesEndOnTime) {
    use_fake_clock(10 * 3600000, 0);
    pause_ms(0);
    EXPECT_EQ(fake_elapsed_ms(), 0u);
    EXPECT_TRUE(fake.wakes.empty());   // only a look
    struct Case {
        int32_t ms;        // the pause asked for
        uint32_t lasts;    // how long it lasts on the clock
    };
    uint32_t total = 0;
    for (Case c : {Case{1, 10}, Case{10, 10}, Case{25, 30}, Case{99, 100}, Case{100, 100}, Case{3000, 3000},
                   Case{30000, 30000}}) {
        fake.wakes.clear();
        pause_ms(c.ms);
        total += c.lasts;
        EXPECT_EQ(fake_elapsed_ms(), total) << "a pause of " << c.ms << " ms";
        EXPECT_EQ(fake.wakes.size(), 1u) << "a pause of " << c.ms << " ms sleeps once";
    }
    for (int pass = 0; pass < 150; ++pass) pause_ms(100);
    EXPECT_EQ(fake_elapsed_ms(), total + 15000u);
}

TEST_F(ConsoleIo, PauseEndsWhenMidnightPasses) {
    use_fake_clock(DAY_MS - 2000, 1000);
    pause_ms(60000);
    EXPECT_LT(fake_elapsed_ms(), 4000u);
}

}  // namespace
