// The lottery door's entry point.
#include <cstdio>

#include "kit/run/door_state.h"

int main() {
    std::printf("%.*s\n", door.program_name.length(), door.program_name.data());
    return 0;
}
