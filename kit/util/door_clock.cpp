// The door's clock readings, the pause and the time slice.
#include "kit/util/door_clock.h"

#include "kit/platform/idle.h"

DoorClockState door_clock = {dos_get_time, MULTITASKER_UNKNOWN};

namespace {

// How long a time slice without a deadline of its own may sleep, in the door's
// milliseconds: for the loops that wait for something no descriptor announces (a
// flow-control time-out of the serial driver), short enough that they notice it in time.
constexpr int32_t TIME_SLICE_MS = 25;

constexpr int64_t MS_PER_DAY = 86400000;

DosTime read_time() { return door_clock.read_clock ? door_clock.read_clock() : dos_get_time(); }

}  // namespace

uint32_t now_ms() {
    DosTime t = read_time();
    return t.hour * 3600000u + t.minute * 60000u + t.second * 1000u + t.hundredths * 10u;
}

uint32_t now_seconds() {
    DosTime t = read_time();
    return t.hour * 3600u + t.minute * 60u + t.second;
}

uint32_t ms_since(uint32_t since, uint32_t now) {
    return now >= since ? now - since : now + static_cast<uint32_t>(MS_PER_DAY) - since;
}

void pause_ms(int32_t ms) {
    const int64_t start = now_ms();
    const int64_t end = start + ms;
    int64_t now = start;
    for (;;) {
        // Each sleep asks for exactly the time left, so the pause ends when the clock
        // reaches its end, not a time slice later.
        give_time_slice_until(now, end);
        now = now_ms();
        if (now >= end || now < start) return;
    }
}

void give_time_slice() { give_time_slice_for(TIME_SLICE_MS); }

void give_time_slice_for(int32_t ms) {
    if (door_clock.multitasker == MULTITASKER_UNKNOWN) detect_multitasker();
    // No DESQview or DoubleDOS to hand the slice to: sleep in the idle call until the line,
    // the keyboard, a signal or a device has something, then let the devices move their bytes.
    platform_idle(ms > 0 ? static_cast<uint32_t>(ms) : 0);
}

void give_time_slice_until(int64_t now, int64_t end) {
    end = (end + 9) / 10 * 10;
    if (end > MS_PER_DAY) end = MS_PER_DAY;
    give_time_slice_for(end > now ? static_cast<int32_t>(end - now) : 0);
}

void detect_multitasker() { door_clock.multitasker = MULTITASKER_NONE; }
