// A test's sysop end of the attach socket, on the protocol's own link.
#include "tests/support/attach_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "kit/platform/cp437.h"
#include "tests/support/pty_program.h"
#include "tests/support/vterm_screen.h"

// Plays the sysop's side of an attach connection for a test. Requests are queued on the link and
// pushed out by send_queued; in the other direction attach_peer_pump receives bytes, splits them
// into frames and hands them to take, which records them in the AttachPeer for the test to
// inspect. A peer needs a socket, by connecting or adopting one, before it can exchange anything.
// What the door sends shows up in the fields only when the test pumps, directly or through
// attach_peer_wait.
AttachPeer::~AttachPeer() { attach_link_close(*link); }

bool attach_peer_connect(AttachPeer& peer, const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, because the copy below needs one more
    // byte for the terminating NUL.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // The link has not adopted the descriptor yet, so its destructor would not close it.
        close(fd);
        return false;
    }
    attach_peer_adopt(peer, fd);
    return true;
}

void attach_peer_adopt(AttachPeer& peer, int fd) { attach_link_open(*peer.link, fd); }

namespace {

// Waits at most 200 times 10 ms, about two seconds, for room in the socket; whatever is still
// pending then stays queued, and the caller is not told.
void send_queued(AttachPeer& peer) {
    // The door reads its end without waiting: a few rounds are enough for a test's frames.
    for (int i = 0; i < 200 && attach_link_pending(*peer.link); ++i) {
        if (attach_link_flush(*peer.link) == AttachIo::closed) return;
        if (attach_link_pending(*peer.link)) {
            pollfd p{peer.link->fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

void take(AttachPeer& peer, const AttachFrame& frame) {
    uint8_t a = 0, b = 0;
    const uint8_t* cells = nullptr;
    std::string_view text;
    switch (frame.kind) {
    case AttachKind::welcome:
        peer.welcomed = attach_read_welcome(frame, &peer.version, &peer.rows, &peer.role, &text);
        peer.description = std::string(text);
        break;
    case AttachKind::rows:
        if (!attach_read_rows(frame, &a, &b, &cells)) break;
        // a is the first row, counted from 0, and b the number of rows; rows outside that range
        // keep their earlier contents. Each cell is a character byte followed by its attribute, so
        // with 80 columns r = 1, c = 2 reads bytes 164 and 165.
        for (int r = 0; r < b; ++r)
            for (int c = 0; c < VIDEO_COLUMNS; ++c) {
                peer.cells[a + r][c].ch = cells[(r * VIDEO_COLUMNS + c) * 2];
                peer.cells[a + r][c].attr = cells[(r * VIDEO_COLUMNS + c) * 2 + 1];
            }
        ++peer.rows_frames;
        break;
    case AttachKind::cursor:
        if (attach_read_cursor(frame, &a, &b)) {
            peer.col = a;
            peer.row = b;
        }
        break;
    case AttachKind::bell:
        if (attach_read_bell(frame, &a)) peer.bells += a;
        break;
    case AttachKind::refused:
        if (attach_read_text(frame, &text)) peer.refused = std::string(text);
        break;
    case AttachKind::goodbye:
        if (attach_read_text(frame, &text)) peer.goodbye = std::string(text);
        break;
    case AttachKind::info:
        if (!attach_read_info(frame, &peer.info)) break;
        peer.has_info = true;
        peer.info_node = std::string(peer.info.node);
        peer.info_caller = std::string(peer.info.caller);
        peer.info_status = std::string(peer.info.status);
        break;
    // Any kind without a case above marks the peer as broken.
    default: peer.broken = true; break;
    }
}

}  // namespace

void attach_peer_hello(AttachPeer& peer, AttachWant want, uint8_t version) {
    const uint8_t payload[2] = {version, static_cast<uint8_t>(want)};
    attach_link_queue(*peer.link, AttachKind::hello, payload, sizeof payload);
    send_queued(peer);
}

void attach_peer_keys(AttachPeer& peer, const std::vector<uint16_t>& keys) {
    attach_link_queue_keys(*peer.link, keys.data(), keys.size());
    send_queued(peer);
}

void attach_peer_detach(AttachPeer& peer) {
    attach_link_queue(*peer.link, AttachKind::detach, nullptr, 0);
    send_queued(peer);
}

size_t attach_peer_raw(AttachPeer& peer, const std::string& bytes) {
    // Goes past the link's queue, so a test can send malformed or partial frames. MSG_NOSIGNAL
    // turns a closed socket into an error, returned as 0, instead of a SIGPIPE that would end the
    // test program.
    const ssize_t n = send(peer.link->fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void attach_peer_pump(AttachPeer& peer, int timeout_ms) {
    if (peer.closed || peer.link->fd < 0) return;
    pollfd p{peer.link->fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    for (;;) {
        const AttachIo io = attach_link_receive(*peer.link);
        AttachFrame frame;
        AttachParse parsed;
        while ((parsed = attach_link_next(*peer.link, &frame)) == AttachParse::frame) take(peer, frame);
        if (parsed == AttachParse::broken) peer.broken = true;
        // Checked only after the frames are taken, so a goodbye that arrives together with the
        // close is still recorded.
        if (io == AttachIo::closed) {
            peer.closed = true;
            return;
        }
        pollfd again{peer.link->fd, POLLIN, 0};
        if (poll(&again, 1, 0) <= 0) return;
    }
}

bool attach_peer_wait(AttachPeer& peer, const std::function<bool()>& done, int timeout_ms,
                      const std::function<void()>& between) {
    const int64_t end = monotonic_ms() + timeout_ms;
    for (;;) {
        if (between) between();
        attach_peer_pump(peer, between ? 1 : 10);
        // Tested before the deadline, so even a timeout of 0 gets one full round.
        if (done()) return true;
        if (monotonic_ms() >= end) return false;
    }
}

std::string attach_peer_row(const AttachPeer& peer, int row) {
    std::string out;
    if (row < 1 || row > VIDEO_MAX_ROWS) return out;
    for (int c = 0; c < VIDEO_COLUMNS; ++c) {
        const uint8_t ch = peer.cells[row - 1][c].ch;
        // Cells not yet painted hold 0 and become blanks, which keeps columns aligned.
        append_utf8(out, ch == 0 ? U' ' : cp437_to_unicode(ch));
    }
    return out;
}

std::string attach_peer_dump(const AttachPeer& peer) {
    std::string out;
    // Before a welcome rows is 0, so the default height is used.
    const int rows = peer.rows ? peer.rows : VIDEO_DEFAULT_ROWS;
    for (int r = 1; r <= rows; ++r) out += attach_peer_row(peer, r) + "\n";
    return out;
}
