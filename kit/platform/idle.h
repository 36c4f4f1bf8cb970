// The idle call: where the door sleeps until something is due. It waits in
// ppoll() until a watched descriptor (the line, the keyboard) has something, a
// signal arrives, the waiting operation's own deadline comes, or a module of
// the platform asks to be woken (a pending screen refresh, a paced line's next
// byte); then it moves bytes and delivers interrupts. Nothing else in the door
// waits, so a door waiting for a key costs next to no CPU and a key still
// arrives at once.
//
// Sources are host descriptors with a handler. A handler that is told of
// POLLHUP or POLLERR should remove its source (or stop asking for it): until
// then every idle call wakes at once for it. A closed descriptor (POLLNVAL) is
// removed after its handler has been told.
//
// Due hooks answer, before every sleep, when their module next needs an idle
// call (host monotonic nanoseconds); the sleep ends then at the latest. A
// module that is due does its work in a safe-point hook, which runs at the end
// of every idle call.
#pragma once

#include <cstdint>

struct pollfd;
struct timespec;

constexpr int IDLE_MAX_SOURCES = 32;       // descriptors the idle call watches at most
constexpr int IDLE_MAX_SAFE_POINTS = 16;   // safe-point hooks at most
constexpr int IDLE_MAX_DUE_HOOKS = 8;      // due hooks at most
constexpr int64_t IDLE_NEVER = INT64_MAX;  // a due hook's answer when nothing is pending
constexpr uint32_t IDLE_NO_LIMIT = UINT32_MAX;  // platform_idle without a deadline of the caller's own

struct IdleSource {
    int fd;                                   // host descriptor to poll
    short events;                             // poll() events wanted
    void (*ready)(void* ctx, short revents);  // called with the events that came
    void* ctx;                                // handed to ready
};

// The host call the idle call sleeps in: ppoll(2) with the signal mask left as it is (a
// signal wakes the sleep through the interrupts module's pipe). Returns as ppoll does.
using IdlePollCall = int (*)(struct pollfd* fds, unsigned long count, const struct timespec* timeout);

struct IdleState {
    IdleSource sources[IDLE_MAX_SOURCES];         // registered sources, in registration order
    int source_count;                             // entries in sources
    void (*safe_points[IDLE_MAX_SAFE_POINTS])();  // hooks run at the end of every idle call
    int safe_point_count;                         // entries in safe_points
    int64_t (*due_hooks[IDLE_MAX_DUE_HOOKS])();   // asked before every sleep when they next need the idle call
    int due_hook_count;                           // entries in due_hooks
    uint32_t device_work;                         // input taken by a device, routines delivered (idle_note_device_work)
    uint32_t passes;                              // idle calls begun (platform_idle is its one writer): a device
                                                  // bounds its work between two of them (idle_pass)
    IdlePollCall poll_call;                       // where the idle call sleeps; nullptr: ppoll. Set by tests
                                                  // only, to keep a clock that moves by the sleeps asked for
};

// The one instance; zeroed when the program loads.
extern IdleState idle_state;

// Watches fd for events and calls ready(ctx, revents) when they come; a second
// call for the same fd replaces the first. A full table drops it with a host notice.
void idle_add_source(int fd, short events, void (*ready)(void* ctx, short revents), void* ctx);
// Stops watching fd; nothing happens when it is not watched.
void idle_remove_source(int fd);
// Adds fn to the hooks every idle call runs after delivering interrupts (device models).
void idle_add_safe_point(void (*fn)());
// Adds fn to the hooks asked before every sleep: fn answers the host monotonic time
// (idle_host_ns) by which its module needs an idle call, or IDLE_NEVER. Adding the
// same hook again does nothing; a full table drops it with a host notice.
void idle_add_due_hook(int64_t (*fn)());
// The host's monotonic clock in nanoseconds, the clock the due hooks answer in.
int64_t idle_host_ns();
// A device took input from its line or an interrupt routine ran: the idle call's look
// before its sleep counts these, and does not sleep after any (the transports and the 8259).
inline void idle_note_device_work() { ++idle_state.device_work; }
// The count of idle calls begun so far: a device that must not take more than a
// share of work between two idle calls (a flood of input) starts its count afresh
// when this has changed.
inline uint32_t idle_pass() { return idle_state.passes; }
// Sleeps until a source is ready, a signal arrives, a due hook's time comes or
// max_door_ms pass on the door's clock (0: only looks; IDLE_NO_LIMIT: no limit of
// the caller's own); then calls the ready handlers, delivers pending interrupts and
// runs the safe-point hooks.
void platform_idle(uint32_t max_door_ms);
