// What the file and error tests share: a fresh door environment (fast clock,
// tall headless screen, a scratch directory), the local screen read back as
// lines, a clock that moves only when read (to measure the door's pauses
// without timing them), and an exit procedure that writes the screen and the
// message parameters to stderr, so death tests can check what a fatal end showed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/platform/pc_video.h"
#include "kit/platform/runtime.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"
#include "tests/platform/scratch_dir.h"

namespace door_test {

constexpr uint32_t DAY_MS = 86400000;

// ---- the local screen ----

// Row (1-based) of the local screen without its trailing blanks.
inline std::string screen_row(int row) {
    std::string s;
    for (int col = 0; col < VIDEO_COLUMNS; ++col) s += static_cast<char>(video.cells[row - 1][col].ch);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Every row of the screen up to the last one that holds something.
inline std::vector<std::string> screen_lines() {
    std::vector<std::string> rows;
    for (int r = 1; r <= video.rows; ++r) rows.push_back(screen_row(r));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// How many rows of the screen contain needle.
inline int screen_count(const std::string& needle) {
    int n = 0;
    for (const std::string& row : screen_lines())
        if (row.find(needle) != std::string::npos) ++n;
    return n;
}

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

    void SetUp() override {
        ::testing::FLAGS_gtest_death_test_style = "fast";
        setenv("KESCLOCK", "2024-03-01 10:00:00*1000", 1);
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
