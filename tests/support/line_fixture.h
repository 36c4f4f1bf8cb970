// What the serial tests share: a caller on an in-memory line behind COM1, a
// door clock running a thousand times as fast (so waits of seconds take
// milliseconds), a hook on the clock for acting at a moment of a wait, what
// the door sent and what waits for it on the line, and the local screen as text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/idle.h"
#include "kit/platform/transport.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/serial/port.h"
#include "kit/serial/port_state.h"
#include "tests/support/local_screen_text.h"

namespace line_test {

// Called at every clock reading of the door and at every idle call, with the
// door milliseconds since the test's first reading; a test sets it to raise CTS, answer as a modem, and so on.
using ClockHook = void (*)(uint32_t elapsed_ms);

struct ClockWatch {
    ClockHook hook;       // nullptr: none
    bool started;         // first_ms is set
    uint32_t first_ms;    // door ms of day at the first reading
    bool in_hook;         // the hook runs (it may read the clock itself)
};

inline ClockWatch clock_watch;

inline DosTime watched_time() {
    DosTime t = dos_get_time();
    uint32_t ms = t.hour * 3600000u + t.minute * 60000u + t.second * 1000u + t.hundredths * 10u;
    if (!clock_watch.started) {
        clock_watch.started = true;
        clock_watch.first_ms = ms;
    }
    if (clock_watch.hook && !clock_watch.in_hook) {
        clock_watch.in_hook = true;
        clock_watch.hook((ms + 86400000u - clock_watch.first_ms) % 86400000u);
        clock_watch.in_hook = false;
    }
    return t;
}

inline void watch_at_idle() { (void)watched_time(); }

// What the door sent to the caller on COM port com since the last call.
inline std::string sent_on(int com) {
    std::string s;
    uint8_t buf[4096];
    for (int32_t n; (n = memory_line_read_sent(com, buf, sizeof buf)) > 0;) s.append(reinterpret_cast<char*>(buf), n);
    return s;
}

inline void inject(int com, const std::string& bytes) {
    ASSERT_EQ(memory_line_inject(com, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
}

// A few idle calls: the line moves its bytes and the interrupts are delivered.
inline void let_line_settle() {
    for (int i = 0; i < 5; ++i) give_time_slice();
}

// Every byte from the caller that waits for the program, taken through the port layer.
inline std::string read_waiting() {
    std::string s;
    while (port_byte_waiting()) s += static_cast<char>(port_read_byte());
    return s;
}

// A remote caller on COM1, which is connected to an in-memory far end.
class Line : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"COMBASE", "COMIRQ", "NO16550", "NOCD", "KESFOSSIL", "PCB", "OVCRT", "KESBAUD"})
            unsetenv(name);
        setenv("KESCLOCK", "2024-03-01 10:00:00*1000", 1);
        clock_init();
        ASSERT_EQ(clock_speed_factor(), 1000);
        clock_watch = ClockWatch{};
        door_clock.read_clock = watched_time;
        idle_add_safe_point(watch_at_idle);
        local_screen_init();
        set_field_flag(pcbsys, pcbsys_fields::display, true);
        set_field_flag(pcbsys, pcbsys_fields::caller_alarm, true);
        door.local_mode = false;
        door.run_mode = '-';
        door_run.use_fossil = false;
        pcb_config.port_number = 1;
        memory_line_attach(1);
    }
};

}  // namespace line_test
