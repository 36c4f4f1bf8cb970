// The attach socket's frames: every kind goes through a socket pair and reads back as it
// was queued, frames split at any byte arrive whole, broken frames and payloads are
// refused, and a full output buffer queues nothing rather than part of a frame.
#include "kit/platform/attach_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Two links joined by a connected Unix stream socket pair, so a test queues on one end and reads
// on the other through real descriptors. Each link takes one descriptor and the destructor closes
// both through the links, so nothing here closes a raw descriptor.
struct LinkPair {
    std::unique_ptr<AttachLink> a = std::make_unique<AttachLink>();
    std::unique_ptr<AttachLink> b = std::make_unique<AttachLink>();
    LinkPair() {
        int fds[2];
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns from its function
        // without a value, which neither a constructor nor carry() can compile.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        attach_link_open(*a, fds[0]);
        attach_link_open(*b, fds[1]);
    }
    ~LinkPair() {
        // A test may already have closed a link itself, as the one about the other end closing
        // does with a, so closing a link twice has to be harmless.
        attach_link_close(*a);
        attach_link_close(*b);
    }
    // Sends what a queued and has b take the next frame.
    AttachFrame carry() {
        EXPECT_EQ(attach_link_flush(*a), AttachIo::ok);
        EXPECT_FALSE(attach_link_pending(*a));
        // One receive must bring in the whole frame, even the largest. Whatever arrives behind it
        // stays in b for a later attach_link_next.
        EXPECT_EQ(attach_link_receive(*b), AttachIo::ok);
        AttachFrame frame{};
        EXPECT_EQ(attach_link_next(*b, &frame), AttachParse::frame);
        // The frame holds a pointer to its payload, not a copy, so the tests check any text or
        // cells read from it before they call carry() again.
        return frame;
    }
};

// Takes ints and converts them through the range constructor, so a computed value such as too_long
// >> 8 can stand in the braces without a cast.
std::vector<uint8_t> frame_bytes(std::initializer_list<int> list) { return std::vector<uint8_t>(list.begin(), list.end()); }

TEST(AttachProtocol, EveryKindReadsBackAsItWasQueued) {
    LinkPair pair;
    uint8_t version = 0, rows = 0, col = 0, row = 0, count = 0;
    AttachWant want{};
    std::string_view text;

    ASSERT_TRUE(attach_link_queue_hello(*pair.a, AttachWant::watch));
    ASSERT_TRUE(attach_read_hello(pair.carry(), &version, &want));
    EXPECT_EQ(version, ATTACH_PROTOCOL_VERSION);
    EXPECT_EQ(want, AttachWant::watch);

    // More keys than one frame holds go out as several frames, in order.
    std::vector<uint16_t> keys(ATTACH_MAX_KEYS + 3);
    // Each key has its own value, so a lost, repeated or reordered key shows up in the comparisons
    // below.
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint16_t>(0x4400 + i);
    ASSERT_TRUE(attach_link_queue_keys(*pair.a, keys.data(), keys.size()));
    uint16_t got[ATTACH_MAX_KEYS];
    size_t n = 0;
    ASSERT_TRUE(attach_read_keys(pair.carry(), got, ATTACH_MAX_KEYS, &n));
    ASSERT_EQ(n, ATTACH_MAX_KEYS);
    EXPECT_EQ(got[0], 0x4400);
    EXPECT_EQ(got[ATTACH_MAX_KEYS - 1], keys[ATTACH_MAX_KEYS - 1]);
    AttachFrame second{};
    // Both key frames were flushed together and came in with the receive inside carry(), so the
    // second is taken straight from b without another flush or receive.
    ASSERT_EQ(attach_link_next(*pair.b, &second), AttachParse::frame);
    ASSERT_TRUE(attach_read_keys(second, got, ATTACH_MAX_KEYS, &n));
    ASSERT_EQ(n, 3u);
    // The second frame holds the three keys left over, so got[2] is the key at index
    // ATTACH_MAX_KEYS + 2, the last one queued.
    EXPECT_EQ(got[2], keys.back());

    ASSERT_TRUE(attach_link_queue_welcome(*pair.a, 25, AttachWant::keys, "node 3: QUINPICK"));
    ASSERT_TRUE(attach_read_welcome(pair.carry(), &version, &rows, &want, &text));
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(want, AttachWant::keys);
    EXPECT_EQ(text, "node 3: QUINPICK");

    // A whole screen of rows, the largest frame there is.
    std::vector<VideoCell> cells(VIDEO_MAX_ROWS * VIDEO_COLUMNS);
    // The cell's index is spread over its two bytes, low byte in ch and high byte in attr: cell
    // 300 gets ch 44 and attr 1. A cell that lands in the wrong place therefore no longer matches.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    ASSERT_TRUE(attach_link_queue_rows(*pair.a, 0, VIDEO_MAX_ROWS, cells.data()));
    // Starts at 99 so that the 0 expected below can only come from the reader.
    uint8_t first = 99;
    const uint8_t* raw = nullptr;
    ASSERT_TRUE(attach_read_rows(pair.carry(), &first, &count, &raw));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, VIDEO_MAX_ROWS);
    const size_t last = cells.size() - 1;
    // The payload is read as raw bytes, two per cell with ch before attr, so cell k sits at 2k and
    // 2k + 1.
    EXPECT_EQ(raw[2 * last], cells[last].ch);
    EXPECT_EQ(raw[2 * last + 1], cells[last].attr);

    // Column and row differ, so a writer or reader that swapped them would fail.
    ASSERT_TRUE(attach_link_queue_cursor(*pair.a, 79, 23));
    ASSERT_TRUE(attach_read_cursor(pair.carry(), &col, &row));
    EXPECT_EQ(col, 79);
    EXPECT_EQ(row, 23);

    ASSERT_TRUE(attach_link_queue_bell(*pair.a, 2));
    ASSERT_TRUE(attach_read_bell(pair.carry(), &count));
    EXPECT_EQ(count, 2);

    // A text longer than a frame takes is cut, not refused.
    ASSERT_TRUE(attach_link_queue_text(*pair.a, AttachKind::goodbye, std::string(ATTACH_MAX_TEXT + 50, 'x')));
    ASSERT_TRUE(attach_read_text(pair.carry(), &text));
    EXPECT_EQ(text.size(), ATTACH_MAX_TEXT);

    // The pid 4242 is 0x1092 and needs more than one byte, so a wrong byte order or a dropped high
    // byte would be noticed.
    const AttachInfo info{"3", "JOHN DOE", "at the menu", 75, 4242, true};
    ASSERT_TRUE(attach_link_queue_info(*pair.a, info));
    AttachInfo back{};
    ASSERT_TRUE(attach_read_info(pair.carry(), &back));
    EXPECT_EQ(back.node, "3");
    EXPECT_EQ(back.caller, "JOHN DOE");
    EXPECT_EQ(back.status, "at the menu");
    EXPECT_EQ(back.idle_seconds, 75u);
    EXPECT_EQ(back.pid, 4242u);
    EXPECT_TRUE(back.attached);
}

// A door without a node number or a caller yet sends empty texts (views that may hold no
// pointer at all), and a welcome may come without a description.
TEST(AttachProtocol, EmptyTextsGoAndComeBackEmpty) {
    LinkPair pair;
    ASSERT_TRUE(attach_link_queue_info(*pair.a, AttachInfo{{}, {}, {}, 0, 1, false}));
    AttachInfo back{};
    ASSERT_TRUE(attach_read_info(pair.carry(), &back));
    EXPECT_TRUE(back.node.empty());
    EXPECT_TRUE(back.caller.empty());
    EXPECT_TRUE(back.status.empty());
    ASSERT_TRUE(attach_link_queue_welcome(*pair.a, 25, AttachWant::keys, {}));
    uint8_t version = 0, rows = 0;
    AttachWant role{};
    // Starts non-empty, so the check below proves that the reader overwrote it.
    std::string_view description = "x";
    ASSERT_TRUE(attach_read_welcome(pair.carry(), &version, &rows, &role, &description));
    EXPECT_TRUE(description.empty());
}

TEST(AttachProtocol, AFrameSplitAtEveryByteArrivesWholeOnce) {
    uint8_t encoded[64];
    const uint8_t payload[2] = {ATTACH_PROTOCOL_VERSION, 0};
    const size_t size = attach_encode_frame(encoded, sizeof encoded, AttachKind::hello, payload, sizeof payload);
    ASSERT_EQ(size, ATTACH_HEADER_SIZE + 2);
    // Every proper prefix, the empty one included, must ask for more bytes. Reporting broken here
    // would drop a good link whenever a read ended inside a frame.
    for (size_t cut = 0; cut < size; ++cut) {
        AttachFrame frame{};
        size_t used = 0;
        EXPECT_EQ(attach_parse_frame(encoded, cut, &frame, &used), AttachParse::need_more) << cut;
    }
    AttachFrame frame{};
    size_t used = 0;
    ASSERT_EQ(attach_parse_frame(encoded, size, &frame, &used), AttachParse::frame);
    EXPECT_EQ(used, size);

    // Through a socket, one byte at a time.
    LinkPair pair;
    for (size_t i = 0; i < size; ++i) {
        // Written straight to the descriptor, past a's own output buffer, so that each receive on
        // b finds exactly one new byte.
        ASSERT_EQ(write(pair.a->fd, encoded + i, 1), 1);
        ASSERT_EQ(attach_link_receive(*pair.b), AttachIo::ok);
        EXPECT_EQ(attach_link_next(*pair.b, &frame), i + 1 < size ? AttachParse::need_more : AttachParse::frame);
    }
    // Taking the frame also consumed it, so the same bytes are not handed out a second time.
    EXPECT_EQ(attach_link_next(*pair.b, &frame), AttachParse::need_more);
}

// Several cases are shorter than a header, so the parser has to judge each byte as soon as it is
// there instead of waiting for the rest. The long payload case gives the length low byte first,
// after the kind and a reserved byte that must be zero.
TEST(AttachProtocol, BrokenFramesAreRefusedFromTheirFirstBadByte) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // One more than the limit, the smallest length that must be refused.
    const uint16_t too_long = ATTACH_MAX_PAYLOAD + 1;
    const Case cases[] = {
        {"unknown kind", frame_bytes({0x7f})},
        {"kind 0", frame_bytes({0x00, 0, 0, 0})},
        {"reserved byte set", frame_bytes({0x01, 1})},
        {"payload too long", frame_bytes({0x43, 0, too_long & 0xff, too_long >> 8})},
        {"telnet bytes", frame_bytes({0xff, 0xfb, 0x01})},
        {"text", frame_bytes({'G', 'E', 'T', ' '})},
    };
    for (const Case& c : cases) {
        AttachFrame frame{};
        size_t used = 0;
        EXPECT_EQ(attach_parse_frame(c.bytes.data(), c.bytes.size(), &frame, &used), AttachParse::broken) << c.what;
    }
}

TEST(AttachProtocol, PayloadsThatDoNotFitTheirKindAreRefused) {
    struct Case {
        const char* what;
        AttachKind kind;
        std::vector<uint8_t> payload;
    };
    // The info cases rest on nine fixed bytes followed by three texts, each led by its length
    // byte. In the case with a text past its end, the first two lengths are 0 and the third says 9
    // with only one byte behind it.
    const Case cases[] = {
        {"hello too short", AttachKind::hello, {1}},
        {"hello wanting something unknown", AttachKind::hello, {1, 9}},
        {"no keys", AttachKind::keys, {}},
        {"half a key", AttachKind::keys, {0x1b}},
        {"rows past the screen", AttachKind::rows, {49, 2}},
        {"rows without their cells", AttachKind::rows, {0, 1, 'a', 7}},
        {"no rows", AttachKind::rows, {3, 0}},
        {"cursor of one byte", AttachKind::cursor, {5}},
        {"no bell", AttachKind::bell, {0}},
        {"empty goodbye", AttachKind::goodbye, {}},
        {"welcome for no rows", AttachKind::welcome, {1, 0, 0}},
        {"welcome of 51 rows", AttachKind::welcome, {1, 51, 0}},
        {"info cut short", AttachKind::info, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"info with a text past its end", AttachKind::info, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 'a'}},
        {"info with bytes after it", AttachKind::info, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'z'}},
    };
    for (const Case& c : cases) {
        // Built by hand with a matching size, so the parser is not involved and the refusal has to
        // come from the reader of that kind.
        const AttachFrame frame{c.kind, static_cast<uint16_t>(c.payload.size()), c.payload.data()};
        uint8_t a = 0, b = 0;
        AttachWant want{};
        uint16_t keys[4];
        size_t n = 0;
        const uint8_t* cells = nullptr;
        std::string_view text;
        AttachInfo info{};
        bool read = false;
        switch (c.kind) {
            case AttachKind::hello: read = attach_read_hello(frame, &a, &want); break;
            case AttachKind::keys: read = attach_read_keys(frame, keys, 4, &n); break;
            case AttachKind::rows: read = attach_read_rows(frame, &a, &b, &cells); break;
            case AttachKind::cursor: read = attach_read_cursor(frame, &a, &b); break;
            case AttachKind::bell: read = attach_read_bell(frame, &a); break;
            case AttachKind::goodbye: read = attach_read_text(frame, &text); break;
            case AttachKind::welcome: read = attach_read_welcome(frame, &a, &b, &want, &text); break;
            case AttachKind::info: read = attach_read_info(frame, &info); break;
            // A kind used in the table needs a case of its own above, since read stays false here
            // and that counts as refused.
            default: break;
        }
        EXPECT_FALSE(read) << c.what;
    }
    // A reader never takes a frame of another kind for its own.
    const uint8_t cursor[2] = {1, 2};
    const AttachFrame frame{AttachKind::cursor, 2, cursor};
    uint8_t version = 0;
    AttachWant want{};
    EXPECT_FALSE(attach_read_hello(frame, &version, &want));
}

TEST(AttachProtocol, AFullOutputBufferQueuesNothingOfAFrame) {
    LinkPair pair;
    std::vector<VideoCell> cells(VIDEO_MAX_ROWS * VIDEO_COLUMNS, VideoCell{'x', 7});
    size_t frames = 0;
    while (attach_link_queue_rows(*pair.a, 0, VIDEO_MAX_ROWS, cells.data())) ++frames;
    // With no frame queued, the checks below would pass without testing anything.
    ASSERT_GT(frames, 0u);
    const size_t room = attach_link_room(*pair.a);
    // The refusal must come from a lack of room: what is left is less than one full frame, which
    // is the header, the first row and row count, and the cells.
    EXPECT_LT(room, ATTACH_HEADER_SIZE + 2 + VIDEO_MAX_ROWS * ATTACH_ROW_BYTES);
    EXPECT_EQ(attach_link_room(*pair.a), room);
    // What was queued is whole frames only: the other end reads exactly that many.
    size_t read = 0;
    // A flush may return ok with bytes still waiting when the socket takes no more, so sending and
    // reading take turns. The limit on passes makes a stuck link fail the test instead of hanging
    // it.
    for (int pass = 0; pass < 1000 && read < frames; ++pass) {
        ASSERT_EQ(attach_link_flush(*pair.a), AttachIo::ok);
        ASSERT_EQ(attach_link_receive(*pair.b), AttachIo::ok);
        AttachFrame frame{};
        AttachParse parse;
        while ((parse = attach_link_next(*pair.b, &frame)) == AttachParse::frame) ++read;
        // Each pass must end for want of bytes. A frame cut off by the end of a receive is
        // completed by a later pass.
        ASSERT_EQ(parse, AttachParse::need_more);
    }
    EXPECT_EQ(read, frames);
    EXPECT_FALSE(attach_link_pending(*pair.a));
}

TEST(AttachProtocol, TheOtherEndClosingIsSeenAndItsLastFramesStillRead) {
    LinkPair pair;
    ASSERT_TRUE(attach_link_queue_text(*pair.a, AttachKind::goodbye, "the door ends"));
    ASSERT_EQ(attach_link_flush(*pair.a), AttachIo::ok);
    attach_link_close(*pair.a);
    // The same receive takes in the last bytes and reports the close, so a caller has to read the
    // remaining frames after seeing closed, before it drops the link.
    EXPECT_EQ(attach_link_receive(*pair.b), AttachIo::closed);
    AttachFrame frame{};
    ASSERT_EQ(attach_link_next(*pair.b, &frame), AttachParse::frame);
    std::string_view text;
    ASSERT_TRUE(attach_read_text(frame, &text));
    EXPECT_EQ(text, "the door ends");
    // Writing to an end that is gone is a closed link, not a SIGPIPE.
    ASSERT_TRUE(attach_link_queue_cursor(*pair.b, 0, 0));
    EXPECT_EQ(attach_link_flush(*pair.b), AttachIo::closed);
}

TEST(AttachProtocol, SocketsAreNamedAfterTheNodeInTheSysopsDirectory) {
    char path[ATTACH_PATH_MAX];
    const char* before = getenv("KESATTACH");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string kept = before != nullptr ? before : "";
    setenv("KESATTACH", "/srv/bbs/attach", 1);
    ASSERT_TRUE(attach_socket_path(path, sizeof path, "12", 4711));
    EXPECT_STREQ(path, "/srv/bbs/attach/node-12.sock");
    // Without a node number the process id names the socket, so doors without one still get
    // separate paths.
    ASSERT_TRUE(attach_socket_path(path, sizeof path, "", 4711));
    EXPECT_STREQ(path, "/srv/bbs/attach/pid-4711.sock");
    // A node that is not a number never becomes a path of its own.
    EXPECT_FALSE(attach_socket_path(path, sizeof path, "../x", 1));
    // A directory too long for a socket's path is refused, not cut.
    setenv("KESATTACH", ("/" + std::string(100, 'd')).c_str(), 1);
    // The directory is 101 characters and "/node-1.sock" adds 12, giving 113, while a Unix socket
    // path on Linux has room for 108 with its terminator.
    EXPECT_FALSE(attach_socket_path(path, sizeof path, "1", 1));
    unsetenv("KESATTACH");
    ASSERT_TRUE(attach_directory(path, sizeof path));
    // With the variable unset, the directory carries the effective user id, which keeps different
    // users' sockets apart.
    EXPECT_EQ(std::string(path), "/tmp/quinpick-attach-" + std::to_string(geteuid()));
    // Puts back the value found at the start. If there was none, the unsetenv above has already
    // restored that state.
    if (before != nullptr) setenv("KESATTACH", kept.c_str(), 1);
}

}  // namespace
