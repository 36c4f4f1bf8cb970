// What the sysop-console tests share: a caller on the books (JOHN DOE of
// TAMPA, FL, the fixture's USERS record 3, logged on at 10:00), the door's
// clock standing at 10:07, the caller log in the scratch directory, the status
// line open, and readers of the local screen's rows and colours.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/errors/debug_file.h"
#include "kit/files/memory.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/transport.h"
#include "kit/serial/port.h"
#include "kit/platform/pc_video.h"
#include "kit/state/caller.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/sysop/status_line.h"
#include "tests/support/door_test_env.h"
#include "tools/pcb_fixture.h"

namespace sysop_test {

// Row (1-based) of the local screen, all 80 columns.
inline std::string full_row(int row) {
    std::string s;
    for (int col = 0; col < VIDEO_COLUMNS; ++col) s += static_cast<char>(video.cells[row - 1][col].ch);
    return s;
}

inline uint8_t attr_at(int col, int row) { return video.cells[row - 1][col - 1].attr; }

// The text padded with blanks to the width.
inline std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

class SysopConsole : public door_test::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        setenv("KESROWS", "25", 1);   // the PC's screen: the status line on its last two rows
        video.initialised = false;
        local_screen_init();
        setenv("KESCLOCK", "2024-03-01 10:07:00", 1);
        clock_state = ClockState{};
        clock_init();
        unsetenv("PCB-G");
        PcbSysFixture sys = default_pcboard_sys();
        pcbsys = sys.record;
        user_record = default_user(3, "JOHN DOE");
        caller.connect_speed_text = "28800";
        caller.user_full_name = "JOHN DOE";
        caller.user_first_name = "JOHN";
        caller.security_level = 20;
        caller.current_conference = 0;
        door.program_name = "QUINPICK";
        door.kit_short_version = "3.5";
        door.run_mode = '-';
        door_run.pcb_dir = dir.path;
        savestr(&pcb_config.caller_log_file, dir.path + "/CALLER");
        set_debug_file_name(dir.path + "/DEBUG.OUT");
        local_clear();
    }

    // The status line as the door has it after its start: the caller's area above it.
    void open_line() {
        local_goto(1, 1);
        open_status_line();
    }

    // The caller log's lines, without their CR LF ends.
    std::vector<std::string> log_lines() const {
        std::string all = dir.read("CALLER");
        std::vector<std::string> lines;
        if (all == "<missing>") return lines;
        for (size_t from = 0, at; (at = all.find("\r\n", from)) != std::string::npos; from = at + 2)
            lines.push_back(all.substr(from, at - from));
        return lines;
    }

    // True when a caller-log line holds text (six blanks in, padded to 62).
    bool logged(const std::string& text) const {
        for (const std::string& line : log_lines())
            if (line == padded("      " + text, 62)) return true;
        return false;
    }
};

// ---- a caller on the line and a script of keys from both sides ----

// One step of a script: keys the sysop types at the console, or bytes the caller sends.
struct Step {
    bool from_caller;   // the caller's line; false: the sysop's keyboard
    std::string keys;   // the keys, typed at once
    uint8_t scan;       // when keys is empty: an extended key with this scan code (sysop only)
    bool hang_up;       // instead of keys: the caller's carrier drops
    void (*look)();     // instead of keys: a look at the door while it waits (may be nullptr)
};

struct Script {
    std::vector<Step> steps;   // in order
    size_t next;               // the step to feed next
    int idle_calls;            // idle calls since the last step was fed
};

inline Script script;

// Fed from the idle call: a step goes in only when the door has idled twice since the last
// one, which it does only while it waits with nothing to read, so every step is taken before
// the next comes, and the two sides interleave in the script's order.
inline void feed_script() {
    if (script.next >= script.steps.size()) return;
    if (++script.idle_calls < 2) return;
    script.idle_calls = 0;
    const Step& step = script.steps[script.next++];
    if (step.look) {
        step.look();
    } else if (step.hang_up) {
        memory_line_set_carrier(1, false);
    } else if (step.from_caller) {
        memory_line_inject(1, step.keys.data(), static_cast<int32_t>(step.keys.size()));
    } else if (step.keys.empty()) {
        keyboard_push_extended(step.scan);
    } else {
        for (char c : step.keys) keyboard_push(static_cast<uint8_t>(c));
    }
}

inline Step sysop_types(const std::string& keys) { return Step{false, keys, 0, false, nullptr}; }
inline Step sysop_presses(uint8_t scan) { return Step{false, "", scan, false, nullptr}; }
inline Step caller_types(const std::string& keys) { return Step{true, keys, 0, false, nullptr}; }
inline Step caller_hangs_up() { return Step{true, "", 0, true, nullptr}; }
inline Step look(void (*at)()) { return Step{false, "", 0, false, at}; }

// The same call with a remote caller on COM1, an in-memory line.
class RemoteSysopConsole : public SysopConsole {
protected:
    void SetUp() override {
        SysopConsole::SetUp();
        for (const char* name : {"COMBASE", "COMIRQ", "NO16550", "NOCD", "KESFOSSIL", "KESBAUD"}) unsetenv(name);
        door.local_mode = false;
        door_run.use_fossil = false;
        pcb_config.port_number = 1;
        memory_line_attach(1);
        port_open();
        script = Script{};
        idle_add_safe_point(feed_script);
    }

    // What the door sent the caller since the last call.
    std::string sent() {
        std::string s;
        uint8_t buf[4096];
        for (int32_t n; (n = memory_line_read_sent(1, buf, sizeof buf)) > 0;) s.append(reinterpret_cast<char*>(buf), n);
        return s;
    }
};

}  // namespace sysop_test
