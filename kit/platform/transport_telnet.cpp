// Telnet on a line: the glue between the line's buffers and the telnet layer
// of telnet.cpp, for the kinds that carry telnet (telnet-fd, telnet-listen,
// telnet-connect).
//
// The input side does not count on decoded data being shorter than the raw
// bytes: the reader is handed the room the line's input has and stops when
// it is full, and what it has not read yet waits in the line's held buffer
// until the device takes bytes. So a read of a whole buffer never loses a
// byte, whatever the decoding makes of it.
#include <cstring>

#include "kit/platform/telnet.h"
#include "kit/platform/transport.h"
#include "kit/platform/transport_kinds.h"

TransportTelnetState transport_telnet_state;

namespace {

TelnetOnLine* telnet_of(const Transport* t) { return &transport_telnet_state.lines[t->com - 1]; }

// The wire of a line's telnet: bytes for the client join the line's output
// buffer whole, or not at all when they do not fit.
bool queue_raw(void* ctx, const uint8_t* data, int32_t n) {
    Transport* t = static_cast<Transport*>(ctx);
    if (n < 0 || n > TRANSPORT_BUFFER_SIZE - t->out_count) return false;
    std::memcpy(t->out_buf + t->out_count, data, static_cast<size_t>(n));
    t->out_count += n;
    transport_watch_output(t);
    return true;
}

// Decodes n raw bytes into the free room of the line's input (bytes not yet
// taken move to the front first); returns how many raw bytes were read.
int32_t decode_into_input(Transport* t, TelnetOnLine* l, const uint8_t* raw, int32_t n) {
    if (t->in_start > 0) {
        std::memmove(t->in_buf, t->in_buf + t->in_start, static_cast<size_t>(t->in_count));
        t->in_start = 0;
    }
    int32_t decoded = 0;
    const int32_t used = telnet_line_input(&l->telnet, raw, n, t->in_buf + t->in_count,
                                           TRANSPORT_BUFFER_SIZE - t->in_count, &decoded);
    if (decoded > 0) {
        t->in_count += decoded;
        transport_line_moved(t);
    }
    return used;
}

void decode_held(Transport* t, TelnetOnLine* l) {
    if (l->held_count == 0) return;
    const int32_t used = decode_into_input(t, l, l->held + l->held_start, l->held_count);
    l->held_start += used;
    l->held_count -= used;
    if (l->held_count == 0) l->held_start = 0;
}

}  // namespace

bool transport_telnet_start(Transport* t) {
    TelnetOnLine* l = telnet_of(t);
    l->held_start = l->held_count = 0;
    return telnet_line_start(&l->telnet, queue_raw, t);
}

int32_t transport_telnet_give(Transport* t, const uint8_t* buf, int32_t n) {
    return telnet_line_output(&telnet_of(t)->telnet, buf, n, TRANSPORT_BUFFER_SIZE - t->out_count);
}

int32_t transport_telnet_read(Transport* t) {
    TelnetOnLine* l = telnet_of(t);
    decode_held(t, l);
    // Bytes still held mean the input is full: the host keeps the rest for now.
    if (l->held_count > 0 || t->in_count >= TRANSPORT_BUFFER_SIZE) return 0;
    uint8_t raw[TRANSPORT_BUFFER_SIZE];
    const int32_t n = t->ops->read(t, raw, TRANSPORT_BUFFER_SIZE);
    if (n <= 0) return n;
    const int32_t used = decode_into_input(t, l, raw, n);
    if (used < n) {
        std::memcpy(l->held, raw + used, static_cast<size_t>(n - used));
        l->held_start = 0;
        l->held_count = n - used;
    }
    // Answers to the client's negotiation leave with the next write.
    return n;
}

void transport_telnet_refill(Transport* t) { decode_held(t, telnet_of(t)); }

void transport_telnet_end(Transport* t) {
    TelnetOnLine* l = telnet_of(t);
    telnet_line_end(&l->telnet);
    l->held_start = l->held_count = 0;
}
