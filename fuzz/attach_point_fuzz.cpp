// Fuzz target: the door's side of the attach socket, fed by a hostile peer. The bytes go
// through a socket pair into the door's connection handling (the hello, the sysop's keys,
// a detach), in pieces, while the door's screen changes and the door takes keys at its own
// pace; the peer may never read what the door sends. The door's keyboard buffer must get
// exactly the keys of the whole valid keys frames the stream holds, in order (worked out
// here from the stream itself), none from anything after a frame that breaks the link; its
// attach state must stay consistent; and what it sends must be well-formed door frames.
//
// Input: byte 0 bits 0-1 put a hello in front of the bytes (0 none, 1 keys, 2 watch, 3
// info), bit 2 makes the peer never read; byte 1 sets the piece size (1 to 256 bytes);
// byte 2 how many keys the door takes between pieces (0 to 7); then the bytes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "kit/platform/attach_point.h"
#include "kit/platform/attach_protocol.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/pc_video.h"

namespace {

constexpr size_t MAX_STREAM = 1 << 16;
constexpr size_t MAX_KEYS = MAX_STREAM / 2;

struct FuzzAttach {
    uint8_t stream[MAX_STREAM + 2];   // what the peer sends, hello included
    size_t stream_size;
    uint16_t expected[MAX_KEYS];      // the keys the door must take from it, in order
    size_t expected_count;
    uint16_t got[MAX_KEYS + KEYBOARD_BUFFER_SIZE];   // the keys the door took
    size_t got_count;
    AttachLink peer;                  // the peer's end, reading what the door sends
    bool welcomed;                    // a welcome came
};

FuzzAttach fa;

// The keys the door must put into the keyboard buffer: those of the keys frames after a
// hello that makes the peer the sysop with the keyboard, up to the first frame that ends or
// breaks the link.
void work_out_expected_keys() {
    fa.expected_count = 0;
    size_t at = 0;
    bool sysop = false;
    AttachWant role = AttachWant::info;
    for (;;) {
        AttachFrame frame;
        size_t used = 0;
        if (attach_parse_frame(fa.stream + at, fa.stream_size - at, &frame, &used) != AttachParse::frame) return;
        at += used;
        if (!sysop) {
            uint8_t version = 0;
            if (!attach_read_hello(frame, &version, &role) || version != ATTACH_PROTOCOL_VERSION ||
                role == AttachWant::info)
                return;
            sysop = true;
            continue;
        }
        uint16_t keys[ATTACH_MAX_KEYS];
        size_t count = 0;
        if (!attach_read_keys(frame, keys, ATTACH_MAX_KEYS, &count)) return;
        if (role != AttachWant::keys) continue;
        for (size_t i = 0; i < count; ++i) fa.expected[fa.expected_count++] = keys[i];
    }
}

void check_state(const char* when) {
    const AttachPointState& ap = attach_point;
    if (keyboard.count > KEYBOARD_BUFFER_SIZE) fuzz_finding("%s: %u keys in the keyboard buffer", when, keyboard.count);
    if (ap.sysop < -1 || ap.sysop >= ATTACH_CONNECTIONS) fuzz_finding("%s: sysop index %d", when, ap.sysop);
    int sysops = 0;
    for (const AttachConnection& c : ap.connections) {
        if (c.state == AttachSlot::sysop) ++sysops;
        if (c.link.in_taken > c.link.in_used || c.link.in_used > sizeof c.link.in || c.link.out_used > sizeof c.link.out)
            fuzz_finding("%s: a link's buffers out of bounds", when);
    }
    if (sysops != (ap.sysop >= 0 ? 1 : 0)) fuzz_finding("%s: %d sysop connections, index %d", when, sysops, ap.sysop);
    if (ap.sysop >= 0 && ap.connections[ap.sysop].state != AttachSlot::sysop)
        fuzz_finding("%s: the sysop's slot is not the sysop's", when);
    if (ap.keys_held && ap.sysop < 0) fuzz_finding("%s: keys held with nobody attached", when);
}

// The door takes up to n keys, as its key wait would.
void take_keys(int n) {
    for (int i = 0; i < n && bios_key_waiting(); ++i) {
        if (fa.got_count >= sizeof fa.got / sizeof fa.got[0]) fuzz_finding("more keys than the stream held");
        fa.got[fa.got_count++] = bios_read_key();
    }
}

// Reads what the door sent; every frame must be one of the door's, well-formed.
void read_door_frames() {
    if (fa.peer.fd < 0) return;
    attach_link_receive(fa.peer);
    for (;;) {
        AttachFrame frame;
        const AttachParse parsed = attach_link_next(fa.peer, &frame);
        if (parsed == AttachParse::need_more) return;
        if (parsed == AttachParse::broken) fuzz_finding("the door sent a broken frame");
        uint8_t a = 0, b = 0;
        const uint8_t* cells = nullptr;
        AttachWant role;
        std::string_view text;
        AttachInfo info;
        bool fine = false;
        switch (frame.kind) {
        case AttachKind::welcome: fine = !fa.welcomed && attach_read_welcome(frame, &a, &b, &role, &text); fa.welcomed = true; break;
        case AttachKind::rows: fine = fa.welcomed && attach_read_rows(frame, &a, &b, &cells) && a + b <= video.rows; break;
        case AttachKind::cursor: fine = fa.welcomed && attach_read_cursor(frame, &a, &b); break;
        case AttachKind::bell: fine = fa.welcomed && attach_read_bell(frame, &a); break;
        case AttachKind::refused:
        case AttachKind::goodbye: fine = attach_read_text(frame, &text); break;
        case AttachKind::info: fine = attach_read_info(frame, &info); break;
        default: break;
        }
        if (!fine) fuzz_finding("the door sent a frame of kind %02X that does not read back", static_cast<unsigned>(frame.kind));
    }
}

void turn(bool peer_reads) {
    platform_idle(0);
    check_state("after an idle call");
    if (peer_reads) read_door_frames();
}

void body(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const int hello = data[0] & 3;
    const bool peer_reads = !(data[0] & 4);
    const size_t piece = static_cast<size_t>(data[1]) + 1;
    const int keys_per_turn = data[2] & 7;
    data += 3;
    size -= 3;
    if (size > MAX_STREAM) size = MAX_STREAM;
    fa.stream_size = 0;
    if (hello != 0) {
        const uint8_t wants[] = {0, static_cast<uint8_t>(AttachWant::keys), static_cast<uint8_t>(AttachWant::watch),
                                 static_cast<uint8_t>(AttachWant::info)};
        const uint8_t frame[] = {static_cast<uint8_t>(AttachKind::hello), 0, 2, 0, ATTACH_PROTOCOL_VERSION, wants[hello]};
        std::memcpy(fa.stream, frame, sizeof frame);
        fa.stream_size = sizeof frame;
    }
    std::memcpy(fa.stream + fa.stream_size, data, size);
    fa.stream_size += size;
    work_out_expected_keys();
    fa.got_count = 0;
    fa.welcomed = false;

    video_init();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz_finding("no socket pair");
    attach_point_take(fds[0]);
    attach_link_open(fa.peer, fds[1]);

    size_t at = 0;
    int stuck = 0;
    for (uint32_t k = 0; at < fa.stream_size; ++k) {
        const size_t n = fa.stream_size - at < piece ? fa.stream_size - at : piece;
        const ssize_t sent = send(fa.peer.fd, fa.stream + at, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            at += static_cast<size_t>(sent);
            stuck = 0;
        } else if (++stuck > 64) {
            // The door reads no more (it has closed the link, or it holds keys the door does
            // not take): the rest cannot matter to it.
            break;
        }
        // The door writes its screen meanwhile.
        video_put(static_cast<uint8_t>(k % VIDEO_COLUMNS), static_cast<uint8_t>(k % video.rows), fa.stream[k % fa.stream_size],
                  0x07);
        attach_point_flush_screen();
        turn(peer_reads);
        take_keys(stuck > 8 ? KEYBOARD_BUFFER_SIZE : keys_per_turn);
    }
    // The peer is done sending: every key of its whole frames comes once the door takes them.
    shutdown(fa.peer.fd, SHUT_WR);
    for (int i = 0; i < 4 * (static_cast<int>(fa.expected_count) / KEYBOARD_BUFFER_SIZE + 2); ++i) {
        turn(peer_reads);
        take_keys(KEYBOARD_BUFFER_SIZE);
    }
    // Whether the door read it all or closed the link on the way, the keys are exactly those
    // of the whole valid frames before the end.
    if (fa.got_count != fa.expected_count || std::memcmp(fa.got, fa.expected, fa.got_count * 2) != 0)
        fuzz_finding("the door took %zu keys where the stream's whole frames held %zu", fa.got_count, fa.expected_count);
    if (attach_point_attached()) fuzz_finding("the sysop is still attached after its end closed");
    attach_point_close();
    attach_link_close(fa.peer);
    check_state("after the close");
}

const FuzzRules rules = {false, nullptr, false, nullptr};

std::string seed(uint8_t flags, uint8_t piece, uint8_t keys, const std::string& bytes) {
    std::string s;
    s += static_cast<char>(flags);
    s += static_cast<char>(piece);
    s += static_cast<char>(keys);
    return s + bytes;
}

std::string keys_frame(std::initializer_list<uint16_t> keys) {
    std::string f = {static_cast<char>(AttachKind::keys), 0, static_cast<char>(keys.size() * 2), 0};
    for (uint16_t k : keys) {
        f += static_cast<char>(k & 0xFF);
        f += static_cast<char>(k >> 8);
    }
    return f;
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    const std::string detach = {static_cast<char>(AttachKind::detach), 0, 0, 0};
    std::string many;
    for (int i = 0; i < 40; ++i) many += keys_frame({0x1E61, 0x3062, 0x2E63, 0x4400});
    fuzz_add_seed(seeds, "keys_then_detach", seed(1, 255, 7, keys_frame({0x4400, 0x4800, 0x3C00}) + detach));
    fuzz_add_seed(seeds, "keys_byte_at_a_time", seed(1, 0, 3, keys_frame({0x1E61, 0x1C0D}) + keys_frame({0x4700})));
    fuzz_add_seed(seeds, "more_keys_than_the_buffer", seed(1, 63, 0, many));
    fuzz_add_seed(seeds, "watch_keys_ignored", seed(2, 255, 7, keys_frame({0x4400})));
    fuzz_add_seed(seeds, "info", seed(3, 255, 0, keys_frame({0x4400})));
    fuzz_add_seed(seeds, "own_hello_then_garbage", seed(0, 5, 1, std::string("\x01\x00\x02\x00\x01\x00", 6) +
                                                                     keys_frame({0x3062}) + "\x7f garbage"));
    fuzz_add_seed(seeds, "stuck_peer", seed(5, 255, 7, many));
    fuzz_add_seed(seeds, "long_frame", seed(1, 255, 7, std::string("\x02\x00\x42\x1F", 4) + std::string(200, 'k')));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
