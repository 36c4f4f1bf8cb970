// The idle call over ppoll(), woken also by the interrupts module's signal pipe
// and ended at the earliest deadline: the caller's own or a due hook's.
#include "kit/platform/idle.h"

#include <poll.h>
#include <time.h>

#include "kit/platform/dos_clock.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/pic8259.h"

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

int host_ppoll(struct pollfd* fds, unsigned long count, const struct timespec* timeout) {
    return ppoll(fds, static_cast<nfds_t>(count), timeout, nullptr);
}

// How long this idle call may sleep, in host ns: the caller's limit on the door's clock,
// cut short by the earliest due hook (one already due makes it 0: only look).
int64_t sleep_ns(uint32_t max_door_ms) {
    if (max_door_ms == 0) return 0;
    int64_t wait = max_door_ms == IDLE_NO_LIMIT ? IDLE_NEVER : clock_host_wait_ns(max_door_ms);
    if (idle_state.due_hook_count == 0) return wait;
    const int64_t now = idle_host_ns();
    for (int i = 0; i < idle_state.due_hook_count; ++i) {
        const int64_t due = idle_state.due_hooks[i]();
        if (due == IDLE_NEVER) continue;
        if (due <= now) return 0;
        if (due - now < wait) wait = due - now;
    }
    return wait;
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

void idle_add_due_hook(int64_t (*fn)()) {
    if (!fn) return;
    for (int i = 0; i < idle_state.due_hook_count; ++i)
        if (idle_state.due_hooks[i] == fn) return;
    if (idle_state.due_hook_count == IDLE_MAX_DUE_HOOKS) {
        host_notice("idle_add_due_hook: more than %d hooks, one dropped", IDLE_MAX_DUE_HOOKS);
        return;
    }
    idle_state.due_hooks[idle_state.due_hook_count++] = fn;
}

int64_t idle_host_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// Lets the devices catch up with their lines before the sleep, as the end of every idle
// call does, and tells whether that did anything the door has yet to see. Bytes taken from
// the socket while the door was busy writing sit in the line's buffer until a device looks;
// a device that takes them now raises its interrupt, and a routine that runs puts them
// where the door reads keys. Sleeping then would leave them there until the sleep's end,
// for nothing on the descriptors wakes it.
bool devices_have_news() {
    const uint32_t work = idle_state.device_work;
    for (int i = 0; i < idle_state.safe_point_count; ++i) idle_state.safe_points[i]();
    return idle_state.device_work != work || pic_request_waiting();
}

}  // namespace

void platform_idle(uint32_t max_door_ms) {
    ++idle_state.passes;
    // A copy, so that handlers may add and remove sources while we go through them.
    IdleSource watched[IDLE_MAX_SOURCES];
    struct pollfd fds[IDLE_MAX_SOURCES + 1];
    const int count = idle_state.source_count;
    for (int i = 0; i < count; ++i) {
        watched[i] = idle_state.sources[i];
        fds[i] = pollfd{watched[i].fd, watched[i].events, 0};
    }
    int total = count;
    // A signal that came before this point has left a byte in the pipe, so the sleep
    // below returns at once for it: no wake-up is lost between the caller's last look
    // and the sleep.
    const int wake_fd = interrupts_wake_fd();
    if (wake_fd >= 0) fds[total++] = pollfd{wake_fd, POLLIN, 0};
    const int64_t wait = max_door_ms == 0 || devices_have_news() ? 0 : sleep_ns(max_door_ms);
    struct timespec timeout;
    timeout.tv_sec = static_cast<time_t>(wait / 1000000000);
    timeout.tv_nsec = static_cast<long>(wait % 1000000000);
    const IdlePollCall poll_call = idle_state.poll_call ? idle_state.poll_call : host_ppoll;
    // EINTR is a signal arriving: it is delivered below like any other wake-up.
    if (poll_call(fds, static_cast<unsigned long>(total), wait == IDLE_NEVER ? nullptr : &timeout) > 0) {
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0 || !still_registered(watched[i])) continue;
            watched[i].ready(watched[i].ctx, fds[i].revents);
            if ((fds[i].revents & POLLNVAL) && still_registered(watched[i])) idle_remove_source(watched[i].fd);
        }
    }
    interrupts_deliver_pending();
    for (int i = 0; i < idle_state.safe_point_count; ++i) idle_state.safe_points[i]();
}
