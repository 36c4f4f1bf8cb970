// The serial layer's calls upward, doing nothing until start-up installs them.
#include "kit/serial/serial_hooks.h"

SerialHooks serial_hooks = {
    [](std::string_view) {},
    [](std::string_view) {},
    []() -> uint8_t { return 1; },
    [] {},
    [](std::string_view, bool) {},
    [] { return false; },
    [] {},
};
