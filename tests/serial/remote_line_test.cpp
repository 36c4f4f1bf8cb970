// The door binary with a caller on COM1, bound to a socket (KESCOM1=fd:3): the
// UART and FOSSIL paths carry the call both ways, a caller who hangs up is
// logged with "Carrier Lost ..." and dropped, and a caller who leaves by the
// menu goes back to the BBS with their data in place.
#include <gtest/gtest.h>

#include <string>

#include "kit/state/records.h"
#include "tests/support/caller_line.h"
#include "tests/support/door_process.h"

namespace {

constexpr int WAIT_MS = 10000;

struct RemoteLine : ::testing::Test {
    DoorDirs dirs;
    PtyProgram sysop;
    CallerLine caller;
    BbsFixture bbs = default_bbs("");

    void SetUp() override {
        bbs = default_bbs(dirs.bbs);
        bbs_set_remote(bbs, 1, "38400");
        ASSERT_TRUE(caller_line_socket(caller));
    }
    // `driver` is the kit configuration file: "NONE" for the UART, a file of our own for
    // the FOSSIL.
    void start(const std::string& driver) {
        prepare_door(dirs, bbs);
        ASSERT_TRUE(start_door_for_caller(sysop, dirs, caller, {driver, dirs.bbs}));
    }
    void caller_waits_for(const std::string& text) {
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, text, WAIT_MS))
            << "caller waiting for " << text << "\n" << screen_dump(caller.screen) << "\nsysop:\n"
            << screen_dump(sysop.screen);
    }
};

struct PathCase {
    const char* name;      // the kit configuration file given on the command line
    const char* content;   // its first line; nullptr: not written ("NONE")
};

class RemotePath : public RemoteLine, public ::testing::WithParamInterface<PathCase> {
protected:
    void start_path() {
        PathCase c = GetParam();
        if (c.content) write_door_file(dirs, c.name, c.content);
        start(c.name);
    }
};

TEST_P(RemotePath, TheMenuReachesTheCallerAndAHangUpEndsTheCall) {
    start_path();
    caller_waits_for("Written by: ");
    caller_hang_up(caller);
    EXPECT_EQ(wait_door_exit(sysop, caller, WAIT_MS), 0);
    EXPECT_NE(read_file(dirs.bbs + "/CALLER").find("Carrier Lost ..."), std::string::npos);
    // The caller was dropped: the BBS finds nobody on the node.
    std::string sys = read_file(dirs.bbs + "/PCBOARD.SYS");
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_EQ(sys.substr(9, 128 - 9), std::string(128 - 9, ' '));
}

TEST_P(RemotePath, TheCallersKeysWorkTheMenuAndANormalExitKeepsTheirData) {
    start_path();
    caller_waits_for("Written by: ");
    caller_send(caller, "6\r");
    caller_waits_for("Returning you to...");
    EXPECT_EQ(wait_door_exit(sysop, caller, WAIT_MS), 0);
    // The caller went back to the BBS: their data stays in PCBOARD.SYS, no hang-up was logged.
    std::string sys = read_file(dirs.bbs + "/PCBOARD.SYS");
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_NE(sys.substr(9, 128 - 9), std::string(128 - 9, ' '));
    EXPECT_EQ(read_file(dirs.bbs + "/CALLER").find("Carrier Lost"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RemotePath,
                         ::testing::Values(PathCase{"NONE", nullptr}, PathCase{"KIT.CFG", "FOSSIL\r\n"}));

}  // namespace
