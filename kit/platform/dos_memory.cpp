// DOS memory as a chain of memory control blocks, and the program's heap as a
// free list kept inside its own free blocks.
#include "kit/platform/dos_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/platform/host_notice.h"
#include "kit/platform/runtime.h"

DosMemoryState dos_memory_state;

namespace {

// A memory control block, one paragraph: signature 'M' (more follow) or 'Z'
// (the last), owner (0 free), block size in paragraphs (the header not counted).
constexpr uint8_t MCB_MORE = 'M';
constexpr uint8_t MCB_LAST = 'Z';
constexpr uint16_t OWNER_FREE = 0;
constexpr uint16_t OWNER_DOOR = 8;

uint8_t* mcb_at(uint32_t paragraph) { return dos_memory_state.arena + paragraph * DOS_PARAGRAPH; }
uint8_t mcb_signature(const uint8_t* m) { return m[0]; }
uint16_t mcb_owner(const uint8_t* m) { return static_cast<uint16_t>(m[1] | m[2] << 8); }
uint16_t mcb_size(const uint8_t* m) { return static_cast<uint16_t>(m[3] | m[4] << 8); }

void mcb_set(uint8_t* m, uint8_t signature, uint16_t owner, uint16_t size) {
    std::memset(m, 0, DOS_PARAGRAPH);
    m[0] = signature;
    m[1] = static_cast<uint8_t>(owner);
    m[2] = static_cast<uint8_t>(owner >> 8);
    m[3] = static_cast<uint8_t>(size);
    m[4] = static_cast<uint8_t>(size >> 8);
}

// A size from the environment in bytes, clamped to [low, high]; the default
// when unset, or when malformed (with a host notice).
size_t size_from_env(const char* name, size_t fallback, size_t low, size_t high) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    size_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') {
            host_notice("%s ignored: \"%s\" is not a number of bytes", name, text);
            return fallback;
        }
        value = value > high ? value : value * 10 + static_cast<size_t>(*c - '0');
    }
    return value < low ? low : value > high ? high : value;
}

void dos_setup() {
    if (dos_memory_state.dos_ready) return;
    dos_memory_state.dos_ready = true;
    // At most 1 MiB: a block's size must fit the control block's 16 bits.
    const size_t bytes = size_from_env("KESDOSMEM", DOS_DEFAULT_ARENA, DOS_PARAGRAPH, 65536 * DOS_PARAGRAPH);
    const uint32_t paragraphs = static_cast<uint32_t>(bytes / DOS_PARAGRAPH);
    dos_memory_state.arena = static_cast<uint8_t*>(std::aligned_alloc(DOS_PARAGRAPH, paragraphs * DOS_PARAGRAPH));
    dos_memory_state.arena_paragraphs = dos_memory_state.arena ? paragraphs : 0;
    if (dos_memory_state.arena) mcb_set(mcb_at(0), MCB_LAST, OWNER_FREE, static_cast<uint16_t>(paragraphs - 1));
}

// Steps to the control block after the one at *p; false at the end of the
// chain. Sets *damaged when the chain leaves the arena or a signature is wrong.
bool next_mcb(uint32_t* p, bool* damaged) {
    const uint8_t* m = mcb_at(*p);
    if (mcb_signature(m) == MCB_LAST) return false;
    const uint32_t next = *p + 1 + mcb_size(m);
    if (mcb_signature(m) != MCB_MORE || next >= dos_memory_state.arena_paragraphs) {
        *damaged = true;
        return false;
    }
    *p = next;
    return true;
}

bool chain_intact_at(uint32_t p) {
    const uint8_t sig = mcb_signature(mcb_at(p));
    return (sig == MCB_MORE || sig == MCB_LAST) && p + 1 + mcb_size(mcb_at(p)) <= dos_memory_state.arena_paragraphs;
}

void set_error(uint16_t* error, uint16_t code) {
    if (error) *error = code;
}

// Merges the free block at p with every free block straight after it.
void absorb_following(uint32_t p) {
    uint8_t* m = mcb_at(p);
    while (mcb_signature(m) == MCB_MORE) {
        const uint32_t next = p + 1 + mcb_size(m);
        const uint8_t* n = mcb_at(next);
        if (!chain_intact_at(next) || mcb_owner(n) != OWNER_FREE) return;
        mcb_set(m, mcb_signature(n), OWNER_FREE, static_cast<uint16_t>(mcb_size(m) + 1 + mcb_size(n)));
    }
}

// Heap blocks are whole multiples of 8 bytes; a free one holds the offset of
// the next free block and its own size, little-endian, in its first 8 bytes.
constexpr size_t HEAP_UNIT = 8;

size_t heap_round(size_t bytes) { return bytes == 0 ? HEAP_UNIT : (bytes + HEAP_UNIT - 1) / HEAP_UNIT * HEAP_UNIT; }

uint32_t read32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t{p[3]} << 24; }
void write32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

size_t free_next(size_t off) { return read32(dos_memory_state.heap + off); }
size_t free_size(size_t off) { return read32(dos_memory_state.heap + off + 4); }
void free_set(size_t off, size_t next, size_t size) {
    write32(dos_memory_state.heap + off, static_cast<uint32_t>(next));
    write32(dos_memory_state.heap + off + 4, static_cast<uint32_t>(size));
}

void heap_setup() {
    if (dos_memory_state.heap_ready) return;
    dos_memory_state.heap_ready = true;
    size_t bytes = size_from_env("KESHEAP", HEAP_DEFAULT_SIZE, 64, size_t{1} << 30) / HEAP_UNIT * HEAP_UNIT;
    dos_memory_state.heap = static_cast<uint8_t*>(std::aligned_alloc(HEAP_UNIT, bytes));
    dos_memory_state.heap_size = dos_memory_state.heap ? bytes : 0;
    dos_memory_state.heap_free_head = 0;
    if (dos_memory_state.heap) free_set(0, bytes, bytes);
}

// A link to "the next free block" that means "none".
size_t heap_none() { return dos_memory_state.heap_size; }

// Points whichever link led to `off` (the head, or the block at prev) at `target`.
void relink(size_t prev, size_t target) {
    if (prev == heap_none())
        dos_memory_state.heap_free_head = target;
    else
        free_set(prev, target, free_size(prev));
}

}  // namespace

void* dos_alloc(uint16_t paragraphs, uint16_t* error) {
    dos_setup();
    if (dos_memory_state.arena_paragraphs == 0) {
        set_error(error, DOS_ERROR_NO_MEMORY);
        return nullptr;
    }
    uint32_t p = 0;
    bool damaged = false;
    do {
        if (!chain_intact_at(p)) {
            damaged = true;
            break;
        }
        uint8_t* m = mcb_at(p);
        if (mcb_owner(m) == OWNER_FREE) absorb_following(p);
        if (mcb_owner(m) == OWNER_FREE && mcb_size(m) >= paragraphs) {
            const uint16_t have = mcb_size(m);
            const uint8_t signature = mcb_signature(m);
            if (have > paragraphs) {
                // The rest becomes a free block of its own, behind a new control block.
                mcb_set(mcb_at(p + 1 + paragraphs), signature, OWNER_FREE, static_cast<uint16_t>(have - paragraphs - 1));
                mcb_set(m, MCB_MORE, OWNER_DOOR, paragraphs);
            } else {
                mcb_set(m, signature, OWNER_DOOR, paragraphs);
            }
            return mcb_at(p + 1);
        }
    } while (next_mcb(&p, &damaged));
    set_error(error, damaged ? DOS_ERROR_MCB_DESTROYED : DOS_ERROR_NO_MEMORY);
    return nullptr;
}

bool dos_free(void* block, uint16_t* error) {
    dos_setup();
    const uint8_t* b = static_cast<const uint8_t*>(block);
    if (!b || dos_memory_state.arena_paragraphs == 0) {
        set_error(error, DOS_ERROR_INVALID_BLOCK);
        return false;
    }
    uint32_t p = 0, prev = 0;
    bool has_prev = false, damaged = false;
    do {
        if (!chain_intact_at(p)) {
            damaged = true;
            break;
        }
        uint8_t* m = mcb_at(p);
        if (mcb_at(p + 1) == b) {
            if (mcb_owner(m) == OWNER_FREE) break;   // freed already
            mcb_set(m, mcb_signature(m), OWNER_FREE, mcb_size(m));
            absorb_following(p);
            if (has_prev && mcb_owner(mcb_at(prev)) == OWNER_FREE) absorb_following(prev);
            return true;
        }
        if (mcb_at(p + 1) > b) break;
        prev = p;
        has_prev = true;
    } while (next_mcb(&p, &damaged));
    set_error(error, damaged ? DOS_ERROR_MCB_DESTROYED : DOS_ERROR_INVALID_BLOCK);
    return false;
}

uint16_t dos_largest_block() {
    dos_setup();
    if (dos_memory_state.arena_paragraphs == 0) return 0;
    uint16_t largest = 0;
    uint32_t p = 0;
    bool damaged = false;
    do {
        if (!chain_intact_at(p)) break;
        const uint8_t* m = mcb_at(p);
        if (mcb_owner(m) == OWNER_FREE && mcb_size(m) > largest) largest = mcb_size(m);
    } while (next_mcb(&p, &damaged));
    return largest;
}

[[gnu::noinline]] void* heap_alloc(size_t bytes) {
    heap_setup();
    const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (bytes > dos_memory_state.heap_size) runtime_error(RUNTIME_HEAP_OVERFLOW, caller);
    const size_t want = heap_round(bytes);
    size_t prev = heap_none();
    for (size_t off = dos_memory_state.heap_free_head; off != heap_none(); prev = off, off = free_next(off)) {
        const size_t size = free_size(off);
        if (size < want) continue;
        if (size == want) {
            relink(prev, free_next(off));
        } else {
            // Take the low end; the rest stays free in place.
            free_set(off + want, free_next(off), size - want);
            relink(prev, off + want);
        }
        return dos_memory_state.heap + off;
    }
    runtime_error(RUNTIME_HEAP_OVERFLOW, caller);
}

[[gnu::noinline]] void heap_free(void* p, size_t bytes) {
    if (!p) return;
    heap_setup();
    const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    const uint8_t* b = static_cast<const uint8_t*>(p);
    const uint8_t* heap = dos_memory_state.heap;
    if (!heap || b < heap || b >= heap + dos_memory_state.heap_size || bytes > dos_memory_state.heap_size)
        runtime_error(RUNTIME_BAD_POINTER, caller);
    const size_t size = heap_round(bytes);
    const size_t off = static_cast<size_t>(b - heap);
    if (off % HEAP_UNIT != 0 || size > dos_memory_state.heap_size - off) runtime_error(RUNTIME_BAD_POINTER, caller);
    // The free list is kept in address order; find the free blocks around this one.
    size_t prev = heap_none(), next = dos_memory_state.heap_free_head;
    while (next != heap_none() && next < off) {
        prev = next;
        next = free_next(next);
    }
    // Overlapping a free block means a double free or a wrong size.
    if (prev != heap_none() && prev + free_size(prev) > off) runtime_error(RUNTIME_BAD_POINTER, caller);
    if (next != heap_none() && off + size > next) runtime_error(RUNTIME_BAD_POINTER, caller);
    size_t merged = size;
    size_t after = next;
    if (next != heap_none() && off + size == next) {
        merged += free_size(next);
        after = free_next(next);
    }
    if (prev != heap_none() && prev + free_size(prev) == off) {
        free_set(prev, after, free_size(prev) + merged);
    } else {
        free_set(off, after, merged);
        relink(prev, off);
    }
}

size_t heap_largest_block() {
    heap_setup();
    size_t largest = 0;
    for (size_t off = dos_memory_state.heap_free_head; off != heap_none(); off = free_next(off))
        if (free_size(off) > largest) largest = free_size(off);
    return largest;
}
