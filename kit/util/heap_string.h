// The heap string type: a text held in a heap block of exactly its length
// plus one byte, replaced as a whole. The operations that set it (savestr and
// friends) live with the memory services.
#pragma once

#include <cstdint>
#include <string_view>

struct HeapString {
    uint8_t* block;   // length byte followed by the characters; null while never set
};

// The text of a heap string; empty when it was never set.
inline std::string_view heap_view(const HeapString& s) {
    return s.block ? std::string_view(reinterpret_cast<const char*>(s.block + 1), s.block[0]) : std::string_view();
}
