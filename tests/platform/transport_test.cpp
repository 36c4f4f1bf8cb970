// The lines behind the COM ports: an inherited socket (fd:N), a pty
// (tty:PATH), telnet on a socket with libtelnet as the client, the telnet
// listen and connect kinds, stdio in a child process, hang-up both ways, the
// carrier fault, KESBAUD pacing and hostile input.
#include "kit/platform/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <libtelnet.h>

#include "kit/platform/dos_clock.h"
#include "kit/platform/faults.h"
#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "tests/support/line_io.h"
#include "tests/support/loopback.h"

namespace {

using namespace line_io;

void give(int com, const std::string& s) {
    EXPECT_EQ(transport_give(com, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size())),
              static_cast<int32_t>(s.size()));
}

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

void set_line(int com, const std::string& value) {
    const std::string name = "KESCOM" + std::to_string(com);
    setenv(name.c_str(), value.c_str(), 1);
}

class SocketLine : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        // Not close-on-exec: a line handed to the door comes through exec, so it never is.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    }
    void TearDown() override {
        if (sv[1] >= 0) close(sv[1]);
    }
    void open_as(const char* kind) {
        set_line(1, std::string(kind) + std::to_string(sv[0]));
        ASSERT_TRUE(transport_attached(1));
    }
    int door() const { return sv[0]; }
    int peer() const { return sv[1]; }
    int sv[2] = {-1, -1};
};

TEST_F(SocketLine, RawBytesBothWaysUnchanged) {
    open_as("fd:");
    EXPECT_TRUE(transport_carrier(1));
    EXPECT_TRUE(transport_cts(1));
    give(1, all_bytes());
    transport_flush_all();
    EXPECT_EQ(peer_read(peer()), all_bytes());
    peer_write(peer(), all_bytes() + "\r\n\r" + std::string(1, '\0'));
    EXPECT_EQ(take_until(1, 260), all_bytes() + "\r\n\r" + std::string(1, '\0'))
        << "no telnet on a raw line: CR LF and CR NUL stay";
}

// A key's echo must not sit in the line's buffer while the door sleeps: the idle call
// wakes as soon as the socket can take the waiting bytes, not at the end of its time.
TEST_F(SocketLine, WaitingOutputWakesTheIdleCall) {
    open_as("fd:");
    transport_flush_all();
    give(1, "1");
    uint32_t before = clock_door_ms();
    platform_idle(60000);
    EXPECT_LT(clock_door_ms() - before, 30000u) << "the idle call slept with output waiting";
    EXPECT_EQ(peer_read(peer()), "1");
}

TEST_F(SocketLine, CarrierDropsWhenThePeerCloses) {
    open_as("fd:");
    peer_write(peer(), "last words");
    close(sv[1]);
    sv[1] = -1;
    EXPECT_TRUE(idle_until([] { return !transport_carrier(1); }));
    EXPECT_EQ(take(1), "last words") << "what came before the hang-up is still read";
    give(1, "into the void");  // taken and lost, no error, no SIGPIPE
}

TEST_F(SocketLine, DtrLowHangsUpAfterTheLastBytesLeave) {
    open_as("fd:");
    give(1, "goodbye");
    transport_set_dtr(1, false);
    bool eof = false;
    EXPECT_EQ(peer_read(peer(), &eof), "goodbye");
    EXPECT_TRUE(eof);
    EXPECT_FALSE(transport_carrier(1));
    transport_set_dtr(1, true);
    EXPECT_FALSE(transport_carrier(1)) << "a hung-up socket stays down";
}

TEST_F(SocketLine, StalledPeerPushesBackAndNothingIsLost) {
    open_as("fd:");
    std::string chunk(1000, 'x');
    size_t accepted = 0;
    for (int i = 0; i < 10000; ++i) {
        const int32_t n = transport_give(1, reinterpret_cast<const uint8_t*>(chunk.data()), 1000);
        accepted += static_cast<size_t>(n);
        if (n < 1000) break;
        platform_idle(0);
    }
    ASSERT_LT(accepted, 10000000u) << "a peer that reads nothing must stop the line";
    EXPECT_EQ(transport_give(1, reinterpret_cast<const uint8_t*>(chunk.data()), 1000), 0);
    size_t read_back = 0;
    for (int i = 0; i < 2000 && read_back < accepted; ++i) {
        read_back += peer_read(peer()).size();
        platform_idle(5);  // the line had waited for room: poll() now reports it
    }
    EXPECT_EQ(read_back, accepted);
    EXPECT_TRUE(transport_output_empty(1));
    EXPECT_EQ(transport_give(1, reinterpret_cast<const uint8_t*>(chunk.data()), 1000), 1000);
}

// As a UART sends: one byte per give, with only the port accesses' pump in
// between, and the far end reading now and then. Every byte arrives once and in
// order, across many fillings of the line's buffer and the stops when it is full.
TEST_F(SocketLine, ByteAtATimeGivesArriveWholeAndInOrder) {
    open_as("fd:");
    constexpr int TOTAL = 5 * TRANSPORT_BUFFER_SIZE + 123;
    std::string sent, received;
    for (int i = 0; i < TOTAL; ++i) {
        const uint8_t b = static_cast<uint8_t>(i * 7 + i / 256);
        for (;;) {
            transport_pump_if_due(1);
            if (transport_give(1, &b, 1) == 1) break;
            received += peer_read(peer());   // the far end makes room
            platform_idle(1);
        }
        sent.push_back(static_cast<char>(b));
        if (i % 3000 == 0) received += peer_read(peer());
    }
    for (int i = 0; i < 100 && received.size() < sent.size(); ++i) {
        platform_idle(5);
        received += peer_read(peer());
    }
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost, doubled or out of order";
    EXPECT_TRUE(transport_output_empty(1));
}

TEST(LineChoice, BadSettingsLeaveThePortEmpty) {
    const char* values[] = {"fd:99", "fd:", "fd:x1", "bogus", "tty:/nonexistent/tty", "telnet-connect:nocolon"};
    int com = 1;
    for (const char* v : values) {
        set_line(com, v);
        EXPECT_FALSE(transport_attached(com)) << v;
        EXPECT_FALSE(transport_carrier(com)) << v;
        EXPECT_EQ(transport_give(com, reinterpret_cast<const uint8_t*>("ab"), 2), 2) << "output is lost, not stuck";
        ++com;
    }
    EXPECT_FALSE(transport_attached(8)) << "no KESCOM8 at all";
    EXPECT_FALSE(transport_attached(0));
    EXPECT_FALSE(transport_attached(9));
}

// A descriptor or device that is not the line its setting names gives no line, and says
// why; nothing is read from it or written to it (a regular file keeps its bytes and its
// position). The door's own descriptors (close-on-exec, as every open of the door is)
// are never taken for a line handed over.
TEST(LineChoice, ALineOfTheWrongKindIsRefusedAndLeftAlone) {
    char file_name[] = "/tmp/kes_line_kind_XXXXXX";
    const int file = mkstemp(file_name);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "root:x:0:0\n", 11), 11);
    lseek(file, 0, SEEK_SET);
    const int null_fd = open("/dev/null", O_RDWR);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int own[2];
    ASSERT_EQ(pipe2(own, O_CLOEXEC), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int wake = interrupts_wake_fd();
    const std::string f = std::to_string(file), n = std::to_string(null_fd), p = std::to_string(pipe_fds[0]),
                      o = std::to_string(own[0]), so = std::to_string(sv[0]);
    struct Case {
        std::string value;
        bool attaches;
        std::string problem;   // the reason after "KESCOMn=value: "
    };
    const std::vector<Case> cases = {
        {"fd:" + f, false, f + " is a regular file, not a socket, a pipe or a terminal: " + file_name},
        {"fd:" + n, false, n + " is a device that is not a terminal, not a socket, a pipe or a terminal: /dev/null"},
        {"fd:" + p, true, ""},
        {"fd:" + so, true, ""},
        {"telnet-fd:" + p, false, p + " is a pipe, not a socket"},
        {"raw-fd:" + f, false, f + " is a regular file, not a socket: " + file_name},
        {"fd:" + o, false, o + " is one of the door's own descriptors, not a line handed to it"},
        {"tty:" + std::string(file_name), false, std::string(file_name) + " is a regular file, not a terminal"},
        {"tty:/tmp", false, "/tmp is a directory, not a terminal"},
        {"tty:/dev/null", false, "/dev/null is a device that is not a terminal"},
        {"tty:/proc/self/fd/" + o, false, "/proc/self/fd/" + o + " is one of the door's own descriptors, not a line "
                                                                 "handed to it"},
    };
    int com = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        transport_close(com);
        set_line(com, c.value);
        EXPECT_EQ(transport_attached(com), c.attaches) << transport_problem(com);
        if (!c.attaches) {
            EXPECT_EQ(std::string(transport_problem(com)), "KESCOM" + std::to_string(com) + "=" + c.value + ": " + c.problem);
        }
        transport_close(com);
        com = com % TRANSPORT_LINES + 1;
    }
    if (wake >= 0) {
        set_line(1, "telnet-fd:" + std::to_string(wake));
        EXPECT_FALSE(transport_attached(1)) << "the door's wake pipe";
    }
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), 0) << "nothing read";
    char back[32] = {};
    EXPECT_EQ(pread(file, back, sizeof back, 0), 11);
    EXPECT_STREQ(back, "root:x:0:0\n");
    unlink(file_name);
    for (int fd : {file, null_fd, pipe_fds[0], pipe_fds[1], own[0], own[1], sv[0], sv[1]}) close(fd);
}

// The raw socket kinds carry the bytes as they are, with no telnet offers and no IAC
// doubling; like stdio, a client's CR LF or CR NUL arrives as one CR.
TEST(RawSockets, ConnectListenAndInheritedCarryBytesAsTheyAre) {
    signal(SIGPIPE, SIG_IGN);
    enum class How { connect, listen, inherited };
    for (How how : {How::connect, How::listen, How::inherited}) {
        SCOPED_TRACE(static_cast<int>(how));
        transport_close(1);
        int peer = -1;
        if (how == How::inherited) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            set_line(1, "raw-fd:" + std::to_string(sv[0]));
            ASSERT_TRUE(transport_attached(1));
            peer = sv[1];
        } else {
            sockaddr_in addr;
            const int server = loopback_listener(&addr);
            ASSERT_GE(server, 0);
            const std::string where = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
            if (how == How::connect) {
                set_line(1, "raw-connect:" + where);
                ASSERT_TRUE(transport_attached(1));
                peer = accept(server, nullptr, nullptr);
                close(server);
            } else {
                close(server);
                set_line(1, "raw-listen:" + where);
                bool attached = false;
                peer = dial_while(addr, [] { return transport_attached(1); }, &attached);
                ASSERT_TRUE(attached);
            }
        }
        ASSERT_GE(peer, 0);
        give(1, "hi\xff");
        transport_flush_all();
        EXPECT_EQ(peer_read(peer), "hi\xff") << "no offers, no doubled FFh";
        peer_write(peer, std::string("1\r\n2\r\0" "3\xff\xfb\x01", 10));
        EXPECT_EQ(take_until(1, 8), std::string("1\r2\r3\xff\xfb\x01")) << "line ends folded, nothing else taken out";
        close(peer);
        transport_close(1);
    }
}

TEST(LineChoice, StdioIsReportedToTheConsole) {
    EXPECT_FALSE(transport_config_uses_stdio());
    set_line(3, "stdio");
    EXPECT_TRUE(transport_config_uses_stdio());
}

TEST(PtyLine, RawBytesModemLinesAndHangUps) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    set_line(1, std::string("tty:") + ptsname(master));
    ASSERT_TRUE(transport_attached(1));
    EXPECT_TRUE(transport_carrier(1)) << "a pty has no DCD: open means connected";

    give(1, "a\nb\r");
    transport_flush_all();
    EXPECT_EQ(peer_read(master), "a\nb\r") << "raw: no LF to CR LF";
    peer_write(master, std::string("\x03\x1a\r\x7f", 4));
    EXPECT_EQ(take_until(1, 4), std::string("\x03\x1a\r\x7f", 4)) << "raw: no signals, no CR to LF";

    close(master);
    EXPECT_TRUE(idle_until([] { return !transport_carrier(1); }));
}

TEST(PtyLine, DtrLowClosesThePty) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    set_line(2, std::string("tty:") + ptsname(master));
    ASSERT_TRUE(transport_attached(2));
    give(2, "bye");
    transport_set_dtr(2, false);
    EXPECT_FALSE(transport_carrier(2));
    bool eof = false;
    EXPECT_EQ(peer_read(master, &eof), "bye");
    EXPECT_TRUE(eof) << "the master sees the other side gone";
    close(master);
}

// The caller's side of a telnet line: libtelnet as a client would run it.
struct TelnetPeer {
    telnet_t* t = nullptr;
    int fd = -1;
    std::string data;               // decoded data from the door
    std::vector<int> will_options;  // options the door offered (WILL)
};

void peer_event(telnet_t*, telnet_event_t* ev, void* user) {
    TelnetPeer* p = static_cast<TelnetPeer*>(user);
    switch (ev->type) {
        case TELNET_EV_DATA:
            p->data.append(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_SEND: {
            ssize_t ignored = write(p->fd, ev->data.buffer, ev->data.size);
            (void)ignored;
            break;
        }
        case TELNET_EV_WILL:
            p->will_options.push_back(ev->neg.telopt);
            break;
        default:
            break;
    }
}

const telnet_telopt_t CLIENT_OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

class TelnetLine : public SocketLine {
protected:
    void SetUp() override {
        SocketLine::SetUp();
        client.fd = peer();
        client.t = telnet_init(CLIENT_OPTIONS, peer_event, 0, &client);
        ASSERT_NE(client.t, nullptr);
        open_as("telnet-fd:");
    }
    void TearDown() override {
        telnet_free(client.t);
        SocketLine::TearDown();
    }
    // Runs what the door sent through the client's telnet; the raw bytes too.
    std::string client_receive() {
        transport_flush_all();
        const std::string raw = peer_read(peer());
        telnet_recv(client.t, raw.data(), raw.size());
        return raw;
    }
    void client_send_raw(const std::string& raw) { peer_write(peer(), raw); }
    TelnetPeer client;
};

TEST_F(TelnetLine, DoorOffersEchoAndSuppressGoAhead) {
    client_receive();
    EXPECT_EQ(client.will_options, (std::vector<int>{TELNET_TELOPT_ECHO, TELNET_TELOPT_SGA}));
    EXPECT_EQ(client.data, "");
}

TEST_F(TelnetLine, NegotiationAndCommandsNeverReachTheReader) {
    client_receive();  // the client answers DO ECHO, DO SGA through its send events
    telnet_negotiate(client.t, TELNET_WILL, TELNET_TELOPT_NAWS);
    const char naws[] = {0, 80, 0, 25};
    telnet_subnegotiation(client.t, TELNET_TELOPT_NAWS, naws, sizeof naws);
    telnet_send(client.t, "a", 1);
    telnet_iac(client.t, TELNET_AYT);
    telnet_negotiate(client.t, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_send(client.t, "b\xff", 2);
    EXPECT_EQ(take_until(1, 3), "ab\xff") << "IAC IAC is one FFh";
    client_receive();  // the door's refusals come back without trouble
    EXPECT_EQ(client.data, "");
}

TEST_F(TelnetLine, FFIsDoubledOnOutput) {
    client_receive();
    give(1, std::string("A\xff" "B\xff\xff", 5));
    const std::string raw = client_receive();
    EXPECT_EQ(raw, std::string("A\xff\xff" "B\xff\xff\xff\xff", 8));
    EXPECT_EQ(client.data, std::string("A\xff" "B\xff\xff", 5));
}

TEST_F(TelnetLine, ClientLineEndsBecomeOneCr) {
    struct Case {
        std::vector<std::string> pieces;   // raw writes from the client, in order
        std::string door_reads;            // what the door gets
    };
    const Case cases[] = {
        {{std::string("x\r\0y", 4)}, "x\ry"},
        {{"x\r\ny"}, "x\ry"},
        {{"\r", "\n", "z"}, "\rz"},                       // the pair split across reads
        {{"\r", std::string("\0", 1), "w"}, "\rw"},
        {{"\ra\r\r\n"}, "\ra\r\r"},                       // CR before anything else stays
        {{"\n\n"}, "\n\n"},                               // LF without CR is kept
    };
    for (const Case& c : cases) {
        std::string got;
        for (const std::string& piece : c.pieces) {
            client_send_raw(piece);
            got += take_until(1, 1);
        }
        got += take(1);
        EXPECT_EQ(got, c.door_reads);
    }
}

TEST_F(TelnetLine, AllByteValuesSurviveWhenEscaped) {
    std::string raw;
    for (int i = 0; i < 256; ++i) {
        raw.push_back(static_cast<char>(i));
        if (i == 0xFF) raw.push_back(static_cast<char>(0xFF));
    }
    client_send_raw(raw);
    EXPECT_EQ(take_until(1, 256), all_bytes());
}

TEST_F(TelnetLine, UnaskedCompressionDoesNotSwallowInput) {
    // A client announcing compressed data the door never agreed to: what follows is still read as sent.
    client_send_raw(std::string("\xff\xfa\x56\xff\xf0" "abc", 8));
    EXPECT_EQ(take_until(1, 3), "abc");
    client_send_raw(std::string("\xff\xfa", 2));  // the same, split across reads
    EXPECT_EQ(take_until(1, 1), "");
    client_send_raw(std::string("\x56\xff\xf0" "def", 6));
    EXPECT_EQ(take_until(1, 3), "def");
}

TEST_F(TelnetLine, BrokenSequencesNeverStopTheLine) {
    uint32_t seed = 12345;
    std::string junk;
    for (int i = 0; i < 65536; ++i) {
        seed = seed * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(seed >> 16);
        if (seed & 0x800) b = static_cast<uint8_t>(0xF0 + (b & 0x0F));  // plenty of IAC, SB, SE, WILL...
        junk.push_back(static_cast<char>(b));
    }
    junk += std::string("\xff\xf0\xff\xf0\xff\xf1", 6) + "ENDMARK";
    std::string got;
    for (size_t off = 0; off < junk.size(); off += 3000) {
        client_send_raw(junk.substr(off, 3000));
        platform_idle(0);
        got += take(1);
    }
    idle_until([&] {
        got += take(1);
        return got.size() >= 7 && got.compare(got.size() - 7, 7, "ENDMARK") == 0;
    });
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got.substr(got.size() - 7), "ENDMARK");
    EXPECT_TRUE(transport_carrier(1));
    client_receive();  // whatever the door answered is still valid telnet
}

TEST(TelnetSockets, ConnectKindReachesAServer) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    set_line(1, "telnet-connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    ASSERT_TRUE(transport_attached(1));
    const int conn = accept(server, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    give(1, "hi");
    transport_flush_all();
    EXPECT_EQ(peer_read(conn), "\xff\xfb\x01\xff\xfb\x03hi");
    close(conn);
    close(server);
}

TEST(TelnetSockets, ListenKindWaitsForOneCaller) {
    // A free port: bind to 0, note it, let it go.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    close(probe);
    set_line(1, "telnet-listen:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));

    bool attached = false;
    const int caller = dial_while(addr, [] { return transport_attached(1); }, &attached);
    ASSERT_TRUE(attached);
    ASSERT_GE(caller, 0);
    peer_write(caller, "k");
    EXPECT_EQ(take_until(1, 1), "k");
    close(caller);
}

TEST(StdioLine, CallerOnDescriptorsZeroAndOne) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        setenv("KESCOM1", "stdio", 1);
        if (!transport_attached(1)) _exit(2);
        std::string got = take_until(1, 4);
        for (char& c : got) c = static_cast<char>(c - 32);
        transport_give(1, reinterpret_cast<const uint8_t*>(got.data()), static_cast<int32_t>(got.size()));
        transport_set_dtr(1, false);  // hangs up: the far end sees the end of the stream
        _exit(transport_carrier(1) ? 3 : 0);
    }
    close(sv[1]);
    peer_write(sv[0], "ping");
    bool eof = false;
    EXPECT_EQ(peer_read(sv[0], &eof), "PING");
    EXPECT_TRUE(eof);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(sv[0]);
}

TEST(CarrierFault, LineDropsAfterTheGivenBytes) {
    faults_load("drop-carrier:COM1:10");
    memory_line_attach(1);
    give(1, "0123456789abcdef");
    uint8_t buf[64];
    EXPECT_EQ(memory_line_read_sent(1, buf, sizeof buf), 10);
    EXPECT_FALSE(transport_carrier(1));
    give(1, "more");
    EXPECT_EQ(memory_line_read_sent(1, buf, sizeof buf), 0);
    memory_line_set_carrier(1, true);
    EXPECT_FALSE(transport_carrier(1)) << "the fault is for good";
}

TEST_F(SocketLine, CarrierFaultHangsUpASocketLine) {
    faults_load("drop-carrier:COM1:5");
    open_as("fd:");
    give(1, "hello world");
    bool eof = false;
    EXPECT_EQ(peer_read(peer(), &eof), "hello");
    EXPECT_TRUE(eof);
    EXPECT_FALSE(transport_carrier(1));
}

TEST(HostHangup, SighupMeansNoCarrierAnywhere) {
    interrupts_init();
    memory_line_attach(1);
    memory_line_attach(2);
    EXPECT_TRUE(transport_carrier(1));
    raise(SIGHUP);
    EXPECT_FALSE(transport_carrier(1));
    EXPECT_FALSE(transport_carrier(2));
}

// KESBAUD on a door clock running 100 times as fast: about 120 bytes per
// door second at 1200 bps, counted coarsely over two door seconds.
TEST(Pacing, KesbaudLimitsBytesPerDoorSecond) {
    setenv("KESCLOCK", "2024-01-01 00:00:00*100", 1);
    setenv("KESBAUD", "1200", 1);
    memory_line_attach(1);
    const std::string chunk(100, 'p');
    size_t out = 0;
    uint32_t start = clock_door_ms();
    while (clock_door_ms() - start < 2000) {
        out += static_cast<size_t>(
            transport_give(1, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<int32_t>(chunk.size())));
        platform_idle(10);
    }
    EXPECT_GE(out, 180u);
    EXPECT_LE(out, 340u);

    std::string flood(5000, 'i');
    memory_line_inject(1, flood.data(), static_cast<int32_t>(flood.size()));
    size_t in = 0;
    start = clock_door_ms();
    while (clock_door_ms() - start < 2000) {
        transport_pump(1);
        in += take(1).size();
        platform_idle(10);
    }
    EXPECT_GE(in, 180u);
    EXPECT_LE(in, 340u);
}

// A paced line whose bytes the pacing held back asks the idle call back for its next byte
// (1200 bps: a byte each 8.3 door ms, 83 host microseconds on this clock), and asks nothing
// once they have gone; an idle line asks nothing, so a door waiting for a key sleeps on.
TEST_F(SocketLine, PacingAsksTheIdleCallBackForTheNextByte) {
    setenv("KESCLOCK", "2024-01-01 00:00:00*100", 1);
    setenv("KESBAUD", "1200", 1);
    open_as("fd:");
    EXPECT_EQ(transport_due(), IDLE_NEVER);
    const std::string text(100, 'p');
    std::string left = text;
    left.erase(0, static_cast<size_t>(transport_give(1, reinterpret_cast<const uint8_t*>(left.data()),
                                                     static_cast<int32_t>(left.size()))));
    ASSERT_FALSE(left.empty()) << "the pacing let everything out at once";
    const int64_t now = idle_host_ns();
    const int64_t due = transport_due();
    EXPECT_GT(due, now);
    EXPECT_LE(due - now, 100000) << "further off than one byte's time";
    // The device gives what is left whenever the idle call comes back for it.
    for (int i = 0; i < 10000 && !left.empty(); ++i) {
        platform_idle(IDLE_NO_LIMIT);
        left.erase(0, static_cast<size_t>(transport_give(1, reinterpret_cast<const uint8_t*>(left.data()),
                                                         static_cast<int32_t>(left.size()))));
    }
    EXPECT_TRUE(left.empty());
    platform_idle(0);   // the last of it leaves the line's buffer
    EXPECT_EQ(peer_read(peer()), text);
    EXPECT_EQ(transport_due(), IDLE_NEVER);
}

TEST(Pacing, UnpacedWithoutKesbaud) {
    memory_line_attach(1);
    const std::string big(20000, 'u');
    EXPECT_EQ(transport_give(1, reinterpret_cast<const uint8_t*>(big.data()), 20000), 20000);
}

}  // namespace

// Every change a device can read of the line shows as a new line-moves value;
// with nothing happening the value stays.
TEST(LineMoves, EveryChangeADeviceCanSeeMovesTheLine) {
    memory_line_attach(2);
    struct Step {
        const char* what;       // the change
        void (*act)();          // makes it (and pumps where the line needs it)
    };
    const Step steps[] = {
        {"bytes arrive", [] { memory_line_inject(2, "ab", 2); transport_pump(2); }},
        {"bytes are taken", [] { uint8_t b[1]; transport_take(2, b, 1); }},
        {"carrier drops", [] { memory_line_set_carrier(2, false); transport_pump(2); }},
        {"carrier returns", [] { memory_line_set_carrier(2, true); transport_pump(2); }},
        {"CTS drops", [] { memory_line_set_cts(2, false); transport_pump(2); }},
        {"DTR drops", [] { memory_line_hangup_on_dtr(2, false); transport_set_dtr(2, false); }},
        {"DTR rises", [] { transport_set_dtr(2, true); }},
        {"the line closes", [] { transport_close(2); }},
    };
    for (const Step& s : steps) {
        const uint64_t before = transport_line_moves(2);
        transport_pump(2);
        transport_give(2, reinterpret_cast<const uint8_t*>("x"), 1);
        EXPECT_EQ(transport_line_moves(2), before) << "before: " << s.what;
        s.act();
        EXPECT_NE(transport_line_moves(2), before) << s.what;
    }
    const uint64_t closed = transport_line_moves(2);
    memory_line_attach(2);
    EXPECT_NE(transport_line_moves(2), closed) << "the line opens";
    EXPECT_EQ(transport_line_moves(0), 0u);
    EXPECT_EQ(transport_line_moves(TRANSPORT_LINES + 1), 0u);
}

TEST(LineMoves, AHangUpSignalMovesEveryLine) {
    memory_line_attach(1);
    memory_line_attach(3);
    const uint64_t one = transport_line_moves(1);
    const uint64_t three = transport_line_moves(3);
    interrupts_init();
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_NE(transport_line_moves(1), one);
    EXPECT_NE(transport_line_moves(3), three);
    bool cts = false;
    bool carrier = true;
    ASSERT_TRUE(transport_modem_lines(1, &cts, &carrier));
    EXPECT_FALSE(carrier);
}
