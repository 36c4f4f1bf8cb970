// The debug file: what opening and closing it does to tracing and to where
// diagnostics go, the copy of the caller's output, and its end in a fatal exit.
#include "kit/errors/debug_file.h"

#include "kit/console/console_io.h"
#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/platform/faults.h"
#include "tests/support/door_test_env.h"

namespace {

using namespace door_test;

class DebugFile : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        faults_load("");
        diagnostics_init();
        set_debug_file_name("DEBUG.OUT");
    }
};

TEST_F(DebugFile, OpenCopiesOutputAndTakesTheDiagnosticsUntilClosed) {
    dir.write("DEBUG.OUT", "earlier run\r\n");
    debug_file_open();
    EXPECT_TRUE(debug_file_is_open());
    EXPECT_TRUE(trace_enabled());
    emit_raw("to the caller");
    diagnostic_line("a diagnostic");
    EXPECT_EQ(screen_lines(), std::vector<std::string>{"to the caller"});
    debug_file_close();
    EXPECT_FALSE(debug_file_is_open());
    EXPECT_FALSE(trace_enabled());
    emit_raw(" not copied\r\n");
    diagnostic_line("on the screen");
    EXPECT_EQ(dir.read("DEBUG.OUT"), "earlier run\r\nto the callera diagnostic\r\n");
    EXPECT_EQ(screen_lines(), (std::vector<std::string>{"to the caller not copied", "on the screen"}));
    debug_file_close();   // closing a closed file does nothing
}

TEST_F(DebugFile, TogglingAppendsAndAMissingFileIsCreated) {
    for (const char* text : {"one ", "two"}) {
        debug_file_open();
        debug_file_open();   // already open: nothing changes
        debug_file_write(text);
        debug_file_close();
    }
    EXPECT_EQ(dir.read("DEBUG.OUT"), "one two");
}

TEST_F(DebugFile, FailedOpenLeavesTracingOff) {
    setenv("KESDEBUG", "ON", 1);
    diagnostics_init();
    ASSERT_TRUE(trace_enabled());
    set_debug_file_name("NODIR\\DEBUG.OUT");
    debug_file_open();
    EXPECT_FALSE(debug_file_is_open());
    EXPECT_FALSE(trace_enabled());
    EXPECT_EQ(screen_count("DOS error [DIR NOT FOUND] on file [NODIR/DEBUG.OUT] during [CREAT]"), 1);
    debug_file_write("dropped");
}

TEST_F(DebugFile, FatalExitClosesItBeforeTheDelay) {
    debug_file_open();
    EXPECT_EXIT(fatal_error("boom"), ::testing::ExitedWithCode(99), "");
    const std::string copy = dir.read("DEBUG.OUT");
    EXPECT_NE(copy.find("Error: boom"), std::string::npos) << copy;   // shown to the caller, so copied
    EXPECT_EQ(copy.find("15 second delay"), std::string::npos) << copy;   // the sysop's alone
}

}  // namespace
