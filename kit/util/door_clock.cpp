// The door's clock readings, the pause and the time slice.
#include "kit/util/door_clock.h"

#include "kit/platform/idle.h"

DoorClockState door_clock = {dos_get_time, MULTITASKER_UNKNOWN};

namespace {

// How long one time slice may sleep, in the door's milliseconds: short enough that a
// wait ends on time, long enough that waiting costs next to no processor.
constexpr int TIME_SLICE_MS = 25;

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

void pause_ms(int32_t ms) {
    int64_t start = now_ms();
    int64_t end = start + ms;
    for (;;) {
        give_time_slice();
        int64_t now = now_ms();
        if (now > end || now < start) return;
    }
}

void give_time_slice() {
    if (door_clock.multitasker == MULTITASKER_UNKNOWN) detect_multitasker();
    // No DESQview or DoubleDOS to hand the slice to: sleep in poll() until the line or the
    // keyboard has something, then let the devices move their bytes.
    platform_idle(TIME_SLICE_MS);
}

void detect_multitasker() { door_clock.multitasker = MULTITASKER_NONE; }
