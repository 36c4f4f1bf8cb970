// Running the door binary for end-to-end tests.
#include "tests/support/door_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "tests/support/file_bytes.h"

DoorDirs::DoorDirs() : bbs(make_bbs_temp_dir()), door(make_bbs_temp_dir()) {}

DoorDirs::~DoorDirs() {
    remove_bbs_dir(bbs);
    remove_bbs_dir(door);
}

std::string read_file(const std::string& path) { return file_bytes(path); }

void write_door_file(const DoorDirs& dirs, const std::string& name, const std::string& bytes) {
    std::ofstream out(dirs.door + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void remove_door_file(const DoorDirs& dirs, const std::string& name) {
    std::remove((dirs.door + "/" + name).c_str());
}

void prepare_door(DoorDirs& dirs, const BbsFixture& bbs) {
    ASSERT_FALSE(dirs.bbs.empty());
    ASSERT_FALSE(dirs.door.empty());
    ASSERT_TRUE(write_bbs_dir(dirs.bbs, bbs));
    for (const char* name : {"QUINPICK.CNF", "QUINPICK.SCR"}) {
        std::string bytes = read_file(std::string(QUINPICK_SOURCE_DIR) + "/door/" + name);
        ASSERT_FALSE(bytes.empty()) << name;
        write_door_file(dirs, name, bytes);
    }
}

bool start_door(PtyProgram& p, const DoorDirs& dirs, const std::vector<std::string>& args,
                const std::vector<std::string>& env) {
    std::vector<std::string> argv = {std::string(QUINPICK_BINARY_DIR) + "/quinpick"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> all_env = {TEST_CLOCK};
    all_env.insert(all_env.end(), env.begin(), env.end());
    return pty_start(p, argv, all_env, dirs.door);
}
