// DOS memory blocks (first fit, merging on free, DOS error codes) and the heap.
#include "kit/platform/dos_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Starts DOS memory and the heap afresh under the given sizes (nullptr: default).
void fresh_memory(const char* dos_bytes, const char* heap_bytes) {
    if (dos_bytes)
        setenv("KESDOSMEM", dos_bytes, 1);
    else
        unsetenv("KESDOSMEM");
    if (heap_bytes)
        setenv("KESHEAP", heap_bytes, 1);
    else
        unsetenv("KESHEAP");
    std::free(dos_memory_state.arena);
    std::free(dos_memory_state.heap);
    dos_memory_state = DosMemoryState{};
}

uint16_t paragraphs_for(uint32_t bytes) { return static_cast<uint16_t>((bytes + 15) / 16); }

}  // namespace

TEST(DosMemory, DefaultArenaIsWhatDosLeavesFree) {
    fresh_memory(nullptr, nullptr);
    // 512 KiB = 32768 paragraphs, one of them the first control block.
    EXPECT_EQ(dos_largest_block(), 32767);
    EXPECT_EQ(heap_largest_block(), HEAP_DEFAULT_SIZE);
}

TEST(DosMemory, AllocationShrinksTheLargestBlockAndFreeGivesItBack) {
    fresh_memory("65536", nullptr);
    const uint16_t start = dos_largest_block();
    EXPECT_EQ(start, 4095);
    EXPECT_EQ(paragraphs_for(8704), 544);
    EXPECT_EQ(paragraphs_for(1), 1);
    uint16_t error = 0;
    uint8_t* block = static_cast<uint8_t*>(dos_alloc(544, &error));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    std::memset(block, 0xAA, 8704);   // the whole block is usable
    // The block and its control block come off the free space.
    EXPECT_EQ(dos_largest_block(), start - 545);
    EXPECT_TRUE(dos_free(block, &error));
    EXPECT_EQ(dos_largest_block(), start);
}

TEST(DosMemory, TooBigARequestIsNotEnoughMemory) {
    fresh_memory("16384", nullptr);   // 1024 paragraphs
    uint16_t error = 0;
    EXPECT_EQ(dos_alloc(0xFFFF, &error), nullptr);
    EXPECT_EQ(error, DOS_ERROR_NO_MEMORY);
    EXPECT_EQ(dos_largest_block(), 1023);
    void* all = dos_alloc(1023, &error);   // exactly the largest block fits
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(dos_largest_block(), 0);
    error = 0;
    EXPECT_EQ(dos_alloc(1, &error), nullptr);
    EXPECT_EQ(error, DOS_ERROR_NO_MEMORY);
    EXPECT_TRUE(dos_free(all, &error));
    EXPECT_EQ(dos_largest_block(), 1023);
}

TEST(DosMemory, FreeRefusesWhatItDidNotHandOut) {
    fresh_memory("16384", nullptr);
    uint16_t error = 0;
    uint8_t* a = static_cast<uint8_t*>(dos_alloc(10, &error));
    ASSERT_NE(a, nullptr);
    int on_stack = 0;
    void* bad[] = {a + 16, a - 16, &on_stack, nullptr};
    for (void* p : bad) {
        error = 0;
        EXPECT_FALSE(dos_free(p, &error));
        EXPECT_EQ(error, DOS_ERROR_INVALID_BLOCK);
    }
    EXPECT_TRUE(dos_free(a, &error));
    error = 0;
    EXPECT_FALSE(dos_free(a, &error));   // freed twice
    EXPECT_EQ(error, DOS_ERROR_INVALID_BLOCK);
    EXPECT_EQ(dos_largest_block(), 1023);
}

TEST(DosMemory, FirstFitReusesHolesAndFreeMergesNeighbours) {
    fresh_memory("16384", nullptr);
    const uint16_t start = dos_largest_block();
    uint16_t error = 0;
    const uint16_t sizes[3] = {100, 200, 300};
    int order[3] = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << "free order " << order[0] << order[1] << order[2]);
        void* blocks[3];
        for (int i = 0; i < 3; ++i) blocks[i] = dos_alloc(sizes[i], &error);
        ASSERT_TRUE(blocks[0] && blocks[1] && blocks[2]);
        EXPECT_LT(blocks[0], blocks[1]);
        EXPECT_LT(blocks[1], blocks[2]);
        const uint16_t tail = static_cast<uint16_t>(start - 603);
        EXPECT_EQ(dos_largest_block(), tail);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(dos_free(blocks[order[i]], &error));
        EXPECT_EQ(dos_largest_block(), start);   // everything merged back into one block
    } while (std::next_permutation(order, order + 3));

    // A freed block in the middle is a hole that the next fitting request takes.
    void* a = dos_alloc(100, &error);
    void* b = dos_alloc(200, &error);
    void* c = dos_alloc(300, &error);
    ASSERT_TRUE(dos_free(b, &error));
    EXPECT_EQ(dos_largest_block(), start - 603 + 0);   // the tail is still the largest
    void* big = dos_alloc(250, &error);                // does not fit the hole: goes after c
    EXPECT_GT(big, c);
    void* small = dos_alloc(150, &error);              // fits the hole
    EXPECT_EQ(small, b);
    void* rest = dos_alloc(49, &error);                // the hole's remainder after its control block
    EXPECT_EQ(static_cast<uint8_t*>(rest), static_cast<uint8_t*>(b) + 151 * 16);
    for (void* p : {a, c, big, small, rest}) EXPECT_TRUE(dos_free(p, &error));
    EXPECT_EQ(dos_largest_block(), start);
}

TEST(DosMemory, KesdosmemSetsTheArenaSize) {
    struct Case {
        const char* value;
        uint16_t largest;
    } cases[] = {
        {"8192", 511}, {"8200", 511}, {"16", 0}, {"1", 0}, {"99999999", 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        fresh_memory(c.value, nullptr);
        EXPECT_EQ(dos_largest_block(), c.largest);
    }
    testing::internal::CaptureStderr();
    fresh_memory("lots", nullptr);
    EXPECT_EQ(dos_largest_block(), 32767);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("KESDOSMEM"), std::string::npos);
}

TEST(Heap, AllocationsComeOffTheLargestBlockAndFreeMergesThem) {
    fresh_memory(nullptr, "4096");
    EXPECT_EQ(heap_largest_block(), 4096u);
    void* a = heap_alloc(100);   // rounded to 104
    void* b = heap_alloc(1);     // 8
    void* c = heap_alloc(200);   // 200
    EXPECT_EQ(heap_largest_block(), 4096u - 312);
    std::memset(a, 1, 100);
    std::memset(c, 3, 200);
    heap_free(a, 100);
    heap_free(b, 1);
    heap_free(c, 200);
    EXPECT_EQ(heap_largest_block(), 4096u);
    int order[3] = {0, 1, 2};
    void* blocks[3] = {a, b, c};
    const size_t sizes[3] = {100, 1, 200};
    do {
        for (int i = 0; i < 3; ++i) blocks[i] = heap_alloc(sizes[i]);
        EXPECT_EQ(blocks[0], a);   // after a full merge the same places come back
        EXPECT_EQ(blocks[2], c);
        for (int i = 0; i < 3; ++i) heap_free(blocks[order[i]], sizes[order[i]]);
        EXPECT_EQ(heap_largest_block(), 4096u);
    } while (std::next_permutation(order, order + 3));
    // A hole in the middle is reused by a request that fits it.
    a = heap_alloc(100);
    b = heap_alloc(64);
    c = heap_alloc(100);
    heap_free(b, 64);
    EXPECT_EQ(heap_largest_block(), 4096u - 104 - 64 - 104);
    EXPECT_EQ(heap_alloc(60), b);
    heap_free(nullptr, 10);   // ignored
}

TEST(HeapDeathTest, ExhaustedHeapIsRunTimeError203) {
    fresh_memory(nullptr, "1024");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 100; ++i) heap_alloc(100);
        },
        testing::ExitedWithCode(203), "Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.");
    EXPECT_EXIT(heap_alloc(2000), testing::ExitedWithCode(203), "Runtime error 203");
    EXPECT_EXIT(heap_alloc(SIZE_MAX), testing::ExitedWithCode(203), "Runtime error 203");
}

TEST(HeapDeathTest, FreeingWhatIsNotAHeapBlockIsRunTimeError204) {
    fresh_memory(nullptr, "1024");
    EXPECT_EXIT(
        {
            void* p = heap_alloc(16);
            heap_free(p, 16);
            heap_free(p, 16);
        },
        testing::ExitedWithCode(204), "Runtime error 204");
    EXPECT_EXIT(
        {
            void* p = heap_alloc(16);
            heap_free(p, 32);   // a wrong size reaching into the free space behind the block
        },
        testing::ExitedWithCode(204), "Runtime error 204");
    int on_stack = 0;
    EXPECT_EXIT(heap_free(&on_stack, 4), testing::ExitedWithCode(204), "Runtime error 204");
    EXPECT_EXIT(heap_free(static_cast<uint8_t*>(heap_alloc(16)) + 4, 8), testing::ExitedWithCode(204),
                "Runtime error 204");
}
