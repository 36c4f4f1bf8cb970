// A TCP port on the loopback interface that nothing listens on yet, for the tests that
// let the door (or the BBS in front of it) listen for a caller.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A port the kernel hands out as free at this moment.
inline int free_loopback_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

// A socket listening for one connection on a port of the loopback interface the kernel
// hands out, its address in addr (OUT), close-on-exec; -1 when it cannot. A BBS that
// listens for its door, or a server a door connects to.
inline int loopback_listener(sockaddr_in* addr) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *addr;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}
