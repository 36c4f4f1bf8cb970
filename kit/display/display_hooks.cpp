// The display files' calls upward: no activity recorded and every request refused until installed.
#include "kit/display/display_hooks.h"

DisplayHooks display_hooks = {
    [](std::string_view) {},
    [](std::string_view, std::string_view) { return false; },
};
