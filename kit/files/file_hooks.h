// What the file layer asks of the layers above it: where its diagnostic lines go
// (the error layer sends them to the screen or the debug file) and how text
// reaches the sysop's screen when DOS memory runs out. The file layer sits below
// both, so it calls them through this record, which install_kit_hooks fills at
// start-up; until then the calls do nothing.
#pragma once

#include <string_view>

struct FileHooks {
    void (*diagnostic_line)(std::string_view text);   // one diagnostic line (errors: diagnostic_line)
    void (*local_write)(std::string_view text);       // text on the sysop's screen only (console: local_console_write)
};

// The one instance; written only by install_kit_hooks.
extern FileHooks file_hooks;
