// The idle call: where the door sleeps until its line or keyboard has input or
// a short time passes, then moves bytes and delivers interrupts. Nothing else
// in the door waits, so a door waiting for a key costs next to no CPU and a key
// still arrives at once.
//
// Sources are host descriptors with a handler. A handler that is told of
// POLLHUP or POLLERR should remove its source (or stop asking for it): until
// then every idle call wakes at once for it. A closed descriptor (POLLNVAL) is
// removed after its handler has been told.
#pragma once

#include <cstdint>

constexpr int IDLE_MAX_SOURCES = 32;       // descriptors the idle call watches at most
constexpr int IDLE_MAX_SAFE_POINTS = 16;   // safe-point hooks at most

struct IdleSource {
    int fd;                                   // host descriptor to poll
    short events;                             // poll() events wanted
    void (*ready)(void* ctx, short revents);  // called with the events that came
    void* ctx;                                // handed to ready
};

struct IdleState {
    IdleSource sources[IDLE_MAX_SOURCES];         // registered sources, in registration order
    int source_count;                             // entries in sources
    void (*safe_points[IDLE_MAX_SAFE_POINTS])();  // hooks run at the end of every idle call
    int safe_point_count;                         // entries in safe_points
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
// Sleeps in poll() until a source is ready, a signal arrives or max_door_ms pass
// on the door's clock (0: only looks); then calls the ready handlers, delivers
// pending interrupts and runs the safe-point hooks.
void platform_idle(uint32_t max_door_ms);
