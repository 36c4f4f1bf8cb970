// The door's two kinds of dynamic memory: large work buffers taken straight
// from DOS memory (outside the heap, so the heap stays free for small objects;
// failing to get one ends the program at once), and heap strings, texts kept
// in a heap block of exactly their length plus one byte and replaced as a whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/heap_string.h"
#include "kit/util/short_string.h"

constexpr uint16_t DOS_GETMEM_MAX = 65520;    // the largest buffer a caller asks for
constexpr uint16_t SAVESTR_HEAP_MARGIN = 100; // savestr warns when the heap's largest block is below length + this
constexpr int APPEND_SAVESTR_PIECE = 128;     // append_savestr adds at most this many characters

// ---- DOS memory ----
// Takes (size + 15) div 16 paragraphs of DOS memory into *block and zeroes
// size bytes of it. When DOS cannot give them, writes "dos_getmem: Can't
// allocate N bytes." and "Largest available block is M bytes." to the local
// screen and ends the program with exit code 99 (no error file, no notice).
void dos_getmem(uint8_t** block, uint16_t size);
// Returns *block to DOS when it is not null (errors ignored) and sets it to null.
void free_dos_block(uint8_t** block);
// The largest block of DOS memory that can be had now, in bytes: size buffers
// with it and dos_getmem cannot fail.
uint32_t largest_dos_block();

// ---- heap strings ----
// Replaces the string's text with text (cut to 255 characters). Writes "out of
// heap, savestr: [text]" to the diagnostic output when the heap's largest free
// block is below the length + 100 bytes, and still stores it; a heap that
// cannot give the block ends the door through the run-time error exit (heap overflow).
void savestr(HeapString* s, std::string_view text);
// The string's text followed by the first 128 characters of text, cut to 255, stored with savestr.
void append_savestr(HeapString* s, std::string_view text);
// Releases the string's block; the string reads empty afterwards.
void free_heap_string(HeapString* s);
// The string's text as a ShortString (empty when never set).
ShortString<255> heap_text(const HeapString& s);
