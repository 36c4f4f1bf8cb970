// The test programs' entry point: every module registers for the events of the floors
// below as at the door's start-up (kit_register_events), then every test runs.
#include <gtest/gtest.h>

#include "kit/run/door_run.h"

int main(int argc, char** argv) {
    kit_register_events();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
