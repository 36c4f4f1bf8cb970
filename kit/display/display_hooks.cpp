// The display files' calls upward: no activity recorded until installed.
#include "kit/display/display_hooks.h"

DisplayHooks display_hooks = {
    [](std::string_view) {},
};
