// Notices of the host layer, on the local screen or standard error.
#include "kit/platform/host_notice.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "kit/platform/local_console.h"
#include "kit/platform/pc_video.h"

void host_notice(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const bool on_screen = local_console.active && !local_console.suspended;
    if (on_screen) {
        // Written on a fresh line, so it does not run into what the screen holds at the cursor.
        if (video.cursor_col != 0) {
            bios_teletype('\r');
            bios_teletype('\n');
        }
        for (const char* p = text; *p != '\0'; ++p) bios_teletype(static_cast<uint8_t>(*p));
        bios_teletype('\r');
        bios_teletype('\n');
        local_console_refresh(true);
    }
    if (!on_screen || !isatty(STDERR_FILENO)) std::fprintf(stderr, "%s\n", text);
}
