// The trace setting: which CHANNEL:FILE entries switch a channel's trace on, and what
// reaches its file; entries that do not parse switch nothing on and stop nothing.
#include "kit/platform/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_dir.h"

namespace {

struct TraceCase {
    const char* setting;   // with {A} and {B} standing for two files in a scratch directory
    bool keys_to_a;        // the keys channel writes to file A
    bool uart_to_b;        // the uart channel writes to file B
};

const TraceCase TRACE_CASES[] = {
    {"keys:{A}", true, false},
    {"uart:{B},keys:{A}", true, true},
    {"keys", false, false},            // no file
    {"keys:", false, false},           // an empty file name
    {"regs:{A},uart:{B}", false, true},   // an unknown channel is passed over
    {",,keys:{A},", true, false},      // empty entries too
    {"keys:/nonexistent-dir/x.trace", false, false},   // a file that cannot be opened
    {"", false, false},
};

std::string with_files(std::string text, const ScratchDir& dir) {
    for (auto [mark, name] : {std::pair{"{A}", "a.trace"}, std::pair{"{B}", "b.trace"}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 3, dir.at(name));
    return text;
}

}  // namespace

TEST(Trace, EntriesSwitchTheirChannelOnAndEachLineGoesToItsFile) {
    for (const TraceCase& t : TRACE_CASES) {
        ScratchDir dir;
        trace_load(with_files(t.setting, dir).c_str());
        EXPECT_EQ(trace_on(TraceChannel::keys), t.keys_to_a) << t.setting;
        EXPECT_EQ(trace_on(TraceChannel::uart), t.uart_to_b) << t.setting;
        trace_write(TraceChannel::keys, "1B ground -> escape");
        trace_write(TraceChannel::uart, "3FD in 60");
        trace_write(TraceChannel::keys, "41 csi -> ground: key 00 48");
        trace_load(nullptr);   // closes the files
        EXPECT_EQ(file_bytes(dir.at("a.trace")), t.keys_to_a ? "1B ground -> escape\n41 csi -> ground: key 00 48\n" : "")
            << t.setting;
        EXPECT_EQ(file_bytes(dir.at("b.trace")), t.uart_to_b ? "3FD in 60\n" : "") << t.setting;
    }
}

TEST(Trace, AFileIsAppendedToAndTheSettingIsReadOnce) {
    ScratchDir dir;
    write_file_bytes(dir.at("a.trace"), "earlier\n");
    setenv("KESTRACE", ("keys:" + dir.at("a.trace")).c_str(), 1);
    EXPECT_TRUE(trace_on(TraceChannel::keys));
    unsetenv("KESTRACE");   // read once: the trace goes on
    trace_write(TraceChannel::keys, "61 ground -> ground: key 61");
    EXPECT_TRUE(trace_on(TraceChannel::keys));
    EXPECT_EQ(file_bytes(dir.at("a.trace")), "earlier\n61 ground -> ground: key 61\n");
}
