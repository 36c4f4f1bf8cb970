// What a door and a sysop's `quinpick attach` say to each other on the door's attach
// socket (a Unix-domain stream socket), where the sockets lie, and the buffered,
// never-blocking link both ends keep on it.
//
// The sockets lie in the directory KESATTACH names, by default /tmp/quinpick-attach-UID
// (UID the door's user), one for each door: "node-N.sock" for node N, "pid-P.sock" for a
// door without a node number.
//
// Every message is one frame: a 4-byte header (the kind; a reserved byte, always 0; the
// payload's length, 2 bytes little-endian) and the payload. The sysop's end speaks first
// (hello); the door answers welcome or refused. Attached, the door sends the local screen
// as whole rows that changed, the cursor and the bells, and the sysop's end sends the keys
// typed there as BIOS keys (scan code << 8 | ASCII), which the door takes as the local
// keyboard's. Either end may close at any time; the door's goodbye says why it does.
//
// Both ends treat the other as untrusted: a frame of an unknown kind, a reserved byte that
// is not 0, a length over ATTACH_MAX_PAYLOAD or a payload that does not fit its kind is a
// broken link, which the reading end closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/platform/pc_video.h"

constexpr uint8_t ATTACH_PROTOCOL_VERSION = 1;
constexpr size_t ATTACH_HEADER_SIZE = 4;
constexpr size_t ATTACH_ROW_BYTES = VIDEO_COLUMNS * 2;  // one row of cells: character, attribute
constexpr size_t ATTACH_MAX_PAYLOAD = 2 + VIDEO_MAX_ROWS * ATTACH_ROW_BYTES;  // a whole screen of rows
constexpr size_t ATTACH_MAX_KEYS = 64;        // keys in one keys frame at most
constexpr size_t ATTACH_MAX_TEXT = 200;       // bytes of a text (refused, goodbye, a welcome's description)
constexpr size_t ATTACH_LINK_IN_SIZE = ATTACH_HEADER_SIZE + ATTACH_MAX_PAYLOAD + 4096;
constexpr size_t ATTACH_LINK_OUT_SIZE = 64 * 1024;
// The sysop's end detaches on F6 (extended scan code 40h), which no sysop key of the door
// uses, and never sends it; the door's help row shows it while a sysop is attached.
constexpr uint8_t ATTACH_DETACH_SCAN = 0x40;

enum class AttachKind : uint8_t {
    // From the sysop's end.
    hello = 0x01,    // version, then what the end wants (AttachWant)
    keys = 0x02,     // 1 to ATTACH_MAX_KEYS BIOS keys, 2 bytes little-endian each
    detach = 0x03,   // empty: the sysop leaves; the call goes on
    // From the door.
    welcome = 0x41,  // version, the screen's rows, the role granted (AttachWant), then a text
                     // describing the door (its node and program), up to ATTACH_MAX_TEXT bytes
    refused = 0x42,  // a text: why the door will not take this end
    rows = 0x43,     // the first row, a count, then count rows of ATTACH_ROW_BYTES each
    cursor = 0x44,   // column, row; a row at or below the screen's rows hides the cursor
    bell = 0x45,     // how many bells rang since the last bell frame (1-255)
    info = 0x46,     // the answer to a hello wanting info (AttachInfo), then the door closes
    goodbye = 0x47,  // a text: why the door closes the link (the door ends, another sysop ...)
};

// What the sysop's end asks for in its hello, and what a welcome grants.
enum class AttachWant : uint8_t {
    keys = 0,    // watch the screen and type as the local keyboard
    watch = 1,   // watch the screen only
    info = 2,    // only the door's info frame (for a list of doors)
};

// One whole frame in a link's input; payload points into the link's buffer and stays valid
// until the next attach_link_next or attach_link_receive.
struct AttachFrame {
    AttachKind kind;
    uint16_t length;
    const uint8_t* payload;
};

// What a door tells a lister about itself.
struct AttachInfo {
    std::string_view node;      // the node number as text; empty when the door has none
    std::string_view caller;    // the caller's name; empty before one is known
    std::string_view status;    // what the caller does now (in a display, at a prompt, chatting ...)
    uint32_t idle_seconds;      // seconds since the caller's last key
    uint32_t pid;               // the door's process id
    bool attached;              // a sysop is attached now
};

enum class AttachParse : uint8_t {
    frame,      // a whole frame was taken
    need_more,  // the bytes so far are the start of a frame
    broken,     // the bytes break the protocol: close the link
};

enum class AttachIo : uint8_t {
    ok,       // all that could move without blocking has moved
    closed,   // the other end closed, or the socket failed: close the link
};

// A socket with its two buffers. Both ends use one; state written only by the attach_link
// calls below.
struct AttachLink {
    int fd;                                  // the socket; -1 when closed
    uint8_t in[ATTACH_LINK_IN_SIZE];         // bytes received and not yet taken as frames
    size_t in_used;                          // bytes held in `in`
    size_t in_taken;                         // of those, the bytes of frames already handed out
    uint8_t out[ATTACH_LINK_OUT_SIZE];       // frames queued and not yet sent
    size_t out_used;                         // bytes held in `out`
};

constexpr size_t ATTACH_PATH_MAX = 108;      // a Unix socket's path, its NUL included

// The attach directory: KESATTACH when set and not empty, else /tmp/quinpick-attach-UID for
// the effective user. Written into out (room bytes, NUL-terminated); false when it does not
// fit a socket path with a socket's name after it.
bool attach_directory(char* out, size_t room);
// The socket's path in that directory for a door on `node` (digits), or, node empty, the
// door with process id pid. False when it does not fit in room or ATTACH_PATH_MAX.
bool attach_socket_path(char* out, size_t room, std::string_view node, int pid);

// Checks the bytes at data (size of them) for one frame: frame (with *frame and *used, its
// whole size, filled), need_more, or broken.
AttachParse attach_parse_frame(const uint8_t* data, size_t size, AttachFrame* frame, size_t* used);
// Writes one frame into out (room bytes); returns its size, 0 when it does not fit or the
// payload is longer than ATTACH_MAX_PAYLOAD.
size_t attach_encode_frame(uint8_t* out, size_t room, AttachKind kind, const uint8_t* payload, size_t length);

// Payload readers: each checks the frame's kind and that its payload fits the kind, and
// returns false for one that does not.
bool attach_read_hello(const AttachFrame& frame, uint8_t* version, AttachWant* want);
// Copies up to max keys into keys; *count the number taken.
bool attach_read_keys(const AttachFrame& frame, uint16_t* keys, size_t max, size_t* count);
bool attach_read_welcome(const AttachFrame& frame, uint8_t* version, uint8_t* rows, AttachWant* role,
                         std::string_view* description);
// first + count never passes VIDEO_MAX_ROWS; cells points at count rows of ATTACH_ROW_BYTES.
bool attach_read_rows(const AttachFrame& frame, uint8_t* first, uint8_t* count, const uint8_t** cells);
bool attach_read_cursor(const AttachFrame& frame, uint8_t* col, uint8_t* row);
bool attach_read_bell(const AttachFrame& frame, uint8_t* count);
// The text of a refused or goodbye frame (1 to ATTACH_MAX_TEXT bytes).
bool attach_read_text(const AttachFrame& frame, std::string_view* text);
// The views point into the frame's payload.
bool attach_read_info(const AttachFrame& frame, AttachInfo* info);

// Starts a link on a connected socket (made non-blocking here); the link owns it.
void attach_link_open(AttachLink& link, int fd);
// Closes the socket; the buffers are emptied. Safe on a closed link.
void attach_link_close(AttachLink& link);
// Free bytes in the output buffer.
size_t attach_link_room(const AttachLink& link);
// Queues one frame; false (nothing queued) when it does not fit in the output buffer.
bool attach_link_queue(AttachLink& link, AttachKind kind, const uint8_t* payload, size_t length);
// The frame queuers the two ends use, each as attach_link_queue does.
bool attach_link_queue_hello(AttachLink& link, AttachWant want);
bool attach_link_queue_keys(AttachLink& link, const uint16_t* keys, size_t count);
bool attach_link_queue_welcome(AttachLink& link, uint8_t rows, AttachWant role, std::string_view description);
bool attach_link_queue_rows(AttachLink& link, uint8_t first, uint8_t count, const VideoCell* cells);
bool attach_link_queue_cursor(AttachLink& link, uint8_t col, uint8_t row);
bool attach_link_queue_bell(AttachLink& link, uint8_t count);
// kind is refused or goodbye; a text longer than ATTACH_MAX_TEXT is cut.
bool attach_link_queue_text(AttachLink& link, AttachKind kind, std::string_view text);
bool attach_link_queue_info(AttachLink& link, const AttachInfo& info);
// Sends what the socket takes now, without blocking.
AttachIo attach_link_flush(AttachLink& link);
// True while queued bytes wait for the socket to take them (poll it for POLLOUT).
bool attach_link_pending(const AttachLink& link);
// Receives what has arrived, without blocking, into the input buffer (at most its size a
// call). On closed, the frames received before the end can still be taken.
AttachIo attach_link_receive(AttachLink& link);
// The next whole frame received: frame, need_more (wait for more bytes) or broken.
AttachParse attach_link_next(AttachLink& link, AttachFrame* frame);
// As attach_link_next, but the frame stays in the input: the next call sees it again. For
// a reader that may have to leave a frame for later (no room for its keys yet).
AttachParse attach_link_peek(const AttachLink& link, AttachFrame* frame);
