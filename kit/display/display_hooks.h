// What the display files and help ask of the layers above them: help tells the
// node file what the caller is doing (sysop), and a display request asks the
// BBS's file security list whether the caller may see a file (files, through
// run's set-up). install_kit_hooks fills the record at start-up; until a layer
// installs its call the node activity is not recorded and every display
// request is refused, so nothing is shown unchecked.
#pragma once

#include <string_view>

struct DisplayHooks {
    void (*set_node_activity)(std::string_view activity);                       // the node file's activity text (sysop)
    bool (*check_file_security)(std::string_view name, std::string_view list);  // the caller may have the file (files)
};

// The one instance; written only by install_kit_hooks.
extern DisplayHooks display_hooks;
