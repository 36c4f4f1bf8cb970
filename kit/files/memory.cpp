// DOS memory blocks and heap strings.
#include "kit/files/memory.h"

#include <cstring>

#include "kit/files/file_events.h"
#include "kit/platform/dos_memory.h"
#include "kit/platform/runtime.h"
#include "kit/state/door_state.h"

namespace {

constexpr uint32_t PARAGRAPH = 16;

// A 32-bit count in decimal.
ShortString<10> count_text(uint32_t value) {
    // Digits come out lowest first, so they are collected here and copied back in reverse; ten
    // places hold the largest value, 4294967295. The loop tests at its end so that 0 still yields
    // "0".
    char rev[10];
    int n = 0;
    do {
        rev[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    ShortString<10> text;
    while (n > 0) text += rev[--n];
    return text;
}

}  // namespace

void dos_getmem(uint8_t** block, uint16_t size) {
    // Rounds up to whole paragraphs: 17 bytes take 2. The sum is formed in 32 bits, so 65535 + 15
    // cannot wrap and gives 4096.
    const uint16_t paragraphs = static_cast<uint16_t>((static_cast<uint32_t>(size) + PARAGRAPH - 1) / PARAGRAPH);
    uint16_t error = 0;
    void* got = dos_alloc(paragraphs, &error);
    if (got != nullptr) {
        std::memset(got, 0, size);
        *block = static_cast<uint8_t*>(got);
        return;
    }
    ShortString<128> text = "\r\ndos_getmem: Can't allocate ";
    text += count_text(size);
    text += " bytes.\r\nLargest available block is ";
    text += count_text(largest_dos_block());
    text += " bytes.";
    file_events.out_of_dos_memory(text.view());
    runtime_halt(FATAL_EXIT_CODE);
}

void free_dos_block(uint8_t** block) {
    if (*block == nullptr) return;
    uint16_t ignored = 0;
    dos_free(*block, &ignored);
    *block = nullptr;
}

uint32_t largest_dos_block() { return static_cast<uint32_t>(dos_largest_block()) * PARAGRAPH; }

void savestr(HeapString* s, std::string_view new_text) {
    // Copied first: the new text may be the old one's own block, freed next.
    const ShortString<255> text = new_text;
    // Releasing the old block before the check below lets its space count towards the new one.
    free_heap_string(s);
    const size_t length = static_cast<size_t>(text.length());
    if (heap_largest_block() < length + SAVESTR_HEAP_MARGIN) {
        // The warning is advisory: the store is still tried, and only a heap
        // that really cannot give the block stops the door.
        char line[23 + 255 + 1];
        size_t n = 0;
        std::memcpy(line, "out of heap, savestr: [", 23);
        n += 23;
        std::memcpy(line + n, text.data(), length);
        n += length;
        line[n++] = ']';
        file_events.diagnostic(std::string_view(line, n));
    }
    // The extra byte in front holds the length, which the cut to 255 keeps within one byte. An
    // empty text still takes a one-byte block.
    uint8_t* block = static_cast<uint8_t*>(heap_alloc(length + 1));
    block[0] = static_cast<uint8_t>(length);
    if (length) std::memcpy(block + 1, text.data(), length);
    s->block = block;
}

void append_savestr(HeapString* s, std::string_view text) {
    // Works on a copy, since savestr frees the old block. With 200 characters present, a piece of
    // 128 is cut to the 55 that still fit.
    ShortString<255> joined = heap_view(*s);
    joined += text.substr(0, APPEND_SAVESTR_PIECE);
    savestr(s, joined.view());
}

void free_heap_string(HeapString* s) {
    if (s->block == nullptr) return;
    // The size handed back is rebuilt from the length byte, so that byte must stay as savestr
    // wrote it.
    heap_free(s->block, static_cast<size_t>(s->block[0]) + 1);
    s->block = nullptr;
}

ShortString<255> heap_text(const HeapString& s) { return ShortString<255>(heap_view(s)); }
