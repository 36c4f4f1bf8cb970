// The console's calls upward, doing nothing until start-up installs them.
#include "kit/console/console_hooks.h"

ConsoleHooks console_hooks = {
    [] {},
    [] {},
    [] { return '0'; },
    [](char) {},
    [] {},
    [](uint8_t) {},
    []() -> int64_t { return -1; },
    [](std::string_view, bool) {},
    [](std::string_view) {},
    [](std::string_view) {},
};
