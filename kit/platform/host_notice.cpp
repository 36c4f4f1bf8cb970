// Notices of the host layer, on the local screen or standard error.
#include "kit/platform/host_notice.h"

#include <unistd.h>

#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/platform/local_console.h"
#include "kit/platform/pc_video.h"

namespace {

struct HostNoticeState {
    bool headless;   // no local console for the sysop (host_set_headless, from kit_start)
    char last[256];  // the last notice's text (host_notice)
};

HostNoticeState host_notice_state;

void write_fully(int fd, const char* bytes, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

}  // namespace

void host_set_headless(bool headless) { host_notice_state.headless = headless; }

const char* host_last_notice() { return host_notice_state.last; }

bool host_headless() { return host_notice_state.headless; }

void host_error_line(std::string_view text) {
    char line[512];
    const size_t len = text.size() < sizeof line - 1 ? text.size() : sizeof line - 1;
    std::memcpy(line, text.data(), len);
    line[len] = '\n';
    std::fflush(stderr);
    write_fully(STDERR_FILENO, line, len + 1);
}

void host_write_stdout(std::string_view text) {
    std::fflush(stdout);
    write_fully(STDOUT_FILENO, text.data(), text.size());
}

void host_notice(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::memcpy(host_notice_state.last, text, sizeof text);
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
