// The traces KESTRACE switches on: the setting's entries and one file per channel.
#include "kit/platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "kit/platform/program_context.h"

TraceState trace_state = [] {
    TraceState t{};
    for (int& fd : t.fd) fd = -1;
    return t;
}();

namespace {

constexpr const char* CHANNEL_NAMES[TRACE_CHANNELS] = {"keys", "uart"};
constexpr size_t TRACE_LINE_MAX = 512;   // a longer line is cut here

int channel_named(std::string_view name) {
    for (int i = 0; i < TRACE_CHANNELS; ++i)
        if (name == CHANNEL_NAMES[i]) return i;
    return -1;
}

// One CHANNEL:FILE entry; ignored when it does not parse or the file cannot be opened.
void take_entry(std::string_view entry) {
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon + 1 >= entry.size()) return;
    int channel = channel_named(entry.substr(0, colon));
    std::string_view file = entry.substr(colon + 1);
    char path[4096];
    if (channel < 0 || file.size() >= sizeof path) return;
    std::memcpy(path, file.data(), file.size());
    path[file.size()] = '\0';
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (trace_state.fd[channel] >= 0) close(trace_state.fd[channel]);
    trace_state.fd[channel] = fd;
}

}  // namespace

void trace_load(const char* text) {
    for (int& fd : trace_state.fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    trace_state.loaded = true;
    std::string_view rest = text ? std::string_view(text) : std::string_view();
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        take_entry(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
}

void trace_init() {
    if (!trace_state.loaded) trace_load(program_env("KESTRACE"));
}

void trace_write(TraceChannel channel, std::string_view line) {
    if (!trace_on(channel)) return;
    char buffer[TRACE_LINE_MAX + 1];
    size_t n = line.size() < TRACE_LINE_MAX ? line.size() : TRACE_LINE_MAX;
    std::memcpy(buffer, line.data(), n);
    buffer[n++] = '\n';
    ssize_t written = write(trace_state.fd[static_cast<int>(channel)], buffer, n);
    (void)written;   // a trace that cannot be written is lost, the door goes on
}
