// The test programs' entry point: the kit's floors are wired together as the
// door's start-up wires them (install_kit_hooks), then every test runs.
#include <gtest/gtest.h>

#include "kit/run/kit_hooks.h"

int main(int argc, char** argv) {
    install_kit_hooks();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
