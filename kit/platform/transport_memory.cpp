// The in-memory far end of a line, as tests drive it: bytes both ways in
// buffers, carrier and CTS set by the test, DTR drops counted. Its operations
// record is direct, so the common layer hands it bytes at once.
#include <cstring>

#include "kit/platform/transport.h"
#include "kit/platform/transport_kinds.h"

namespace {

MemoryLine* memory_of(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return nullptr;
    return &transport_state.memory[com - 1];
}

bool memory_open(Transport*, const char*) { return true; }

int32_t memory_read(Transport* t, uint8_t* buf, int32_t max) {
    MemoryLine* m = memory_of(t->com);
    const int32_t n = m->to_door_count < max ? m->to_door_count : max;
    std::memcpy(buf, m->to_door + m->to_door_start, static_cast<size_t>(n));
    m->to_door_start += n;
    m->to_door_count -= n;
    if (m->to_door_count == 0) m->to_door_start = 0;
    return n;
}

int32_t memory_write(Transport* t, const uint8_t* buf, int32_t n) {
    MemoryLine* m = memory_of(t->com);
    if (m->stalled) return 0;
    const int32_t room = MEMORY_LINE_SIZE - m->sent_count;
    const int32_t take = n < room ? n : room;
    std::memcpy(m->sent + m->sent_count, buf, static_cast<size_t>(take));
    m->sent_count += take;
    return take;
}

bool memory_carrier(Transport* t) { return memory_of(t->com)->carrier; }

bool memory_cts(Transport* t) { return memory_of(t->com)->cts; }

// DTR low is counted; the far end drops its carrier as a modem does, unless
// the test set it to ignore DTR. The line itself never hangs up here.
bool memory_set_dtr(Transport* t, bool on) {
    MemoryLine* m = memory_of(t->com);
    if (on) return false;
    ++m->dtr_drops;
    if (m->hangup_on_dtr) m->carrier = false;
    return false;
}

// Nothing on the host to end, put back or close.
void memory_nothing(Transport*) {}

constexpr TransportOps MEMORY_OPS = {true, memory_open, memory_read, memory_write, memory_carrier,
                                     memory_set_dtr, memory_cts, memory_nothing, memory_nothing, memory_nothing};

}  // namespace

void memory_line_attach(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return;
    transport_close(com);
    MemoryLine* m = memory_of(com);
    m->carrier = true;
    m->cts = true;
    m->stalled = false;
    m->hangup_on_dtr = true;
    m->dtr_drops = 0;
    m->to_door_start = m->to_door_count = m->sent_count = 0;
    Transport* t = &transport_state.lines[com - 1];
    transport_begin_line(t, com, TransportKind::memory, &MEMORY_OPS);
    transport_finish_line(t);
}

int32_t memory_line_inject(int com, const void* data, int32_t n) {
    MemoryLine* m = memory_of(com);
    if (m == nullptr || n <= 0) return 0;
    return transport_append_compacted(m->to_door, MEMORY_LINE_SIZE, m->to_door_start, m->to_door_count,
                                      static_cast<const uint8_t*>(data), n);
}

int32_t memory_line_read_sent(int com, uint8_t* buf, int32_t max) {
    MemoryLine* m = memory_of(com);
    if (m == nullptr || max <= 0) return 0;
    const int32_t n = m->sent_count < max ? m->sent_count : max;
    std::memcpy(buf, m->sent, static_cast<size_t>(n));
    std::memmove(m->sent, m->sent + n, static_cast<size_t>(m->sent_count - n));
    m->sent_count -= n;
    return n;
}

void memory_line_set_carrier(int com, bool up) {
    if (MemoryLine* m = memory_of(com)) m->carrier = up;
}

void memory_line_set_cts(int com, bool high) {
    if (MemoryLine* m = memory_of(com)) m->cts = high;
}

void memory_line_stall(int com, bool stalled) {
    if (MemoryLine* m = memory_of(com)) m->stalled = stalled;
}

void memory_line_hangup_on_dtr(int com, bool hangs_up) {
    if (MemoryLine* m = memory_of(com)) m->hangup_on_dtr = hangs_up;
}

bool memory_line_dtr(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return false;
    return transport_state.lines[com - 1].dtr;
}

uint16_t memory_line_dtr_drops(int com) {
    MemoryLine* m = memory_of(com);
    return m == nullptr ? 0 : m->dtr_drops;
}
