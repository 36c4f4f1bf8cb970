// What the display files and help ask of the layers above them: help tells the
// node file what the caller is doing (sysop). install_kit_hooks fills the
// record at start-up; until the node file installs its call the activity is
// not recorded.
#pragma once

#include <string_view>

struct DisplayHooks {
    void (*set_node_activity)(std::string_view activity);   // the node file's activity text (sysop)
};

// The one instance; written only by install_kit_hooks.
extern DisplayHooks display_hooks;
