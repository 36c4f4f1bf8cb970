// The telnet reader and encoder: bytes a hostile client sends never switch on
// decompression or reach a subnegotiation parser, and the keys after them
// arrive; the reader never writes past the room it is given and loses nothing
// when it stops; and the telnet line kinds (telnet-fd, telnet-listen) hold up
// under the same bytes.
#include "kit/platform/telnet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kit/platform/idle.h"
#include "kit/platform/transport.h"
#include "kit/platform/transport_kinds.h"
#include "tests/support/line_io.h"

namespace {

using namespace line_io;

const std::string KEYS = "5\r";   // what the caller types after the hostile bytes

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// The ten bytes: IAC SB NEW-ENVIRON IS, IAC 29h where IAC SE belongs,
// then SB COMPRESS2 IAC SE.
const std::string TEN_BYTES = bytes({0xFF, 0xFA, 0x27, 0x00, 0xFF, 0x29, 0xFA, 0x56, 0xFF, 0xF0});

// The client's end of a decoder under test: what the door sent it.
struct Wire {
    std::string sent;      // bytes for the client
    bool refuse = false;   // the output is full: nothing is taken
};

bool wire_take(void* ctx, const uint8_t* data, int32_t n) {
    Wire* w = static_cast<Wire*>(ctx);
    if (w->refuse) return false;
    w->sent.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    return true;
}

class TelnetReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(telnet_line_start(&line, wire_take, &wire)); }
    void TearDown() override { telnet_line_end(&line); }

    // Feeds raw in pieces of `piece` bytes (0: all at once) with `room` bytes of
    // output per call, until every byte is read; the data the door gets. Fails
    // the test when a call writes past its room or stops early with room left.
    std::string feed(const std::string& raw, size_t piece = 0, int32_t room = 1 << 16) {
        std::string data;
        size_t at = 0;
        std::vector<uint8_t> out(static_cast<size_t>(room) + 16);
        while (at < raw.size()) {
            const size_t len = piece == 0 ? raw.size() - at : std::min(piece, raw.size() - at);
            std::fill(out.begin(), out.end(), 0xA5);
            int32_t got = -1;
            const int32_t used = telnet_line_input(&line, reinterpret_cast<const uint8_t*>(raw.data() + at),
                                                   static_cast<int32_t>(len), out.data(), room, &got);
            EXPECT_GE(got, 0);
            EXPECT_LE(got, room) << "more data than room";
            for (size_t i = static_cast<size_t>(room); i < out.size(); ++i)
                if (out[i] != 0xA5) ADD_FAILURE() << "written past the room at " << i;
            EXPECT_GE(used, 0);
            EXPECT_LE(used, static_cast<int32_t>(len));
            if (used < static_cast<int32_t>(len)) {
                EXPECT_EQ(got, room) << "stopped with room left";
            }
            if (used == 0 && got == 0) {
                ADD_FAILURE() << "no progress";
                break;
            }
            data.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(got));
            at += static_cast<size_t>(used);
        }
        return data;
    }
    // Nothing the client sent made libtelnet parse a subnegotiation or start decompression.
    void expect_libtelnet_parsed_nothing() {
        EXPECT_FALSE(line.compression_reported);
        EXPECT_EQ(line.libtelnet_subnegotiations, 0u);
    }

    Wire wire;
    TelnetLine line{};
};

TEST_F(TelnetReader, DoorOffersEchoAndSuppressGoAhead) {
    EXPECT_EQ(wire.sent, bytes({0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03}));
}

// What the fuzzing found, and its relatives: after each, the keys arrive as
// typed, whether the bytes come in one read or one byte per read.
TEST_F(TelnetReader, HostileSequencesThenKeys) {
    const std::string x1024(1024, 'x');
    struct Case {
        const char* what;
        std::string raw;    // sent before the keys
        std::string data;   // what the door reads of it
    };
    const Case cases[] = {
        {"the ten bytes", TEN_BYTES, ""},
        {"COMPRESS2 subnegotiation, properly ended", bytes({0xFF, 0xFA, 0x56, 0xFF, 0xF0}), ""},
        {"COMPRESS2 with a zlib header", bytes({0xFF, 0xFA, 0x56, 0x78, 0x9C, 0xFF, 0xF0}) + "x", "x"},
        {"COMPRESS2 ended by a negotiation", bytes({0xFF, 0xFA, 0x56, 0xFF, 0xFB, 0x01}), ""},
        {"COMPRESS2 ended by a command", bytes({0xFF, 0xFA, 0x56, 0xFF, 0xF1}), ""},
        {"COMPRESS2 never ended: given up after the limit", bytes({0xFF, 0xFA, 0x56}) + x1024, ""},
        {"COMPRESS (55h) subnegotiation", bytes({0xFF, 0xFA, 0x55, 0xFF, 0xF0}), ""},
        {"the client offers both compressions and starts them",
         bytes({0xFF, 0xFB, 0x56, 0xFF, 0xFB, 0x55, 0xFF, 0xFA, 0x56, 0xFF, 0xF0, 0xFF, 0xFA, 0x55, 0xFF, 0xF0}), ""},
        {"nested subnegotiations", bytes({0xFF, 0xFA, 0x18, 0xFF, 0xFA, 0x56, 0xFF, 0xF0, 0xFF, 0xF0}), ""},
        {"a subnegotiation cut short by another", bytes({0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xFA, 0x56, 0xFF, 0xF0}), ""},
        {"longer than libtelnet's buffer", bytes({0xFF, 0xFA, 0x18, 0x00}) + std::string(600, 'a') + bytes({0xFF, 0xF0}),
         ""},
        {"MSSP VAR and 511 letters", bytes({0xFF, 0xFA, 0x46, 0x01}) + std::string(511, 'A') + bytes({0xFF, 0xF0}), ""},
        {"NEW-ENVIRON filling a 512-byte buffer",
         bytes({0xFF, 0xFA, 0x27, 0x00, 0x00}) + std::string(511, 'V') + bytes({0xFF, 0xF0}), ""},
        {"a doubled FFh inside", bytes({0xFF, 0xFA, 0x1F, 0x00, 0xFF, 0xFF, 0x00, 0x19, 0xFF, 0xF0}), ""},
        {"an FFh the client did not double", bytes({0xFF, 0xFA, 0x1F, 0x00, 0xFF, 0x00, 0x19, 0xFF, 0xF0}), ""},
        {"data around a subnegotiation", "a" + bytes({0xFF, 0xFA, 0x56, 0xFF, 0xF0}) + "b", "ab"},
        {"a stray SE, NOP and AYT", bytes({0xFF, 0xF0, 0xFF, 0xF1, 0xFF, 0xF6}), ""},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{0}, size_t{1}, size_t{3}}) {
            TearDown();
            wire = Wire{};
            SetUp();
            EXPECT_EQ(feed(c.raw + KEYS, piece), c.data + KEYS) << c.what << ", pieces of " << piece;
            expect_libtelnet_parsed_nothing();
            EXPECT_EQ(feed("abc"), "abc") << c.what << ": the reader is back in data";
        }
    }
}

// The ten bytes with the stray IAC followed by every byte value in place of 29h.
TEST_F(TelnetReader, TheStrayIacFollowedByEveryByteValue) {
    for (int v = 0; v < 256; ++v) {
        std::string raw = TEN_BYTES;
        raw[5] = static_cast<char>(v);
        // Below F0h an FFh the client did not double, FFh a doubled one, FAh a
        // new subnegotiation: all inside a subnegotiation that IAC SE ends.
        // SE ends it there and FA 56 are data; another command ends it too.
        std::string data;
        if (v == 0xF0 || (v >= 0xF1 && v <= 0xF9)) data = "\xFAV";
        else if (v >= 0xFB && v <= 0xFE) data = "V";   // IAC WILL FAh is a negotiation of option FAh
        for (size_t piece : {size_t{0}, size_t{1}}) {
            TearDown();
            wire = Wire{};
            SetUp();
            EXPECT_EQ(feed(raw + KEYS, piece), data + KEYS) << "IAC " << std::hex << v;
            expect_libtelnet_parsed_nothing();
        }
    }
}

// Negotiation still works as before: refused options get their answers, and
// the client's offer of compression is turned down.
TEST_F(TelnetReader, NegotiationIsAnsweredAndTakenOut) {
    wire.sent.clear();
    EXPECT_EQ(feed("a" + bytes({0xFF, 0xFB, 0x56, 0xFF, 0xFD, 0x56, 0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x01}) + "b"), "ab");
    EXPECT_EQ(wire.sent, bytes({0xFF, 0xFE, 0x56, 0xFF, 0xFC, 0x56, 0xFF, 0xFC, 0x18}))
        << "DONT COMPRESS2, WONT COMPRESS2, WONT TTYPE; DO ECHO agrees with the offer made";
    expect_libtelnet_parsed_nothing();
}

// With little room the reader stops where the room ends, and the bytes it did
// not read give the rest: the same data as one unbounded read, whatever the room.
TEST_F(TelnetReader, ReadingStopsAtTheRoomAndLosesNothing) {
    std::string raw;
    for (int i = 0; i < 40; ++i) {
        raw += "ab\r";
        raw.push_back(i % 2 ? '\n' : '\0');
        raw += bytes({0xFF, 0xFF, 0xFF, 0xFB, 0x01, 0xFF, 0xFA, 0x56, 0xFF, 0xF0});
        raw.push_back(static_cast<char>(i));
    }
    const std::string whole = feed(raw);
    ASSERT_EQ(whole.size(), 40u * 5u);
    for (int32_t room : {1, 2, 3, 7}) {
        TearDown();
        SetUp();
        EXPECT_EQ(feed(raw, 0, room), whole) << "room " << room;
        EXPECT_EQ(feed(raw, 5, room), whole) << "room " << room << ", pieces of 5";
    }
}

TEST_F(TelnetReader, AnswersThatFindTheOutputFullAreCounted) {
    wire.refuse = true;
    EXPECT_EQ(feed(bytes({0xFF, 0xFD, 0x18}) + "k"), "k");
    EXPECT_EQ(line.answers_lost, 3u) << "WONT TTYPE could not be sent";
}

TEST_F(TelnetReader, OutputDoublesFFAndKeepsToTheRoom) {
    wire.sent.clear();
    const std::string data = "A\xFF" "B";
    EXPECT_EQ(telnet_line_output(&line, reinterpret_cast<const uint8_t*>(data.data()), 3, 2), 1)
        << "FFh needs two bytes of room";
    EXPECT_EQ(telnet_line_output(&line, reinterpret_cast<const uint8_t*>(data.data() + 1), 2, 3), 2);
    EXPECT_EQ(wire.sent, "A\xFF\xFF" "B");
}

// --- The same bytes on the telnet line kinds ---

// Decompression never started on COM port com's telnet, and libtelnet parsed no subnegotiation.
void expect_line_parsed_nothing(int com) {
    const TelnetLine& t = transport_telnet_state.lines[com - 1].telnet;
    EXPECT_FALSE(t.compression_reported);
    EXPECT_EQ(t.libtelnet_subnegotiations, 0u);
}

class TelnetFdLine : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        // Not close-on-exec: a line handed to the door comes through exec, so it never is.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        setenv("KESCOM1", ("telnet-fd:" + std::to_string(sv[0])).c_str(), 1);
        ASSERT_TRUE(transport_attached(1));
    }
    void TearDown() override { close(sv[1]); }
    int peer() const { return sv[1]; }
    int sv[2] = {-1, -1};
};

TEST_F(TelnetFdLine, TenBytesThenKeysArrive) {
    peer_write(peer(), TEN_BYTES + KEYS);
    EXPECT_EQ(take_until(1, 2), KEYS);
    peer_write(peer(), "1\r");
    EXPECT_EQ(take_until(1, 2), "1\r") << "the line is not deaf afterwards";
    expect_line_parsed_nothing(1);
    EXPECT_TRUE(transport_carrier(1));
}

// The variants of the reader's table, one after another on one line.
TEST_F(TelnetFdLine, VariantsThenKeysArrive) {
    const std::string variants[] = {
        bytes({0xFF, 0xFA, 0x56, 0xFF, 0xF0}),
        bytes({0xFF, 0xFA, 0x56, 0xFF, 0xFB, 0x01}),
        bytes({0xFF, 0xFA, 0x55, 0xFF, 0xF0}),
        bytes({0xFF, 0xFA, 0x18, 0xFF, 0xFA, 0x56, 0xFF, 0xF0, 0xFF, 0xF0}),
        bytes({0xFF, 0xFA, 0x18, 0x00}) + std::string(600, 'a') + bytes({0xFF, 0xF0}),
        bytes({0xFF, 0xFA, 0x46, 0x01}) + std::string(511, 'A') + bytes({0xFF, 0xF0}),
        bytes({0xFF, 0xFA, 0x56}) + std::string(TELNET_SUBNEGOTIATION_LIMIT, 'z'),
    };
    int n = 0;
    for (const std::string& v : variants) {
        const std::string keys = std::to_string(n++ % 10) + "\r";
        peer_write(peer(), v + keys);
        EXPECT_EQ(take_until(1, 2), keys) << "variant " << n;
    }
    expect_line_parsed_nothing(1);
}

// Data the device has no room for yet waits, decoded, until it takes bytes:
// a read of a whole buffer into a nearly full input loses nothing.
TEST_F(TelnetFdLine, BytesReadIntoAFullInputWaitUntilTheDeviceTakes) {
    std::string first(4000, 'f');
    peer_write(peer(), first);
    ASSERT_TRUE(idle_until([] { return transport_waiting(1) == 4000; }));
    std::string raw, data;
    for (int i = 0; i < 3000; ++i) {
        const char c = static_cast<char>(i % 251 == 0 ? 0xFF : 'a' + i % 26);
        data.push_back(c);
        raw.push_back(c);
        if (c == '\xFF') raw.push_back(c);
    }
    peer_write(peer(), raw);
    ASSERT_TRUE(idle_until([] { return transport_telnet_state.lines[0].held_count > 0; }))
        << "the read did not go past the input's room";
    EXPECT_EQ(transport_waiting(1), TRANSPORT_BUFFER_SIZE);
    EXPECT_EQ(take_until(1, first.size() + data.size()), first + data);
    EXPECT_EQ(transport_telnet_state.lines[0].held_count, 0);
}

TEST(TelnetListenLine, TenBytesThenKeysArrive) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    close(probe);
    setenv("KESCOM2", ("telnet-listen:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), 1);
    bool attached = false;
    const int caller = dial_while(addr, [] { return transport_attached(2); }, &attached);
    ASSERT_TRUE(attached);
    ASSERT_GE(caller, 0);
    peer_write(caller, TEN_BYTES + KEYS);
    EXPECT_EQ(take_until(2, 2), KEYS);
    peer_write(caller, "abc");
    EXPECT_EQ(take_until(2, 3), "abc");
    expect_line_parsed_nothing(2);
    close(caller);
}

}  // namespace
