// Ctrl-Break and hang-up signals: recorded by the handler, delivered at safe points.
#include "kit/platform/interrupts.h"

#include <gtest/gtest.h>

#include <poll.h>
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
