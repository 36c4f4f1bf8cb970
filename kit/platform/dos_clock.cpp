// The door's clock over the host's local time.
#include "kit/platform/dos_clock.h"

#include <ctime>
#include <sys/time.h>

namespace {

struct HostNow {
    struct tm tm;
    long usec;
};

HostNow host_now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    HostNow now;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &now.tm);
    now.usec = tv.tv_usec;
    return now;
}

}  // namespace

DosDate dos_get_date() {
    HostNow now = host_now();
    return DosDate{static_cast<uint16_t>(now.tm.tm_year + 1900), static_cast<uint8_t>(now.tm.tm_mon + 1),
                   static_cast<uint8_t>(now.tm.tm_mday), static_cast<uint8_t>(now.tm.tm_wday)};
}

DosTime dos_get_time() {
    HostNow now = host_now();
    return DosTime{static_cast<uint8_t>(now.tm.tm_hour), static_cast<uint8_t>(now.tm.tm_min),
                   static_cast<uint8_t>(now.tm.tm_sec), static_cast<uint8_t>(now.usec / 10000)};
}

uint32_t clock_ms_of_day() {
    HostNow now = host_now();
    return static_cast<uint32_t>(((now.tm.tm_hour * 60 + now.tm.tm_min) * 60 + now.tm.tm_sec) * 1000L +
                                 now.usec / 1000);
}

uint32_t bios_tick_count() {
    return static_cast<uint32_t>(static_cast<uint64_t>(clock_ms_of_day()) * 1821 / 100000);
}
