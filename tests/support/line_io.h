// What the line-layer tests share: idle calls until something happens, the
// bytes the door has received on a COM port, and the far end of a socket line
// read and written directly.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "kit/platform/idle.h"
#include "kit/platform/transport.h"

namespace line_io {

// Runs idle calls until done() or about two seconds of host time pass.
template <typename Pred>
bool idle_until(Pred done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        platform_idle(5);
    }
    return done();
}

// What the door has received on the port so far.
inline std::string take(int com) {
    std::string out;
    uint8_t buf[1024];
    for (;;) {
        const int32_t n = transport_take(com, buf, sizeof buf);
        if (n <= 0) break;
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

// Takes what the door receives until it holds want bytes (or time runs out).
inline std::string take_until(int com, size_t want) {
    std::string got;
    idle_until([&] {
        got += take(com);
        return got.size() >= want;
    });
    return got;
}

// Reads what the far end has been sent: waits up to a second for the first
// byte, then takes what follows until the stream pauses. eof (OUT) tells
// whether the door closed its side.
inline std::string peer_read(int fd, bool* eof = nullptr) {
    std::string out;
    if (eof) *eof = false;
    int wait_ms = 1000;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) break;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (eof) *eof = true;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        wait_ms = 50;
    }
    return out;
}

// Writes s from the far end, whole.
inline void peer_write(int fd, const std::string& s) {
    ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// A caller who dials addr again and again while attach() runs (the door opening a
// telnet-listen line waits for one caller there): attach()'s answer in *attached (OUT), and
// the caller's connected socket, or -1 when no call got through.
template <typename Attach>
int dial_while(const sockaddr_in& addr, Attach attach, bool* attached /* OUT */) {
    int caller = -1;
    std::thread dialer([&] {
        for (int i = 0; i < 300 && caller < 0; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
                caller = fd;
            } else {
                close(fd);
                usleep(10000);
            }
        }
    });
    *attached = attach();
    dialer.join();
    return caller;
}

}  // namespace line_io
