// The port bus's dispatch: a port reaches the first registered range that
// decodes it, below and above the table-driven ISA range alike, and a port no
// range decodes reads FFh and swallows writes.
#include "kit/platform/port_io.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A test device: its name, handed back to it with each access.
struct Device {
    char name;
};

Device dev_a{'A'}, dev_b{'B'}, dev_c{'C'};

struct Access {
    char device;       // which test device took the last access, 0 none
    uint16_t reg;      // the offset it was given, from the first port of its range
    uint8_t value;     // the value written, for a write
};

Access last;

uint8_t read_dev(void* device, uint16_t reg) {
    const char name = static_cast<Device*>(device)->name;
    last = Access{name, reg, 0};
    return static_cast<uint8_t>(name);
}

void write_dev(void* device, uint16_t reg, uint8_t value) {
    last = Access{static_cast<Device*>(device)->name, reg, value};
}

TEST(PortIo, OverlappingRangesGoToTheOneRegisteredFirst) {
    ASSERT_TRUE(port_io_register(0x100, 16, &dev_a, read_dev, write_dev));
    ASSERT_TRUE(port_io_register(0x108, 16, &dev_b, read_dev, write_dev));
    struct Case {
        uint16_t port;   // port read
        uint8_t want;    // what it reads
    };
    const Case cases[] = {{0x100, 'A'}, {0x10F, 'A'}, {0x108, 'A'}, {0x110, 'B'}, {0x117, 'B'}, {0x118, 0xFF}, {0x0FF, 0xFF}};
    for (const Case& c : cases) EXPECT_EQ(port_in(c.port), c.want) << std::hex << c.port;
    port_out(0x112, 0x5A);
    EXPECT_EQ(last.device, 'B');
    EXPECT_EQ(last.reg, 0x112 - 0x108);
    EXPECT_EQ(last.value, 0x5A);
}

TEST(PortIo, ARangeAcrossTheTableEdgeIsDecodedOnBothSides) {
    // Registered before the machine's devices, it also keeps the top of COM1's range.
    ASSERT_TRUE(port_io_register(0x3FC, 8, &dev_c, read_dev, write_dev));
    EXPECT_EQ(port_in(0x3FC), 'C');
    EXPECT_EQ(port_in(0x3FF), 'C');
    EXPECT_EQ(port_in(0x400), 'C');
    EXPECT_EQ(port_in(0x403), 'C');
    EXPECT_EQ(last.reg, 0x403 - 0x3FC);
    EXPECT_EQ(port_in(0x404), 0xFF);
    last = Access{};
    port_out(0x404, 1);
    EXPECT_EQ(last.device, 0);
    port_out(0x401, 7);
    EXPECT_EQ(last.device, 'C');
    EXPECT_EQ(last.value, 7);
}

}  // namespace
