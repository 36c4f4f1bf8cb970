// The error layer's calls upward, doing nothing until start-up installs them.
#include "kit/errors/error_hooks.h"

ErrorHooks error_hooks = {
    [](std::string_view) {},
    [](std::string_view) {},
    [] {},
    [] {},
    [](uint8_t) {},
    [](ShortString<255>&) {},
    [](std::string_view) {},
    [] { return false; },
    [](std::string_view, bool) {},
    [] {},
    [] {},
};
