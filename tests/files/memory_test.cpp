// DOS memory buffers and heap strings: paragraph rounding and zeroing, the
// end of the program when DOS memory runs out, the heap warning of savestr and
// the heap overflow that ends the door through the fatal sequence.
#include "kit/files/memory.h"

#include <cstring>

#include "kit/errors/fatal.h"
#include "kit/platform/dos_memory.h"
#include "tests/support/door_test_env.h"

namespace {

using namespace door_test;

class Memory : public DoorTest {
protected:
    void SetUp() override {
        setenv("KESDOSMEM", "65536", 1);
        setenv("KESHEAP", "4096", 1);
        DoorTest::SetUp();
        diagnostics_init();
    }

    // Takes heap until its largest free block is below limit bytes.
    void use_heap_until_below(size_t limit) {
        while (heap_largest_block() >= limit) heap_alloc(8);
    }

    // The screen's rows joined, for diagnostic lines longer than one row.
    std::string screen_joined() {
        std::string all;
        for (const std::string& row : screen_lines()) all += row;
        return all;
    }
};

// ---- DOS memory ----

TEST_F(Memory, BuffersTakeWholeParagraphs) {
    struct Case {
        uint16_t size;
        uint32_t paragraphs;
    };
    const Case cases[] = {{8704, 544}, {1, 1}, {16, 1}, {17, 2}, {20000, 1250}};
    for (const Case& c : cases) {
        const uint32_t before = largest_dos_block();
        uint8_t* block = nullptr;
        dos_getmem(&block, c.size);
        ASSERT_NE(block, nullptr);
        // The block and the control block DOS keeps in front of it.
        EXPECT_EQ(before - largest_dos_block(), (c.paragraphs + 1) * 16) << c.size;
        free_dos_block(&block);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(largest_dos_block(), before);
    }
}

TEST_F(Memory, BuffersComeZeroed) {
    uint8_t* block = nullptr;
    dos_getmem(&block, 8704);
    std::memset(block, 0xFF, 8704);
    free_dos_block(&block);
    dos_getmem(&block, 8704);
    for (int i = 0; i < 8704; ++i) ASSERT_EQ(block[i], 0) << i;
    free_dos_block(&block);
    free_dos_block(&block);   // a null reference is left alone
}

TEST_F(Memory, LargestBlockCanBeTakenWhole) {
    const uint32_t largest = largest_dos_block();
    ASSERT_LE(largest, 65520u);   // KESDOSMEM keeps it within one request
    uint8_t* block = nullptr;
    dos_getmem(&block, static_cast<uint16_t>(largest));
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(largest_dos_block(), 0u);
}

TEST_F(Memory, RequestBeyondTheLargestBlockEndsTheProgramWith99) {
    uint8_t* block = nullptr;
    dos_getmem(&block, 30000);   // leaves less than another 30000 bytes
    const uint32_t left = largest_dos_block();
    dump_screen_at_exit();
    install_runtime_error_exit();
    EXPECT_EXIT(dos_getmem(&block, 40000), ::testing::ExitedWithCode(99),
                "^screen\\|\nscreen\\|dos_getmem: Can't allocate 40000 bytes\\.\n"
                "screen\\|Largest available block is " + std::to_string(left) + " bytes\\.\nparams");
    EXPECT_FALSE(dir.exists("$door.err"));   // no fatal sequence on this path
}

// ---- heap strings ----

TEST_F(Memory, SavestrStoresExactlyTheTextAndReplacesIt) {
    HeapString s{};
    EXPECT_EQ(heap_view(s), "");
    const size_t free_at_start = heap_largest_block();
    savestr(&s, "C:\\PCB\\CALLER");
    EXPECT_EQ(heap_view(s), "C:\\PCB\\CALLER");
    EXPECT_EQ(s.block[0], 13);
    for (int i = 0; i < 1000; ++i) savestr(&s, std::string(200, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(heap_view(s), std::string(200, 'l'));   // 999 % 26 = 11
    savestr(&s, std::string(300, 'x'));
    EXPECT_EQ(heap_view(s), std::string(255, 'x'));
    savestr(&s, heap_view(s).substr(10, 5));   // the new text may come from the old block
    EXPECT_EQ(heap_view(s), "xxxxx");
    EXPECT_EQ(heap_text(s), "xxxxx");
    free_heap_string(&s);
    EXPECT_EQ(heap_view(s), "");
    EXPECT_EQ(heap_largest_block(), free_at_start);
    EXPECT_TRUE(screen_lines().empty());
}

TEST_F(Memory, AppendAddsAtMost128CharactersAndKeeps255) {
    HeapString s{};
    savestr(&s, "C:\\PCB\\CALLER");
    append_savestr(&s, "3");
    EXPECT_EQ(heap_view(s), "C:\\PCB\\CALLER3");
    savestr(&s, std::string(100, 'a'));
    append_savestr(&s, std::string(200, 'b'));
    EXPECT_EQ(heap_view(s), std::string(100, 'a') + std::string(128, 'b'));
    append_savestr(&s, std::string(50, 'c'));
    EXPECT_EQ(heap_view(s), std::string(100, 'a') + std::string(128, 'b') + std::string(27, 'c'));
    HeapString empty{};
    append_savestr(&empty, "x");
    EXPECT_EQ(heap_view(empty), "x");
}

TEST_F(Memory, NearlyFullHeapWarnsAndStillStores) {
    use_heap_until_below(260);
    ASSERT_GE(heap_largest_block(), 208u);   // room for 200 characters and the length byte
    HeapString s{};
    const std::string text(200, 'w');
    savestr(&s, text);
    EXPECT_EQ(heap_view(s), text);
    EXPECT_EQ(screen_joined(), "out of heap, savestr: [" + text + "]");
}

TEST_F(Memory, ExhaustedHeapIsAHeapOverflowRunTimeError) {
    use_heap_until_below(200);
    HeapString s{};
    dump_screen_at_exit();
    install_runtime_error_exit();
    EXPECT_EXIT(savestr(&s, std::string(250, 'z')), ::testing::ExitedWithCode(99),
                "screen\\|out of heap, savestr: \\[z+\n.*Runtime error: FATAL: Heap overflow PC=[0-9A-F]{4}:[0-9A-F]{4}\n");
    const std::string err = dir.read("$door.err");
    EXPECT_NE(err.find(" Runtime error: FATAL: Heap overflow PC="), std::string::npos) << err;
}

}  // namespace
