// The attach socket's frames and the never-blocking link both of its ends keep.
#include "kit/platform/attach_protocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/platform/program_context.h"

namespace {

// A kind byte that is not listed here makes attach_parse_frame report a broken stream, so a new
// AttachKind must be added to this switch before either end sends it.
bool known_kind(uint8_t kind) {
    switch (static_cast<AttachKind>(kind)) {
        case AttachKind::hello:
        case AttachKind::keys:
        case AttachKind::detach:
        case AttachKind::welcome:
        case AttachKind::refused:
        case AttachKind::rows:
        case AttachKind::cursor:
        case AttachKind::bell:
        case AttachKind::info:
        case AttachKind::goodbye: return true;
    }
    return false;
}

// Takes AttachWant::info as the highest value: a want numbered above it would be refused in both
// hello and welcome frames until this bound moves.
bool known_want(uint8_t want) { return want <= static_cast<uint8_t>(AttachWant::info); }

// Low byte first, by shifts, so the frame is the same whatever the host's byte order: 0x01020304
// goes out as 04 03 02 01, and get_u32 puts it together again the same way.
void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

// Appends a text of at most 255 bytes with its length in front; false when out is full.
bool put_short_text(uint8_t* out, size_t room, size_t* used, std::string_view text) {
    // The length in front is a single byte, so a longer text is cut to its first 255 bytes; that
    // does not count as a failure.
    const size_t n = text.size() > 255 ? 255 : text.size();
    // Tested before anything is written, so on false both out and *used are as they were.
    if (*used + 1 + n > room) return false;
    out[(*used)++] = static_cast<uint8_t>(n);
    if (n > 0) std::memcpy(out + *used, text.data(), n);   // an empty view may hold no pointer
    *used += n;
    return true;
}

// Takes a text with its length in front from the payload; false when it runs past the end.
bool get_short_text(const AttachFrame& frame, size_t* at, std::string_view* text) {
    // Even an empty text has its length byte, so standing at the payload's end is already an
    // error.
    if (*at >= frame.length) return false;
    const size_t n = frame.payload[(*at)++];
    // *at has moved past the length byte by now, so after a false it is no longer a usable
    // position. On success the view points into the payload and copies nothing.
    if (*at + n > frame.length) return false;
    *text = std::string_view(reinterpret_cast<const char*>(frame.payload + *at), n);
    *at += n;
    return true;
}

std::string_view cut_text(std::string_view text) {
    return text.size() > ATTACH_MAX_TEXT ? text.substr(0, ATTACH_MAX_TEXT) : text;
}

}  // namespace

bool attach_directory(char* out, size_t room) {
    const char* set = program_env("KESATTACH");
    int n = 0;
    // KESATTACH set to an empty string counts as not set. The default name carries the effective
    // user id, which gives each user a directory of their own.
    if (set != nullptr && *set != '\0')
        n = std::snprintf(out, room, "%s", set);
    else
        n = std::snprintf(out, room, "/tmp/quinpick-attach-%u", static_cast<unsigned>(geteuid()));
    // Room for "/node-NNNNN.sock" after it, so every door of the directory has a path.
    constexpr int NAME_ROOM = 24;
    // snprintf returns the length it wanted to write, so n >= room means the path was cut, and a
    // cut path is refused. The longest name, "/pid-2147483647.sock", is 20 characters and fits in
    // NAME_ROOM with its closing zero.
    return n > 0 && static_cast<size_t>(n) < room && n + NAME_ROOM < static_cast<int>(ATTACH_PATH_MAX);
}

bool attach_socket_path(char* out, size_t room, std::string_view node, int pid) {
    char directory[ATTACH_PATH_MAX];
    if (!attach_directory(directory, sizeof directory)) return false;
    // The node becomes part of a file name; with digits alone it can't bring in a slash and lead
    // out of the directory.
    for (char c : node)
        if (c < '0' || c > '9') return false;
    int n = 0;
    if (!node.empty())
        n = std::snprintf(out, room, "%s/node-%.*s.sock", directory, static_cast<int>(node.size()), node.data());
    else
        n = std::snprintf(out, room, "%s/pid-%d.sock", directory, pid);
    // ATTACH_PATH_MAX holds even when the caller's buffer is larger. A path that doesn't fit is
    // refused, since a cut one would name another socket.
    return n > 0 && static_cast<size_t>(n) < room && static_cast<size_t>(n) < ATTACH_PATH_MAX;
}

// Judges the bytes at data without consuming them. *frame and *used are set only when the result
// is AttachParse::frame, and the payload then points into data, so it is good only while those
// bytes stay where they are.
AttachParse attach_parse_frame(const uint8_t* data, size_t size, AttachFrame* frame, size_t* used) {
    // Each header byte is judged as soon as it is there, so garbage is refused before a
    // whole header of it arrives.
    if (size >= 1 && !known_kind(data[0])) return AttachParse::broken;
    // The second header byte is zero in what both frame writers here produce; anything else means
    // the stream is not at a frame's start.
    if (size >= 2 && data[1] != 0) return AttachParse::broken;
    if (size < ATTACH_HEADER_SIZE) return AttachParse::need_more;
    // Length is 16 bits, low byte first: 0x02 then 0x01 gives 2 + 256 = 258.
    const size_t length = static_cast<size_t>(data[2]) | static_cast<size_t>(data[3]) << 8;
    // Must come before the need_more test below, or an oversized length would keep the reader
    // waiting for a payload it would refuse anyway.
    if (length > ATTACH_MAX_PAYLOAD) return AttachParse::broken;
    if (size < ATTACH_HEADER_SIZE + length) return AttachParse::need_more;
    frame->kind = static_cast<AttachKind>(data[0]);
    frame->length = static_cast<uint16_t>(length);
    frame->payload = data + ATTACH_HEADER_SIZE;
    *used = ATTACH_HEADER_SIZE + length;
    return AttachParse::frame;
}

size_t attach_encode_frame(uint8_t* out, size_t room, AttachKind kind, const uint8_t* payload, size_t length) {
    // Nothing is written on failure. A frame without payload still has its header, so a return of
    // 0 can only mean failure.
    if (length > ATTACH_MAX_PAYLOAD || ATTACH_HEADER_SIZE + length > room) return 0;
    out[0] = static_cast<uint8_t>(kind);
    out[1] = 0;
    out[2] = static_cast<uint8_t>(length);
    out[3] = static_cast<uint8_t>(length >> 8);
    if (length > 0) std::memcpy(out + ATTACH_HEADER_SIZE, payload, length);
    return ATTACH_HEADER_SIZE + length;
}

// The version is handed back unjudged, so that the caller can decide on a mismatch; only the shape
// of the frame and the want are checked here.
bool attach_read_hello(const AttachFrame& frame, uint8_t* version, AttachWant* want) {
    if (frame.kind != AttachKind::hello || frame.length != 2 || !known_want(frame.payload[1])) return false;
    *version = frame.payload[0];
    *want = static_cast<AttachWant>(frame.payload[1]);
    return true;
}

bool attach_read_keys(const AttachFrame& frame, uint16_t* keys, size_t max, size_t* count) {
    if (frame.kind != AttachKind::keys || frame.length == 0 || frame.length % 2 != 0 ||
        frame.length / 2 > ATTACH_MAX_KEYS)
        return false;
    size_t n = frame.length / 2;
    // Keys beyond max are left out and the result is still true, so a caller that must lose none
    // passes room for ATTACH_MAX_KEYS.
    if (n > max) n = max;
    // Each key is two bytes, low byte first: 0x0D 0x1C becomes 0x1C0D.
    for (size_t i = 0; i < n; ++i)
        keys[i] = static_cast<uint16_t>(frame.payload[2 * i] | frame.payload[2 * i + 1] << 8);
    *count = n;
    return true;
}

bool attach_read_welcome(const AttachFrame& frame, uint8_t* version, uint8_t* rows, AttachWant* role,
                         std::string_view* description) {
    // Three fixed bytes (version, rows, role) and then the description up to the frame's end,
    // without a length of its own; exactly three bytes means an empty description.
    if (frame.kind != AttachKind::welcome || frame.length < 3 || frame.length > 3 + ATTACH_MAX_TEXT) return false;
    const uint8_t screen_rows = frame.payload[1];
    if (screen_rows == 0 || screen_rows > VIDEO_MAX_ROWS || !known_want(frame.payload[2])) return false;
    *version = frame.payload[0];
    *rows = screen_rows;
    *role = static_cast<AttachWant>(frame.payload[2]);
    *description = std::string_view(reinterpret_cast<const char*>(frame.payload + 3), frame.length - 3u);
    return true;
}

bool attach_read_rows(const AttachFrame& frame, uint8_t* first, uint8_t* count, const uint8_t** cells) {
    if (frame.kind != AttachKind::rows || frame.length < 2) return false;
    const uint8_t from = frame.payload[0];
    const uint8_t n = frame.payload[1];
    // The sum is worked out as int, so 250 + 10 is 260 and is refused instead of wrapping to 4.
    // The exact length test lets the caller read count whole rows from cells without a check of
    // its own.
    if (n == 0 || from + n > VIDEO_MAX_ROWS || frame.length != 2 + n * ATTACH_ROW_BYTES) return false;
    *first = from;
    *count = n;
    *cells = frame.payload + 2;
    return true;
}

// The position is passed on as sent, with no comparison against the screen's size; a caller that
// uses it as an index checks it first.
bool attach_read_cursor(const AttachFrame& frame, uint8_t* col, uint8_t* row) {
    if (frame.kind != AttachKind::cursor || frame.length != 2) return false;
    *col = frame.payload[0];
    *row = frame.payload[1];
    return true;
}

bool attach_read_bell(const AttachFrame& frame, uint8_t* count) {
    // A count of zero is refused, which is why attach_link_queue_bell sends no frame for it.
    if (frame.kind != AttachKind::bell || frame.length != 1 || frame.payload[0] == 0) return false;
    *count = frame.payload[0];
    return true;
}

bool attach_read_text(const AttachFrame& frame, std::string_view* text) {
    if (frame.kind != AttachKind::refused && frame.kind != AttachKind::goodbye) return false;
    if (frame.length == 0 || frame.length > ATTACH_MAX_TEXT) return false;
    *text = std::string_view(reinterpret_cast<const char*>(frame.payload), frame.length);
    return true;
}

// Fixed part: pid in bytes 0 to 3, idle seconds in 4 to 7, the attached flag in 8. The texts in
// *info are views into the frame and last no longer than its buffer.
bool attach_read_info(const AttachFrame& frame, AttachInfo* info) {
    if (frame.kind != AttachKind::info || frame.length < 9) return false;
    // Filled in a local first, so *info stays untouched when a later part turns out bad.
    AttachInfo got{};
    got.pid = get_u32(frame.payload);
    got.idle_seconds = get_u32(frame.payload + 4);
    if (frame.payload[8] > 1) return false;
    got.attached = frame.payload[8] == 1;
    size_t at = 9;
    // The order node, caller, status must match attach_link_queue_info. Bytes left over after the
    // third text make the frame bad too.
    if (!get_short_text(frame, &at, &got.node) || !get_short_text(frame, &at, &got.caller) ||
        !get_short_text(frame, &at, &got.status) || at != frame.length)
        return false;
    *info = got;
    return true;
}

// Starts with empty buffers and does not close a descriptor the link held before;
// attach_link_close comes first when a link is reused.
void attach_link_open(AttachLink& link, int fd) {
    link.fd = fd;
    link.in_used = link.in_taken = link.out_used = 0;
    const int flags = fcntl(fd, F_GETFL);
    // Flush and receive loop until the socket reports EAGAIN, so without O_NONBLOCK they would
    // hang in send or recv.
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Can be called again, as fd is -1 after the first time. Frames still queued are dropped, so a
// last message has to be flushed before this.
void attach_link_close(AttachLink& link) {
    if (link.fd >= 0) close(link.fd);
    link.fd = -1;
    link.in_used = link.in_taken = link.out_used = 0;
}

size_t attach_link_room(const AttachLink& link) { return sizeof link.out - link.out_used; }

// Queues the whole frame or nothing: a failed encode returns 0 and leaves out_used alone. The
// bytes leave only with attach_link_flush.
bool attach_link_queue(AttachLink& link, AttachKind kind, const uint8_t* payload, size_t length) {
    if (link.fd < 0) return false;
    const size_t n = attach_encode_frame(link.out + link.out_used, attach_link_room(link), kind, payload, length);
    link.out_used += n;
    return n > 0;
}

bool attach_link_queue_hello(AttachLink& link, AttachWant want) {
    const uint8_t payload[2] = {ATTACH_PROTOCOL_VERSION, static_cast<uint8_t>(want)};
    return attach_link_queue(link, AttachKind::hello, payload, sizeof payload);
}

bool attach_link_queue_keys(AttachLink& link, const uint16_t* keys, size_t count) {
    uint8_t payload[ATTACH_MAX_KEYS * 2];
    // More keys than one frame holds are split: ATTACH_MAX_KEYS + 1 keys make a full frame and one
    // with a single key. No keys make no frame, as attach_read_keys refuses an empty one.
    while (count > 0) {
        const size_t n = count > ATTACH_MAX_KEYS ? ATTACH_MAX_KEYS : count;
        for (size_t i = 0; i < n; ++i) {
            payload[2 * i] = static_cast<uint8_t>(keys[i]);
            payload[2 * i + 1] = static_cast<uint8_t>(keys[i] >> 8);
        }
        // Frames queued in earlier rounds stay queued, so false can mean that the first part of
        // the keys will still be sent.
        if (!attach_link_queue(link, AttachKind::keys, payload, 2 * n)) return false;
        keys += n;
        count -= n;
    }
    return true;
}

bool attach_link_queue_welcome(AttachLink& link, uint8_t rows, AttachWant role, std::string_view description) {
    uint8_t payload[3 + ATTACH_MAX_TEXT];
    payload[0] = ATTACH_PROTOCOL_VERSION;
    payload[1] = rows;
    payload[2] = static_cast<uint8_t>(role);
    const std::string_view text = cut_text(description);
    if (!text.empty()) std::memcpy(payload + 3, text.data(), text.size());
    return attach_link_queue(link, AttachKind::welcome, payload, 3 + text.size());
}

// cells points at the first row to send, not at the top of the screen; first only tells the other
// end where the rows belong.
bool attach_link_queue_rows(AttachLink& link, uint8_t first, uint8_t count, const VideoCell* cells) {
    if (count == 0 || first + count > VIDEO_MAX_ROWS) return false;
    const size_t length = 2 + count * ATTACH_ROW_BYTES;
    if (link.fd < 0 || ATTACH_HEADER_SIZE + length > attach_link_room(link)) return false;
    // Written in place: a whole screen is too big to build on the stack first.
    uint8_t* out = link.out + link.out_used;
    // The same header as attach_encode_frame writes, spelled out again here: a change to the
    // header has to be made in both.
    out[0] = static_cast<uint8_t>(AttachKind::rows);
    out[1] = 0;
    out[2] = static_cast<uint8_t>(length);
    out[3] = static_cast<uint8_t>(length >> 8);
    out[4] = first;
    out[5] = count;
    uint8_t* at = out + ATTACH_HEADER_SIZE + 2;
    // Two bytes a cell, character then attribute, so ATTACH_ROW_BYTES must be twice VIDEO_COLUMNS
    // for the length in the header to match what is written.
    for (size_t i = 0; i < static_cast<size_t>(count) * VIDEO_COLUMNS; ++i) {
        *at++ = cells[i].ch;
        *at++ = cells[i].attr;
    }
    // Counted only once the frame is complete, so the queue holds whole frames.
    link.out_used += ATTACH_HEADER_SIZE + length;
    return true;
}

bool attach_link_queue_cursor(AttachLink& link, uint8_t col, uint8_t row) {
    const uint8_t payload[2] = {col, row};
    return attach_link_queue(link, AttachKind::cursor, payload, sizeof payload);
}

bool attach_link_queue_bell(AttachLink& link, uint8_t count) {
    if (count == 0) return true;
    return attach_link_queue(link, AttachKind::bell, &count, 1);
}

bool attach_link_queue_text(AttachLink& link, AttachKind kind, std::string_view text) {
    if (kind != AttachKind::refused && kind != AttachKind::goodbye) return false;
    // An empty text goes out as "-", because attach_read_text refuses a frame without text.
    const std::string_view cut = cut_text(text.empty() ? std::string_view("-") : text);
    return attach_link_queue(link, kind, reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
}

bool attach_link_queue_info(AttachLink& link, const AttachInfo& info) {
    // Worst case: 9 fixed bytes and three texts of 1 + 255 bytes, 777 in all. That is why the
    // results of put_short_text need no check below.
    uint8_t payload[9 + 3 * 256];
    put_u32(payload, info.pid);
    put_u32(payload + 4, info.idle_seconds);
    payload[8] = info.attached ? 1 : 0;
    size_t used = 9;
    put_short_text(payload, sizeof payload, &used, info.node);
    put_short_text(payload, sizeof payload, &used, info.caller);
    put_short_text(payload, sizeof payload, &used, info.status);
    return attach_link_queue(link, AttachKind::info, payload, used);
}

// Sends what the socket takes now and keeps the rest in order: with 100 bytes queued and 60 taken,
// the last 40 move to the front for the next call. The result is ok in that case too;
// attach_link_pending tells whether something is left.
AttachIo attach_link_flush(AttachLink& link) {
    if (link.fd < 0) return AttachIo::closed;
    size_t sent = 0;
    while (sent < link.out_used) {
        // Without MSG_NOSIGNAL, writing to an end that has closed would raise SIGPIPE, which by
        // default ends the process; with it the send fails and the link is reported closed.
        const ssize_t n = send(link.fd, link.out + sent, link.out_used - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return AttachIo::closed;
    }
    // memmove, not memcpy, since the rest may overlap its new place.
    std::memmove(link.out, link.out + sent, link.out_used - sent);
    link.out_used -= sent;
    return AttachIo::ok;
}

bool attach_link_pending(const AttachLink& link) { return link.out_used > 0; }

// Shifts the buffer, so payloads and text views taken from earlier frames of this link are no
// longer valid after the call.
AttachIo attach_link_receive(AttachLink& link) {
    if (link.fd < 0) return AttachIo::closed;
    // Frames already handed out make room first.
    std::memmove(link.in, link.in + link.in_taken, link.in_used - link.in_taken);
    link.in_used -= link.in_taken;
    link.in_taken = 0;
    // One buffer's worth a call at most: a flood from the other end waits in its socket.
    while (link.in_used < sizeof link.in) {
        // A return of 0 means the other end has closed. Bytes read before that in the same call
        // stay counted in in_used, so their frames can still be taken after a closed result.
        const ssize_t n = recv(link.fd, link.in + link.in_used, sizeof link.in - link.in_used, 0);
        if (n > 0) {
            link.in_used += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return AttachIo::closed;
    }
    return AttachIo::ok;
}

// Steps past a frame only when it is whole; on need_more or broken in_taken stays put, and the
// next call looks at the same bytes again.
AttachParse attach_link_next(AttachLink& link, AttachFrame* frame) {
    size_t used = 0;
    const AttachParse result =
        attach_parse_frame(link.in + link.in_taken, link.in_used - link.in_taken, frame, &used);
    if (result == AttachParse::frame) link.in_taken += used;
    return result;
}

// Shows the next frame without taking it, so a caller with no room for its contents can leave it
// and get the same frame later from attach_link_next.
AttachParse attach_link_peek(const AttachLink& link, AttachFrame* frame) {
    size_t used = 0;
    return attach_parse_frame(link.in + link.in_taken, link.in_used - link.in_taken, frame, &used);
}
