// The test programs' entry point: the kit's floors are wired together as the
// door's start-up wires them (kit_register_events), then every test runs.
#include <gtest/gtest.h>

#include "kit/run/door_run.h"

int main(int argc, char** argv) {
    kit_register_events();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
