// The sysop's end of a door's attach socket, for tests: says hello, sends keys and
// detaches, and keeps the door's screen as its rows, cursor and bell frames paint it, with
// the welcome, a refusal, the info or the goodbye that came.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/platform/attach_protocol.h"

struct AttachPeer {
    std::unique_ptr<AttachLink> link = std::make_unique<AttachLink>();   // large: kept off the stack
    VideoCell cells[VIDEO_MAX_ROWS][VIDEO_COLUMNS]{};   // the door's screen as the frames painted it
    bool welcomed = false;        // a welcome came
    uint8_t version = 0;          // its protocol version
    uint8_t rows = 0;             // its screen's rows
    AttachWant role = AttachWant::info;   // its role granted
    std::string description;      // its text
    uint8_t col = 0, row = 0;     // the cursor, from the last cursor frame
    int bells = 0;                // bells told so far
    int rows_frames = 0;          // rows frames taken so far
    std::string refused;          // a refused frame's text
    std::string goodbye;          // a goodbye frame's text
    bool has_info = false;        // an info frame came
    AttachInfo info{};            // it, with its texts kept in the strings below
    std::string info_node, info_caller, info_status;
    bool broken = false;          // the door sent something that breaks the protocol
    bool closed = false;          // the door closed the socket

    AttachPeer() { link->fd = -1; }
    ~AttachPeer();
    AttachPeer(const AttachPeer&) = delete;
    AttachPeer& operator=(const AttachPeer&) = delete;
};

// Connects to the socket at path; false when nobody answers there.
bool attach_peer_connect(AttachPeer& peer, const std::string& path);
// Takes one end of a connected socket pair.
void attach_peer_adopt(AttachPeer& peer, int fd);
// Queues and sends frames: a hello, keys, a detach, or raw bytes as they are.
void attach_peer_hello(AttachPeer& peer, AttachWant want, uint8_t version = ATTACH_PROTOCOL_VERSION);
void attach_peer_keys(AttachPeer& peer, const std::vector<uint16_t>& keys);
void attach_peer_detach(AttachPeer& peer);
// Writes the bytes without waiting; returns how many the socket took.
size_t attach_peer_raw(AttachPeer& peer, const std::string& bytes);
// Takes every frame that has arrived (waiting up to timeout_ms for the first bytes).
void attach_peer_pump(AttachPeer& peer, int timeout_ms);
// Pumps until done() holds, calling between(), when given, on each round (the door's own
// service in a test that is the door); false when timeout_ms ran out first.
bool attach_peer_wait(AttachPeer& peer, const std::function<bool()>& done, int timeout_ms,
                      const std::function<void()>& between = nullptr);
// Row (from 1) of the peer's screen as UTF-8 text of 80 characters.
std::string attach_peer_row(const AttachPeer& peer, int row);
// The peer's whole screen, rows joined by newlines (for failure messages).
std::string attach_peer_dump(const AttachPeer& peer);
