// Fuzz target for the telnet reader of socket lines: the client's bytes go
// through telnet_line_input as the telnet-fd line reads them, in pieces and
// with output room both chosen by the input, and the run stops (trap) the
// moment libtelnet starts decompression or parses a subnegotiation, or the
// reader writes past its room, reads past its input or stops with room left.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit/platform/telnet.h"

namespace {

constexpr int32_t ANSWER_ROOM = 4096;   // bytes of answers the fuzzed line's output holds
constexpr int32_t OUT_GUARD = 64;       // bytes past the room that must stay untouched
constexpr uint8_t GUARD_BYTE = 0xA5;

struct Answers {
    int32_t count;                     // bytes of answers held
    uint8_t bytes[ANSWER_ROOM];        // answers to the client; emptied when full, as a write would
};

bool take_answers(void* ctx, const uint8_t* data, int32_t n) {
    Answers* a = static_cast<Answers*>(ctx);
    if (n < 0 || n > ANSWER_ROOM) __builtin_trap();
    if (n > ANSWER_ROOM - a->count) a->count = 0;
    std::memcpy(a->bytes + a->count, data, static_cast<size_t>(n));
    a->count += n;
    return true;
}

void check(const TelnetLine& line) {
    if (line.compression_reported || line.libtelnet_subnegotiations != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses how the stream is cut and how much room each read
    // gets, so partial reads and a full output are fuzzed too.
    if (size == 0) return 0;
    const uint8_t shape = data[0];
    ++data;
    --size;
    const size_t piece = shape & 0x0F ? (shape & 0x0F) * (shape & 0x10 ? 64u : 1u) : size;
    const int32_t room = (shape >> 5) == 0 ? 4096 : (shape >> 5);   // 1 to 7 bytes, or a line's whole buffer

    static Answers answers;
    answers.count = 0;
    TelnetLine line{};
    if (!telnet_line_start(&line, take_answers, &answers)) return 0;
    static uint8_t out[4096 + OUT_GUARD];
    size_t at = 0;
    while (at < size) {
        const size_t left = size - at;
        const int32_t n = static_cast<int32_t>(left < piece || piece == 0 ? left : piece);
        std::memset(out, GUARD_BYTE, sizeof out);
        int32_t got = -1;
        const int32_t used = telnet_line_input(&line, data + at, n, out, room, &got);
        check(line);
        if (got < 0 || got > room || used < 0 || used > n) __builtin_trap();
        for (int32_t i = room; i < room + OUT_GUARD; ++i)
            if (out[i] != GUARD_BYTE) __builtin_trap();
        if (used < n && got != room) __builtin_trap();   // stopped early with room left: bytes would wait for nothing
        if (used == 0 && got == 0) __builtin_trap();     // no progress
        at += static_cast<size_t>(used);
    }
    // The door's own output goes through the same session.
    const int32_t sent = telnet_line_output(&line, data, static_cast<int32_t>(size < 512 ? size : 512), 1024);
    if (sent < 0) __builtin_trap();
    check(line);
    telnet_line_end(&line);
    return 0;
}
