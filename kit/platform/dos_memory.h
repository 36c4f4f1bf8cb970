// DOS conventional memory and the program's heap.
//
// DOS memory is an arena of 16-byte paragraphs kept as DOS keeps it: a chain
// of memory control blocks, each one paragraph in front of its block, taken
// first-fit and merged with free neighbours when freed. The arena stands for
// what DOS leaves free once it, the drivers and the door's own image are
// loaded: 640 KiB less DOS_PROGRAM_SHARE (128 KiB), so 512 KiB by default;
// KESDOSMEM=bytes sets another size (16 bytes to 1 MiB), so tests can make
// memory short. The chain's headers come out of the arena, as on DOS.
//
// The heap holds the program's small objects (heap strings). It has its own
// budget, 256 KiB by default (KESHEAP=bytes, 64 bytes to 1 GiB), in blocks of
// 8 bytes, first-fit; the caller gives the size back on free, as Pascal's
// FreeMem does. An exhausted heap is run-time error 203, a bad free 204.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t DOS_PARAGRAPH = 16;                               // bytes per paragraph
constexpr uint32_t DOS_PROGRAM_SHARE = 128 * 1024;                   // DOS, drivers and the door's image
constexpr uint32_t DOS_DEFAULT_ARENA = 640 * 1024 - DOS_PROGRAM_SHARE;  // bytes of DOS memory by default
constexpr size_t HEAP_DEFAULT_SIZE = 256 * 1024;                     // bytes of heap by default

constexpr uint16_t DOS_ERROR_MCB_DESTROYED = 7;    // the chain of control blocks is damaged
constexpr uint16_t DOS_ERROR_NO_MEMORY = 8;        // not enough memory
constexpr uint16_t DOS_ERROR_INVALID_BLOCK = 9;    // not a block DOS handed out

struct DosMemoryState {
    bool dos_ready;               // the arena is set up (first DOS memory call)
    uint8_t* arena;               // paragraph-aligned; starts with the first control block
    uint32_t arena_paragraphs;    // arena size in paragraphs, control blocks included
    bool heap_ready;              // the heap is set up (first heap call)
    uint8_t* heap;                // 8-byte aligned heap space
    size_t heap_size;             // bytes of heap, a multiple of 8
    size_t heap_free_head;        // offset of the lowest free heap block; heap_size when none
};

// The one instance; zeroed when the program loads.
extern DosMemoryState dos_memory_state;

// DOS memory (interrupt 21h).
// Allocates a block of the given number of paragraphs (48h); nullptr with
// *error 8 when no free block is big enough (7 when the chain is damaged).
void* dos_alloc(uint16_t paragraphs, uint16_t* error);
// Returns a block to DOS (49h); false with *error 9 when block is not one
// dos_alloc handed out and still holds (7 when the chain is damaged).
bool dos_free(void* block, uint16_t* error);
// The largest block dos_alloc could give now, in paragraphs (48h asked for FFFFh).
uint16_t dos_largest_block();

// The heap.
// A heap block of at least bytes bytes; run-time error 203 (heap overflow, at
// the caller's address) when no free block is big enough.
void* heap_alloc(size_t bytes);
// Returns a block of bytes bytes that heap_alloc gave; nullptr is ignored;
// run-time error 204 (bad pointer) when p is not such a block.
void heap_free(void* p, size_t bytes);
// The largest block heap_alloc could give now, in bytes.
size_t heap_largest_block();
