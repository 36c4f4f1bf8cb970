// The idle call over poll(), woken also by the interrupts module's signal pipe.
#include "kit/platform/idle.h"

#include <poll.h>

#include "kit/platform/dos_clock.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/interrupts.h"

IdleState idle_state;

namespace {

int find_source(int fd) {
    for (int i = 0; i < idle_state.source_count; ++i)
        if (idle_state.sources[i].fd == fd) return i;
    return -1;
}

// True while the same registration is still in the table (a handler called
// earlier in this idle call may have removed or replaced it).
bool still_registered(const IdleSource& s) {
    const int i = find_source(s.fd);
    return i >= 0 && idle_state.sources[i].ready == s.ready && idle_state.sources[i].ctx == s.ctx;
}

}  // namespace

void idle_add_source(int fd, short events, void (*ready)(void* ctx, short revents), void* ctx) {
    if (fd < 0 || !ready) return;
    int i = find_source(fd);
    if (i < 0) {
        if (idle_state.source_count == IDLE_MAX_SOURCES) {
            host_notice("idle_add_source: more than %d sources, descriptor %d not watched", IDLE_MAX_SOURCES,
                        fd);
            return;
        }
        i = idle_state.source_count++;
    }
    idle_state.sources[i] = IdleSource{fd, events, ready, ctx};
}

void idle_remove_source(int fd) {
    const int i = find_source(fd);
    if (i < 0) return;
    for (int j = i + 1; j < idle_state.source_count; ++j) idle_state.sources[j - 1] = idle_state.sources[j];
    --idle_state.source_count;
}

void idle_add_safe_point(void (*fn)()) {
    if (!fn) return;
    if (idle_state.safe_point_count == IDLE_MAX_SAFE_POINTS) {
        host_notice("idle_add_safe_point: more than %d hooks, one dropped", IDLE_MAX_SAFE_POINTS);
        return;
    }
    idle_state.safe_points[idle_state.safe_point_count++] = fn;
}

void platform_idle(uint32_t max_door_ms) {
    // A copy, so that handlers may add and remove sources while we go through them.
    IdleSource watched[IDLE_MAX_SOURCES];
    struct pollfd fds[IDLE_MAX_SOURCES + 1];
    const int count = idle_state.source_count;
    for (int i = 0; i < count; ++i) {
        watched[i] = idle_state.sources[i];
        fds[i] = pollfd{watched[i].fd, watched[i].events, 0};
    }
    int total = count;
    const int wake_fd = interrupts_wake_fd();
    if (wake_fd >= 0) fds[total++] = pollfd{wake_fd, POLLIN, 0};
    const int timeout = max_door_ms == 0 ? 0 : clock_host_wait_ms(max_door_ms);
    // EINTR is a signal arriving: it is delivered below like any other wake-up.
    if (poll(fds, static_cast<nfds_t>(total), timeout) > 0) {
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0 || !still_registered(watched[i])) continue;
            watched[i].ready(watched[i].ctx, fds[i].revents);
            if ((fds[i].revents & POLLNVAL) && still_registered(watched[i])) idle_remove_source(watched[i].fd);
        }
    }
    interrupts_deliver_pending();
    for (int i = 0; i < idle_state.safe_point_count; ++i) idle_state.safe_points[i]();
}
