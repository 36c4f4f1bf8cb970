// Ctrl-Break and hang-up signals: recorded by the handler, delivered at safe points.
#include "kit/platform/interrupts.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

int break_calls;   // times the installed Ctrl-Break routine ran
void count_break() { ++break_calls; }

bool wake_fd_readable() {
    struct pollfd p{interrupts_wake_fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

TEST(Interrupts, BreakSignalsRunVector23hAtTheNextDeliveryOnly) {
    interrupts_init();
    set_interrupt_vector(VECTOR_CTRL_BREAK, count_break);
    for (int sig : {SIGINT, SIGQUIT}) {
        SCOPED_TRACE(sig);
        break_calls = 0;
        ASSERT_EQ(kill(getpid(), sig), 0);   // delivered before kill returns; the process lives on
        EXPECT_EQ(break_calls, 0);           // the handler itself runs no door code
        EXPECT_TRUE(wake_fd_readable());
        interrupts_deliver_pending();
        EXPECT_EQ(break_calls, 1);
        EXPECT_FALSE(wake_fd_readable());
        interrupts_deliver_pending();
        EXPECT_EQ(break_calls, 1);           // one break, one call
    }
    // Several signals before a safe point still make one pending break.
    break_calls = 0;
    kill(getpid(), SIGINT);
    kill(getpid(), SIGINT);
    interrupts_deliver_pending();
    EXPECT_EQ(break_calls, 1);
    EXPECT_FALSE(host_hangup_requested());
}

TEST(Interrupts, BreakWithoutARoutineIsDropped) {
    interrupts_init();
    ASSERT_EQ(get_interrupt_vector(VECTOR_CTRL_BREAK), nullptr);
    kill(getpid(), SIGINT);
    interrupts_deliver_pending();
    // Installing a routine afterwards does not replay the old break.
    set_interrupt_vector(VECTOR_CTRL_BREAK, count_break);
    break_calls = 0;
    interrupts_deliver_pending();
    EXPECT_EQ(break_calls, 0);
    interrupts_request_break();   // the local keyboard's Ctrl-Break
    interrupts_deliver_pending();
    EXPECT_EQ(break_calls, 1);
}

TEST(Interrupts, HangupSignalsSetTheHostHangupFlag) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        interrupt_state.hangup_requested = 0;
        interrupts_init();
        set_interrupt_vector(VECTOR_CTRL_BREAK, count_break);
        break_calls = 0;
        EXPECT_FALSE(host_hangup_requested());
        ASSERT_EQ(kill(getpid(), sig), 0);
        EXPECT_TRUE(host_hangup_requested());
        EXPECT_TRUE(wake_fd_readable());
        interrupts_deliver_pending();
        EXPECT_EQ(break_calls, 0);
        EXPECT_TRUE(host_hangup_requested());   // stays set
    }
}

TEST(Interrupts, VectorTableAndBreakCheck) {
    EXPECT_EQ(get_interrupt_vector(VECTOR_IRQ0 + 4), nullptr);
    set_interrupt_vector(VECTOR_IRQ0 + 4, count_break);
    EXPECT_EQ(get_interrupt_vector(0x0C), count_break);
    EXPECT_EQ(get_interrupt_vector(0x0B), nullptr);
    set_interrupt_vector(0x0C, nullptr);
    EXPECT_EQ(get_interrupt_vector(0x0C), nullptr);
    set_interrupt_vector(0xFF, count_break);
    EXPECT_EQ(get_interrupt_vector(0xFF), count_break);
    EXPECT_FALSE(dos_get_break_check());
    dos_set_break_check(true);
    EXPECT_TRUE(dos_get_break_check());
    dos_set_break_check(false);
    EXPECT_FALSE(dos_get_break_check());
}

namespace {

// A SIGHUP is the caller's hang-up unless the watched sysop's terminal has
// hung up with it; SIGTERM always is. The terminal here is a pty whose other
// side the test closes, as a terminal window does.
TEST(Interrupts, ASighupWithTheSysopsTerminalClosedIsNotAHangup) {
    interrupts_init();
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    interrupts_watch_terminal(slave);
    close(slave);   // the watch keeps a descriptor of its own

    // The terminal is open: a SIGHUP comes from the BBS.
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    EXPECT_TRUE(host_hangup_requested());
    EXPECT_FALSE(host_terminal_lost());

    interrupt_state.hangup_requested = 0;
    close(master);
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    EXPECT_FALSE(host_hangup_requested());
    EXPECT_TRUE(host_terminal_lost());
    EXPECT_TRUE(wake_fd_readable());
    // The shell's copy a moment later is the terminal's too.
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    EXPECT_FALSE(host_hangup_requested());
    // Long after the terminal went, a SIGHUP is the BBS's again.
    interrupt_state.terminal_lost_at = static_cast<sig_atomic_t>(interrupt_state.terminal_lost_at - TERMINAL_HANGUP_GRACE_S - 1);
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    EXPECT_TRUE(host_hangup_requested());

    interrupt_state.hangup_requested = 0;
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_TRUE(host_hangup_requested());
    interrupts_watch_terminal(-1);
}

}  // namespace
