// The test programs' entry point: every module registers for the events of the floors
// below as at the door's start-up (kit_register_events), then every test runs.
//
// Doors a test starts without an attach directory of its own put their sockets in one
// scratch directory of this test program, removed at its end, not in the user's default
// directory: a door the test kills cannot remove its socket, and many doors on one node
// number would otherwise meet there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kit/run/door_run.h"
#include "tests/support/scratch_dir.h"

namespace {

std::unique_ptr<ScratchDir> attach_sockets;
pid_t test_program = 0;

void remove_attach_sockets() {
    // A forked child that ends through exit() leaves the directory to its parent.
    if (getpid() == test_program) attach_sockets.reset();
}

void use_scratch_attach_directory() {
    if (std::getenv("KESATTACH") != nullptr) return;
    attach_sockets = std::make_unique<ScratchDir>();
    if (attach_sockets->path.empty()) return;
    test_program = getpid();
    setenv("KESATTACH", attach_sockets->at("attach").c_str(), 1);
    std::atexit(remove_attach_sockets);
}

}  // namespace

int main(int argc, char** argv) {
    use_scratch_attach_directory();
    kit_register_events();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
