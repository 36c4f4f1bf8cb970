// One remote call for end-to-end tests: a BBS directory whose caller is on COM1,
// the door's directory with a kit configuration file choosing the driver, the
// sysop's console on a pty and the caller's line with its terminal screen.
#pragma once

#include <string>
#include <vector>

#include "tests/support/caller_line.h"

enum class LineKind { socket, pty };

// How the call reaches the door.
struct CallPath {
    const char* driver_line;   // first line of the kit configuration file: "I" the UART, else the FOSSIL;
                               // nullptr: no file, "NONE" on the command line (the UART)
    LineKind line;             // what the caller's line is
    const char* name;          // for test names
};

struct RemoteCall {
    CallPath path;
    DoorDirs dirs;
    PtyProgram sysop;
    CallerLine caller;
    BbsFixture bbs;   // change it before start()

    explicit RemoteCall(const CallPath& p);

    // Writes the BBS's files, the door's files and the kit configuration file.
    void prepare();
    // The door's command line: the kit configuration file (or NONE) and the BBS directory.
    std::vector<std::string> door_args() const;
    // Prepares and starts the door on the caller's line; later `env` entries win (a KESCLOCK
    // of the test's own, say); `com_kind` "telnet-fd" puts telnet on a socket.
    void start(const std::vector<std::string>& env = {}, const std::string& com_kind = "fd");
    // Fails the test unless the caller's screen shows text within 10 seconds.
    void caller_waits_for(const std::string& text);
    // Types keys on the caller's keyboard and lets both screens take what follows.
    void type(const std::string& keys);
    // Expects both screens to settle to the same rows 1 to 23.
    void expect_same_screens();
    std::string sys() const;          // PCBOARD.SYS as the BBS finds it
    std::string users() const;        // the USERS file
    std::string caller_log() const;   // the caller log PCBOARD.DAT names
};
