// The serial line's two rings: bytes leave in the order they came, across the wrap from
// index 3000 back to 1, a full ring refuses more, and a ring whose indices or count were
// broken stops the program at its next operation instead of writing outside its buffer.
#include "kit/serial/port_state.h"

#include <gtest/gtest.h>

TEST(PortRings, BytesLeaveInOrderAcrossTheWrapAndAFullRingRefuses) {
    reset_rings();
    for (int i = 0; i < RING_SIZE - 2; ++i) ASSERT_TRUE(tx_ring_put('.'));
    for (int i = 0; i < RING_SIZE - 2; ++i) ASSERT_EQ(tx_ring_take(), '.');
    // The indices stand at 2999: the next five bytes wrap round.
    for (uint8_t c : {'a', 'b', 'c', 'd', 'e'}) ASSERT_TRUE(tx_ring_put(c));
    EXPECT_EQ(port_state.tx_write, 4);
    for (uint8_t c : {'a', 'b', 'c', 'd', 'e'}) EXPECT_EQ(tx_ring_take(), c);
    EXPECT_EQ(port_state.tx_count, 0);

    for (int i = 0; i < RING_SIZE; ++i) ASSERT_TRUE(rx_ring_put(static_cast<uint8_t>(i)));
    EXPECT_FALSE(rx_ring_put('x'));
    EXPECT_EQ(rx_ring_take(), 0);
    EXPECT_EQ(port_state.rx_count, RING_SIZE - 1);
}

struct BrokenRing {
    const char* name;
    void (*brake)();     // what breaks the ring
    bool (*operate)();   // the operation that must stop; returns whatever it gave
    const char* says;    // what the stop reports
};

const BrokenRing BROKEN_RINGS[] = {
    {"take from an empty ring", [] { (void)rx_ring_take(); }, [] { return rx_ring_take() != 0; }, "byte_there"},
    {"write index past the end", [] { port_state.tx_write = RING_SIZE + 1; }, [] { return tx_ring_put('x'); },
     "index_sound"},
    {"write index 0", [] { port_state.rx_write = 0; }, [] { return rx_ring_put('x'); }, "index_sound"},
    {"read index 0", [] { port_state.rx_read = 0; }, [] { return rx_ring_take() != 0; }, "index_sound"},
    {"negative count", [] { port_state.tx_count = -1; }, [] { return tx_ring_put('x'); }, "count_sound"},
    {"count past the ring", [] { port_state.tx_count = RING_SIZE + 1; }, [] { return tx_ring_take() != 0; },
     "byte_there"},
};

TEST(PortRingsDeathTest, ABrokenRingStopsAtItsNextOperation) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are left out of this build (the sanitizer build runs this test)";
#endif
    for (const BrokenRing& b : BROKEN_RINGS) {
        reset_rings();
        ASSERT_TRUE(rx_ring_put('a'));   // a byte waiting: only the breakage is wrong
        ASSERT_TRUE(tx_ring_put('a'));
        b.brake();
        EXPECT_DEATH(b.operate(), b.says) << b.name;
    }
}
