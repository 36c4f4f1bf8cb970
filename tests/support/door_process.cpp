// Running the door binary for end-to-end tests.
#include "tests/support/door_process.h"

#include <gtest/gtest.h>

#include <cstdio>

// A failed ASSERT marks the test as failed but leaves only this function; the caller carries on.
void write_door_file(const DoorDirs& dirs, const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(dirs.door_dir.write(name, bytes)) << name;
}

// The result of remove is ignored, so a file that is already absent is no failure.
void remove_door_file(const DoorDirs& dirs, const std::string& name) { std::remove(dirs.door_dir.at(name).c_str()); }

void prepare_door(DoorDirs& dirs, const BbsFixture& bbs) {
    ASSERT_FALSE(dirs.bbs.empty());
    ASSERT_FALSE(dirs.door.empty());
    ASSERT_TRUE(write_bbs_dir(dirs.bbs, bbs));
    for (const char* name : {"QUINPICK.CNF", "QUINPICK.SCR"}) {
        std::string bytes = file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/door/" + name);
        // file_bytes gives an empty string for a file it cannot read, so this catches a missing
        // shipped file.
        ASSERT_FALSE(bytes.empty()) << name;
        write_door_file(dirs, name, bytes);
    }
}

bool start_door(PtyProgram& p, const DoorDirs& dirs, const std::vector<std::string>& args,
                const std::vector<std::string>& env, int line_fd) {
    // door_program is read at each start, so a test of another door must set it before calling.
    std::vector<std::string> argv = {std::string(QUINPICK_BINARY_DIR) + "/" + door_program};
    argv.insert(argv.end(), args.begin(), args.end());
    // TEST_CLOCK goes first so that a KESCLOCK in env comes later and wins.
    std::vector<std::string> all_env = {TEST_CLOCK};
    all_env.insert(all_env.end(), env.begin(), env.end());
    return pty_start(p, argv, all_env, dirs.door, line_fd);
}
