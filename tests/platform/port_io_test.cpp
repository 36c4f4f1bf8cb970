// The port bus's dispatch: a port reaches the first registered range that
// decodes it, below and above the table-driven ISA range alike, and a port no
// range decodes reads FFh and swallows writes.
#include "kit/platform/port_io.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Access {
    char device;       // which test device took the last access, 0 none
    uint16_t port;     // the port it was given
    uint8_t value;     // the value written, for a write
};

Access last;

template <char Name>
uint8_t read_dev(uint16_t port) {
    last = Access{Name, port, 0};
    return static_cast<uint8_t>(Name);
}

template <char Name>
void write_dev(uint16_t port, uint8_t value) {
    last = Access{Name, port, value};
}

TEST(PortIo, OverlappingRangesGoToTheOneRegisteredFirst) {
    ASSERT_TRUE(port_io_register(0x100, 16, read_dev<'A'>, write_dev<'A'>));
    ASSERT_TRUE(port_io_register(0x108, 16, read_dev<'B'>, write_dev<'B'>));
    struct Case {
        uint16_t port;   // port read
        uint8_t want;    // what it reads
    };
    const Case cases[] = {{0x100, 'A'}, {0x10F, 'A'}, {0x108, 'A'}, {0x110, 'B'}, {0x117, 'B'}, {0x118, 0xFF}, {0x0FF, 0xFF}};
    for (const Case& c : cases) EXPECT_EQ(port_in(c.port), c.want) << std::hex << c.port;
    port_out(0x112, 0x5A);
    EXPECT_EQ(last.device, 'B');
    EXPECT_EQ(last.port, 0x112);
    EXPECT_EQ(last.value, 0x5A);
}

TEST(PortIo, ARangeAcrossTheTableEdgeIsDecodedOnBothSides) {
    // Registered before the machine's devices, it also keeps the top of COM1's range.
    ASSERT_TRUE(port_io_register(0x3FC, 8, read_dev<'C'>, write_dev<'C'>));
    EXPECT_EQ(port_in(0x3FC), 'C');
    EXPECT_EQ(port_in(0x3FF), 'C');
    EXPECT_EQ(port_in(0x400), 'C');
    EXPECT_EQ(port_in(0x403), 'C');
    EXPECT_EQ(last.port, 0x403);
    EXPECT_EQ(port_in(0x404), 0xFF);
    last = Access{};
    port_out(0x404, 1);
    EXPECT_EQ(last.device, 0);
    port_out(0x401, 7);
    EXPECT_EQ(last.device, 'C');
    EXPECT_EQ(last.value, 7);
}

}  // namespace
