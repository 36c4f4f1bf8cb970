// What the kit's unit tests for a local caller share: a fresh door (fast clock,
// tall headless screen, a scratch directory as the current directory), a clock
// that moves only when read and one that moves only while the door sleeps (to
// measure the door's pauses without timing them), and an exit procedure that
// writes the screen and the message parameters to stderr, so death tests can
// check what a fatal end showed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_video.h"
#include "kit/platform/runtime.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"
#include "tests/support/local_screen_text.h"
#include "tests/support/scratch_dir.h"

namespace door_test {

constexpr uint32_t DAY_MS = 86400000;

// ---- a clock that moves only when read ----

struct StepClock {
    uint32_t now;     // ms since midnight of the next reading
    uint32_t step;    // ms added after every reading
    uint32_t reads;   // readings so far
};

inline StepClock step_clock;

inline DosTime step_clock_time() {
    const uint32_t t = step_clock.now;
    ++step_clock.reads;
    step_clock.now = (t + step_clock.step) % DAY_MS;
    return DosTime{static_cast<uint8_t>(t / 3600000), static_cast<uint8_t>(t / 60000 % 60),
                   static_cast<uint8_t>(t / 1000 % 60), static_cast<uint8_t>(t / 10 % 100)};
}

// The console's waits read this clock from now on, starting at 10:00.
inline void use_step_clock(uint32_t step_ms) {
    step_clock = StepClock{36000000, step_ms, 0};
    door_clock.read_clock = step_clock_time;
}

// Door milliseconds the waits have let pass so far (the clock's readings times its step).
inline uint32_t step_clock_elapsed() { return step_clock.reads == 0 ? 0 : (step_clock.reads - 1) * step_clock.step; }

// ---- a clock that moves only while the door sleeps ----

inline uint32_t sleep_clock_start;   // the clock's reading when it was installed

// The idle call's sleep on that clock: no host time passes, the clock moves on by the door
// time the sleep was allowed (its host time times the clock's speed factor), nothing is ready.
inline int sleep_clock_poll(struct pollfd*, unsigned long, const struct timespec* timeout) {
    if (timeout == nullptr) return 0;
    const int64_t ns = static_cast<int64_t>(timeout->tv_sec) * 1000000000 + timeout->tv_nsec;
    step_clock.now = static_cast<uint32_t>((step_clock.now + ns * clock_speed_factor() / 1000000) % DAY_MS);
    return 0;
}

// The console's waits read a clock from now on, starting at 10:00, that moves only by what
// the door sleeps: a wait lasts exactly what it asked the idle call for.
inline void use_sleep_clock() {
    use_step_clock(0);
    sleep_clock_start = step_clock.now;
    idle_state.poll_call = sleep_clock_poll;
}

// Door milliseconds the door has slept since use_sleep_clock.
inline uint32_t sleep_clock_elapsed() { return (step_clock.now + DAY_MS - sleep_clock_start) % DAY_MS; }

// ---- fatal ends seen from the parent ----

inline ExitProc saved_exit_proc;

inline void say(const std::string& text) {
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

// Writes the screen rows and the message parameters to stderr, then goes on with the chain.
inline void dump_at_exit() {
    runtime_set_exit_proc(saved_exit_proc);
    for (const std::string& row : screen_lines()) say("screen|" + row + "\n");
    const MessageParams& p = door.message_params;
    say("params|3=" + std::string(p.param3.view()) + "|4=" + std::string(p.param4.view()) +
        "|5=" + std::to_string(p.param5) + "|6=" + std::to_string(p.param6) + "|7=" + std::to_string(p.param7) +
        "|\n");
}

// Installs dump_at_exit as the exit procedure that runs first (before the fatal
// sequence, when that was installed earlier).
inline void dump_screen_at_exit() {
    saved_exit_proc = runtime_exit_proc();
    runtime_set_exit_proc(dump_at_exit);
}

// ---- the environment ----

// A test's door: a fast clock (so the platform's sleeps are short), a 50-row
// headless screen whose every write shows, a local caller, and a scratch
// directory that is the current directory.
class DoorTest : public ::testing::Test {
protected:
    ScratchDir dir;
    const char* door_clock = "2024-03-01 10:00:00*1000";   // KESCLOCK at SetUp; a fixture's constructor may choose another

    void SetUp() override {
        ::testing::FLAGS_gtest_death_test_style = "fast";
        setenv("KESCLOCK", door_clock, 1);
        setenv("KESROWS", "50", 1);
        setenv("KESCONSOLE", "headless", 1);
        unsetenv("PCB");
        unsetenv("OVCRT");
        unsetenv("RETRY_COUNT");
        unsetenv("KESFAULTS");
        unsetenv("KESDEBUG");
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(chdir(dir.path.c_str()), 0);   // where "$door.err" goes, and short names for the files
        local_screen_init();
        local_clear();
        door.local_mode = true;
        set_field_flag(pcbsys, pcbsys_fields::display, true);
        set_field_flag(pcbsys, pcbsys_fields::caller_alarm, true);
    }

    // The DOS name of a file in the scratch directory, relative to it.
    std::string name(const std::string& rel) const { return rel; }
};

}  // namespace door_test
