// The idle call: wakes for input and signals, dispatches to handlers, sleeps otherwise.
#include "kit/platform/idle.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/platform/interrupts.h"

namespace {

struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    int in() const { return fds[0]; }
    void put(const char* text) { ASSERT_EQ(write(fds[1], text, strlen(text)), static_cast<ssize_t>(strlen(text))); }
};

std::string events;   // what the handlers and hooks saw, in order

struct Reader {
    const char* name;   // appended to events when woken
    int fd;             // read from when woken
    int remove_fd;      // removed from the idle sources when woken, -1 for none
};

void on_ready(void* ctx, short revents) {
    Reader* r = static_cast<Reader*>(ctx);
    events += r->name;
    if (revents & POLLIN) {
        char buf[64];
        ssize_t n = read(r->fd, buf, sizeof buf);
        if (n > 0) events += "(" + std::string(buf, static_cast<size_t>(n)) + ")";
    }
    if (r->remove_fd >= 0) idle_remove_source(r->remove_fd);
}

void on_break() { events += "break;"; }
void on_safe_point() { events += "safe;"; }

// Runs fn in a child after a short delay, while the parent waits in the idle call.
void later_in_child(void (*fn)(int), int arg) {
    pid_t pid = fork();
    if (pid == 0) {
        poll(nullptr, 0, 20);
        fn(arg);
        _exit(0);
    }
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

TEST(Idle, InputAlreadyWaitingWakesTheIdleCallAtOnce) {
    Pipe p;
    Reader r{"line", p.in(), -1};
    idle_add_source(p.in(), POLLIN, on_ready, &r);
    p.put("x");
    // A wait of a minute that returns with the byte read: it did not sleep it out.
    platform_idle(60000);
    EXPECT_EQ(events, "line(x)");
    events.clear();
    platform_idle(0);   // nothing more waiting
    EXPECT_EQ(events, "");
}

TEST(Idle, InputArrivingLaterEndsTheSleep) {
    Pipe p;
    Reader r{"line", p.in(), -1};
    idle_add_source(p.in(), POLLIN, on_ready, &r);
    static int write_fd;
    write_fd = p.fds[1];
    later_in_child([](int fd) { (void)!write(fd, "k", 1); }, write_fd);
    platform_idle(60000);
    wait(nullptr);
    EXPECT_EQ(events, "line(k)");
}

TEST(Idle, ASignalEndsTheSleepAndCtrlBreakRunsAtThisSafePoint) {
    interrupts_init();
    set_interrupt_vector(VECTOR_CTRL_BREAK, on_break);
    idle_add_safe_point(on_safe_point);
    later_in_child([](int parent) { kill(parent, SIGINT); }, getpid());
    platform_idle(60000);   // only the signal can end this wait early
    wait(nullptr);
    // The hooks run once for the look before the sleep, then after the break.
    EXPECT_EQ(events, "safe;break;safe;");
}

TEST(Idle, HandlersRunBeforeInterruptsAndHooks) {
    interrupts_init();
    set_interrupt_vector(VECTOR_CTRL_BREAK, on_break);
    Pipe a, b;
    Reader ra{"a", a.in(), -1}, rb{"b", b.in(), -1};
    idle_add_source(a.in(), POLLIN, on_ready, &ra);
    idle_add_source(b.in(), POLLIN, on_ready, &rb);
    idle_add_safe_point(on_safe_point);
    a.put("1");
    b.put("2");
    interrupts_request_break();
    platform_idle(1000);
    EXPECT_EQ(events, "safe;a(1)b(2)break;safe;");
}

TEST(Idle, RemovedAndReplacedSources) {
    Pipe a, b;
    Reader ra{"a", a.in(), b.in()}, rb{"b", b.in(), -1}, rb2{"B", b.in(), -1};
    idle_add_source(a.in(), POLLIN, on_ready, &ra);
    idle_add_source(b.in(), POLLIN, on_ready, &rb);
    a.put("1");
    b.put("2");
    platform_idle(1000);   // a's handler takes b away: b's handler is not called
    EXPECT_EQ(events, "a(1)");
    EXPECT_EQ(idle_state.source_count, 1);
    events.clear();
    idle_add_source(b.in(), POLLIN, on_ready, &rb);
    idle_add_source(b.in(), POLLIN, on_ready, &rb2);   // replaces, does not add
    EXPECT_EQ(idle_state.source_count, 2);
    idle_remove_source(a.in());
    idle_remove_source(a.in());   // not watched any more: nothing happens
    a.put("3");
    platform_idle(1000);
    EXPECT_EQ(events, "B(2)");
}

TEST(Idle, AClosedDescriptorIsDroppedAfterItsHandlerIsTold) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Reader r{"closed", -1, -1};
    idle_add_source(fds[0], POLLIN, on_ready, &r);
    close(fds[0]);
    close(fds[1]);
    platform_idle(1000);
    EXPECT_EQ(events, "closed");
    EXPECT_EQ(idle_state.source_count, 0);
}

TEST(Idle, WaitingWithoutInputSleepsInsteadOfSpinning) {
    Pipe p;
    Reader r{"line", p.in(), -1};
    idle_add_source(p.in(), POLLIN, on_ready, &r);
    struct rusage before, after;
    struct timespec start, end;
    getrusage(RUSAGE_SELF, &before);
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < 25; ++i) platform_idle(10);
    clock_gettime(CLOCK_MONOTONIC, &end);
    getrusage(RUSAGE_SELF, &after);
    const double wall = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    const double cpu = seconds_of(after.ru_utime) - seconds_of(before.ru_utime) + seconds_of(after.ru_stime) -
                       seconds_of(before.ru_stime);
    EXPECT_GE(wall, 0.25);        // each call slept its 10 ms
    EXPECT_LT(cpu, wall / 4);     // and spent them asleep
    EXPECT_EQ(events, "");
}

// ---- how long the idle call sleeps ----

namespace {

struct SeenSleep {
    int calls;             // sleeps asked for
    bool unlimited;        // the last one had no time limit
    int64_t timeout_ns;    // the last one's limit
};

SeenSleep seen;

// Stands in for ppoll: notes the limit asked for, sleeps not at all, reports nothing ready.
int note_sleep(struct pollfd*, unsigned long, const struct timespec* timeout) {
    ++seen.calls;
    seen.unlimited = timeout == nullptr;
    seen.timeout_ns = timeout ? static_cast<int64_t>(timeout->tv_sec) * 1000000000 + timeout->tv_nsec : -1;
    return 0;
}

int64_t due_value;   // what due_hook answers
int64_t due_hook() { return due_value; }
int64_t never_due() { return IDLE_NEVER; }

}  // namespace

// The caller's limit is on the door's clock: with KESCLOCK running it 1000 times as fast, a
// 25-second wait is 25 host milliseconds. A due hook's earlier time cuts it short; one that
// is already due makes the call only look; IDLE_NO_LIMIT leaves only the hooks' times.
TEST(Idle, SleepsUntilTheEarliestDeadline) {
    setenv("KESCLOCK", "2024-03-01 10:00:00*1000", 1);
    idle_state.poll_call = note_sleep;
    platform_idle(25000);
    EXPECT_EQ(seen.timeout_ns, 25000000);
    platform_idle(IDLE_NO_LIMIT);
    EXPECT_TRUE(seen.unlimited);
    platform_idle(0);
    EXPECT_EQ(seen.timeout_ns, 0);

    idle_add_due_hook(never_due);
    idle_add_due_hook(due_hook);
    idle_add_due_hook(due_hook);   // once is enough
    EXPECT_EQ(idle_state.due_hook_count, 2);
    due_value = IDLE_NEVER;
    platform_idle(25000);
    EXPECT_EQ(seen.timeout_ns, 25000000);
    due_value = idle_host_ns() + 5000000;   // 5 host ms from now
    platform_idle(25000);
    EXPECT_GT(seen.timeout_ns, 0);
    EXPECT_LE(seen.timeout_ns, 5000000);
    platform_idle(IDLE_NO_LIMIT);
    EXPECT_FALSE(seen.unlimited);
    EXPECT_LE(seen.timeout_ns, 5000000);
    due_value = idle_host_ns() - 1;         // already due
    platform_idle(25000);
    EXPECT_EQ(seen.timeout_ns, 0);
    EXPECT_EQ(seen.calls, 7);
}

// A signal that comes after the door's last look but before it sleeps is not lost: the
// sleep, without any limit, returns at once.
TEST(Idle, ASignalJustBeforeTheSleepStillEndsIt) {
    interrupts_init();
    idle_add_safe_point(on_safe_point);
    raise(SIGHUP);
    EXPECT_TRUE(host_hangup_requested());
    alarm(10);   // a lost wake-up ends the test here instead of hanging it
    platform_idle(IDLE_NO_LIMIT);
    alarm(0);
    EXPECT_EQ(events, "safe;safe;");
}

// Bytes a device has not looked at yet sit in its line's buffer, where no descriptor tells
// of them: the idle call lets the devices look before it sleeps, and does not sleep when one
// of them took input or an interrupt routine ran, however long the wait may be.
int device_takes_input_times;   // how many more looks find input
void device_look() {
    events += "look;";
    if (device_takes_input_times > 0) {
        --device_takes_input_times;
        idle_note_device_work();
    }
}

TEST(Idle, ADeviceThatTakesInputBeforeTheSleepKeepsTheCallAwake) {
    idle_state.poll_call = note_sleep;
    idle_add_safe_point(device_look);
    device_takes_input_times = 1;
    platform_idle(30000);
    EXPECT_EQ(seen.timeout_ns, 0) << "input taken before the sleep";
    EXPECT_EQ(events, "look;look;");
    platform_idle(IDLE_NO_LIMIT);
    EXPECT_TRUE(seen.unlimited) << "nothing new: the call sleeps";
}
