// Damaged BBS files never crash the door: it either runs or ends through its
// fatal sequence, and the USERS file is never written with another's record.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/door_process.h"

namespace {

std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Runs the door for a caller (no LOCAL) on the prepared directory; leaves the menu at once
// if it gets there. The exit code, or -1 when it hung.
int run_door(DoorDirs& dirs) {
    PtyProgram door;
    if (!start_door(door, dirs, {"NONE", dirs.bbs})) return -1;
    if (pty_wait_for_text(door, "Written by: ", 6000)) pty_send(door, "6\r");
    // The fatal sequence's 15-second wait ends with a key.
    if (pty_wait_for_text(door, "(15 second delay)", 1000)) pty_send(door, "\r");
    return pty_wait_exit(door, 20000);
}

struct DamagedFiles : ::testing::Test {
    DoorDirs dirs;
    std::mt19937 rng{20261222};

    void SetUp() override { prepare_door(dirs, default_bbs(dirs.bbs)); }
};

TEST_F(DamagedFiles, ADamagedDropFileEndsInTheFatalSequenceOrARun) {
    const std::string users = file_bytes(dirs.bbs + "/USERS");
    const size_t sizes[] = {0, 1, 23, 25, 100, 128, 144, 300};
    for (size_t size : sizes) {
        SCOPED_TRACE("PCBOARD.SYS of " + std::to_string(size) + " random bytes");
        ASSERT_TRUE(write_file_bytes(dirs.bbs + "/PCBOARD.SYS", random_bytes(rng, size)));
        int code = run_door(dirs);
        EXPECT_TRUE(code == 0 || code == 99) << code;
        EXPECT_EQ(file_bytes(dirs.bbs + "/USERS"), users);
    }
}

TEST_F(DamagedFiles, ARandomConfigurationFileEndsInTheFatalSequenceOrARun) {
    const std::string users = file_bytes(dirs.bbs + "/USERS");
    const std::string sys = file_bytes(dirs.bbs + "/PCBOARD.SYS");
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("random PCBOARD.DAT, round " + std::to_string(round));
        ASSERT_TRUE(write_file_bytes(dirs.bbs + "/PCBOARD.DAT", random_bytes(rng, 200 + 900 * round)));
        ASSERT_TRUE(write_file_bytes(dirs.bbs + "/PCBOARD.SYS", sys));
        int code = run_door(dirs);
        EXPECT_TRUE(code == 0 || code == 99) << code;
        EXPECT_EQ(file_bytes(dirs.bbs + "/USERS"), users);
    }
}

TEST_F(DamagedFiles, ATruncatedUsersFileEndsTheDoorWithoutWritingIt) {
    // The caller is record 3; the file ends halfway through record 2.
    std::string users = file_bytes(dirs.bbs + "/USERS");
    users.resize(600);
    ASSERT_TRUE(write_file_bytes(dirs.bbs + "/USERS", users));
    EXPECT_EQ(run_door(dirs), 99);
    EXPECT_EQ(file_bytes(dirs.bbs + "/USERS"), users);
}

}  // namespace
