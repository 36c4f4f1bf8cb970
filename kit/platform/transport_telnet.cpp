// Telnet on a line: the glue between the line's buffers and the telnet layer
// of telnet.cpp, for the kinds that carry telnet (telnet-fd, telnet-listen,
// telnet-connect).
#include <cstring>

#include "kit/platform/telnet.h"
#include "kit/platform/transport.h"
#include "kit/platform/transport_kinds.h"

namespace {

Transport* line_of(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return nullptr;
    return &transport_state.lines[com - 1];
}

}  // namespace

bool transport_telnet_start(Transport* t) { return telnet_line_start(t->com); }

int32_t transport_telnet_give(Transport* t, const uint8_t* buf, int32_t n) {
    return telnet_line_output(t->com, buf, n);
}

int32_t transport_telnet_read(Transport* t, int32_t room) {
    // Decoded data is never longer than the raw bytes, so it fits.
    uint8_t raw[TRANSPORT_BUFFER_SIZE];
    const int32_t n = t->ops->read(t, raw, room);
    if (n > 0) telnet_line_input(t->com, raw, n);
    // Answers to the client's negotiation leave with the next write.
    return n;
}

void transport_telnet_end(Transport* t) { telnet_line_end(t->com); }

void transport_accept_input(int com, const uint8_t* data, int32_t n) {
    Transport* t = line_of(com);
    if (t == nullptr || n <= 0) return;
    if (transport_append_compacted(t->in_buf, TRANSPORT_BUFFER_SIZE, t->in_start, t->in_count, data, n) > 0) {
        transport_line_moved(t);
    }
}

bool transport_queue_raw(int com, const uint8_t* data, int32_t n) {
    Transport* t = line_of(com);
    if (t == nullptr || n < 0 || n > TRANSPORT_BUFFER_SIZE - t->out_count) return false;
    std::memcpy(t->out_buf + t->out_count, data, static_cast<size_t>(n));
    t->out_count += n;
    transport_watch_output(t);
    return true;
}

int32_t transport_output_room(int com) {
    Transport* t = line_of(com);
    return t == nullptr ? 0 : TRANSPORT_BUFFER_SIZE - t->out_count;
}
