// The fatal-error sequence, seen from outside: the error file across runs, the
// screens, the exit code, the routes into it (a message, a failed open, a
// run-time error), the sysop's delay, the error descriptions and the KESDEBUG
// switch. Every fatal end runs in a death-test child.
#include "kit/errors/fatal.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kit/errors/error_events.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/run/caller_log.h"
#include "kit/state/records.h"
#include "kit/platform/faults.h"
#include "kit/platform/host_calls.h"
#include "kit/platform/pc_keyboard.h"
#include "tests/support/door_test_env.h"

namespace {

using namespace door_test;

constexpr const char* KIT_VERSION = "3.50s of 02-21-94";

class Fatal : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        faults_load("");
        diagnostics_init();
        door.kit_version = KIT_VERSION;
    }

    // The lines of "$door.err", each of which must end in CR LF.
    std::vector<std::string> error_file_lines() {
        const std::string content = dir.read("$door.err");
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < content.size()) {
            const size_t end = content.find("\r\n", start);
            if (end == std::string::npos) {
                ADD_FAILURE() << "line without CR LF: " << content.substr(start);
                break;
            }
            lines.push_back(content.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    std::string header_end() const { return std::string(" in Kestrel ") + KIT_VERSION; }
};

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- the error file ----

TEST_F(Fatal, TwoFatalErrorsInTwoRunsLeaveFourLinesAndExitCode99) {
    EXPECT_EXIT(fatal_error("first failure"), ::testing::ExitedWithCode(99), "");
    EXPECT_EXIT(fatal_error("second failure"), ::testing::ExitedWithCode(99), "");
    const std::vector<std::string> lines = error_file_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(ends_with(lines[0], header_end())) << lines[0];
    EXPECT_EQ(lines[1], " Error: first failure");
    EXPECT_TRUE(ends_with(lines[2], header_end())) << lines[2];
    EXPECT_EQ(lines[3], " Error: second failure");
}

TEST_F(Fatal, MessageIsCutAt128CharactersAfterError) {
    const std::string message = std::string(128, 'a') + std::string(72, 'b');
    EXPECT_EXIT(fatal_error(message), ::testing::ExitedWithCode(99), "");
    const std::vector<std::string> lines = error_file_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], " Error: " + std::string(128, 'a'));
}

TEST_F(Fatal, FailedOpenNamesTheFileAndThePlace) {
    dir.make_dir("BBS");
    setenv("KESDRIVE_C", dir.at("BBS").c_str(), 1);
    setenv("RETRY_COUNT", "1", 1);
    file_access_init();
    dump_screen_at_exit();
    EXPECT_EXIT(
        {
            if (file_open("C:\\PCB\\PCBOARD.SYS", 0) == NO_HANDLE) fatal_open_error(9990);
        },
        ::testing::ExitedWithCode(99), "params\\|3=C:\\\\PCB\\\\PCBOARD\\.SYS\\|4=\\|5=9990\\|");
    const std::vector<std::string> lines = error_file_lines();
    ASSERT_EQ(lines.size(), 2u);
    // The parameters stand in the message until the expander fills them in.
    EXPECT_TRUE(lines[1] == " Error: [9990] Can't open: C:\\PCB\\PCBOARD.SYS (path not found)" ||
                lines[1] == " Error: [9,990] Can't open: C:\\PCB\\PCBOARD.SYS (path not found)" ||
                lines[1] == " Error: [$5W$] Can't open: $3$ (path not found)")
        << lines[1];
}

TEST_F(Fatal, UnwritableErrorFileIsSkippedAndTheRestStillHappens) {
    dir.make_dir("$door.err");   // a directory cannot be opened as the file
    setenv("RETRY_COUNT", "1", 1);
    file_access_init();
    dump_screen_at_exit();
    EXPECT_EXIT(fatal_error("no error file"), ::testing::ExitedWithCode(99),
                "screen\\|Error: no error file\n.*\\(15 second delay\\) Press \\(Enter\\):");
}

// ---- the screens ----

TEST_F(Fatal, RemoteCallerIsToldAndTheSysopSeesHeaderMessageAndDelay) {
    door.local_mode = false;
    dump_screen_at_exit();
    EXPECT_EXIT(fatal_error("boom"), ::testing::ExitedWithCode(99),
                "screen\\|\nscreen\\|\nscreen\\|[^\n]* in Kestrel 3\\.50s of 02-21-94\n"
                "screen\\|Error: boom\nscreen\\|\nscreen\\|Fatal Error!  Returning to system\\.\\.\\.\n"
                "screen\\|\\(15 second delay\\) Press \\(Enter\\):\nparams");
}

TEST_F(Fatal, LocalRunLeavesOutTheCallerNotice) {
    door.local_mode = true;
    dump_screen_at_exit();
    EXPECT_EXIT(fatal_error("boom"), ::testing::ExitedWithCode(99),
                "screen\\|Error: boom\nscreen\\|\nscreen\\|\\(15 second delay\\) Press \\(Enter\\):\nparams");
}

TEST_F(Fatal, DelayLastsFifteenSecondsWithoutAKey) {
    use_step_clock(50);
    fatal_delay();
    EXPECT_GE(step_clock_elapsed(), 15000u);
    EXPECT_LT(step_clock_elapsed(), 15000u + 150 * 100);
    EXPECT_EQ(row_text(1), "(15 second delay) Press (Enter):");
}

// Its 150 pauses of 100 ms each end on time: no time slice runs past their ends.
TEST_F(Fatal, DelayEndsOnTime) {
    use_sleep_clock();
    fatal_delay();
    EXPECT_GE(sleep_clock_elapsed(), 15000u);
    EXPECT_LE(sleep_clock_elapsed(), 15010u);
}

TEST_F(Fatal, KeyWaitingEndsTheDelayAtOnceAndStaysUnread) {
    use_step_clock(50);
    keyboard_push('\r');
    fatal_delay();
    EXPECT_EQ(step_clock.reads, 0u);
    EXPECT_TRUE(local_key_pressed());
}

// ---- a sequence that always finishes ----

// The parts of the door's end that the floors above carry out, each made to fail the way
// the door's own code fails: a run-time error (the caller log's write error is run-time
// error 101) or a second fatal error. Whatever fails, the part is skipped, the rest of the
// sequence still runs and the door ends with 99.
struct FailingStep {
    const char* name;
    FatalEndingPart part;   // the part that fails; the others run as the door registered them
    void (*failure)();      // how it fails
};

[[noreturn]] void write_error() { runtime_error(101, 0); }
[[noreturn]] void second_fatal() { fatal_error("second failure"); }

const FailingStep FAILING_STEPS[] = {
    {"caller log: write error", FATAL_ENDING_LOG_MESSAGE, write_error},
    {"caller log: fatal error", FATAL_ENDING_LOG_MESSAGE, second_fatal},
    {"line end to the caller", FATAL_ENDING_SHOW_HEADER, write_error},
    {"notice to the caller", FATAL_ENDING_TELL_CALLER, write_error},
    {"releasing the line", FATAL_ENDING_RELEASE_LINE, second_fatal},
};

struct BrokenEnding {
    const FailingStep* step;   // the row under test
    void (*door_handler)(FatalEndingPart, std::string_view, std::string_view);   // the door's own
};

BrokenEnding broken_ending;

void break_ending(const FailingStep& step) {
    broken_ending = {&step, error_events.ending_door};
    error_events_register({.ending_door = [](FatalEndingPart part, std::string_view header, std::string_view message) {
        if (part == broken_ending.step->part) broken_ending.step->failure();
        broken_ending.door_handler(part, header, message);
    }});
}

TEST_F(Fatal, AStepThatFailsIsSkippedAndTheSequenceEndsWith99) {
    door.local_mode = false;
    install_runtime_error_exit();
    dump_screen_at_exit();
    for (const FailingStep& step : FAILING_STEPS) {
        SCOPED_TRACE(step.name);
        std::remove((dir.path + "/$door.err").c_str());
        EXPECT_EXIT(
            {
                break_ending(step);
                fatal_error("boom");
            },
            ::testing::ExitedWithCode(99), "screen\\|\\(15 second delay\\) Press \\(Enter\\):\nparams");
        const std::vector<std::string> lines = error_file_lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], " Error: boom");
    }
}

// Writes to the caller log fail as on a disk that has gone bad; every other file writes.
ssize_t write_failing_on_the_caller_log(int fd, const void* buf, size_t count) {
    char link[64];
    char target[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 7 && std::string_view(target, static_cast<size_t>(n)).ends_with("/CALLER")) {
        errno = EIO;
        return -1;
    }
    return write(fd, buf, count);
}

TEST_F(Fatal, ACallerLogThatCannotBeWrittenEndsThroughTheWholeSequence) {
    // The real fault: the caller log's write error is a run-time error, whose fatal sequence
    // logs to the same caller log again. That second failure is skipped too, so the door
    // ends with 99 rather than with the run-time's own "Runtime error 101" and exit 101.
    savestr(&caller_log.file_name, dir.path + "/CALLER");
    dir.write("CALLER", "");
    install_runtime_error_exit();
    dump_screen_at_exit();
    EXPECT_EXIT(
        {
            host_calls.write = write_failing_on_the_caller_log;
            log_message("Minutes Used: 3", false);
        },
        ::testing::ExitedWithCode(99), ::testing::Not(::testing::HasSubstr("Runtime error 101")));
    const std::vector<std::string> lines = error_file_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 38), " Runtime error: I/O: Disk write error ");
    EXPECT_EQ(dir.read("CALLER"), "");
}

TEST_F(Fatal, TheMessageReachesTheSysopsScreenWithTheDisplaySwitchedOff) {
    // A drop file that could not be read leaves the display flag zero-filled.
    set_field_flag(pcbsys, pcbsys_fields::display, false);
    door.local_mode = true;
    dump_screen_at_exit();
    EXPECT_EXIT(fatal_error("PCBOARD.SYS unreadable"), ::testing::ExitedWithCode(99),
                "screen\\|Error: PCBOARD.SYS unreadable\n");
}

// ---- run-time errors ----

TEST_F(Fatal, RuntimeErrorBecomesTheFatalSequenceWithItsAddress) {
    dump_screen_at_exit();
    install_runtime_error_exit();
    runtime_code_address(0);   // learns the load base
    const uintptr_t where = runtime_state.load_base + 0x1204A0;
    EXPECT_EXIT(runtime_error(RUNTIME_RANGE_CHECK, where), ::testing::ExitedWithCode(99),
                "screen\\|Runtime error: FATAL: Range check PC=0012:04A0\n");
    const std::vector<std::string> lines = error_file_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], " Runtime error: FATAL: Range check PC=0012:04A0");
}

TEST_F(Fatal, RuntimeErrorExitLeavesNoRunTimeMessageOfItsOwn) {
    install_runtime_error_exit();
    dump_screen_at_exit();   // runs first, so it sees the error before the fatal sequence
    EXPECT_EXIT(runtime_error(RUNTIME_HEAP_OVERFLOW, 0), ::testing::ExitedWithCode(99),
                "^params[^\n]*\n$");   // nothing after it: the run-time printed no line of its own
}

TEST_F(Fatal, NormalEndPassesThrough) {
    install_runtime_error_exit();
    EXPECT_EXIT(runtime_halt(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(runtime_halt(3), ::testing::ExitedWithCode(3), "");
    EXPECT_FALSE(dir.exists("$door.err"));
}

// ---- descriptions and switches ----

TEST_F(Fatal, ErrorCodesAreDescribedByClassAndText) {
    struct Case {
        int16_t code;
        const char* text;
    };
    const Case cases[] = {
        {2, "DOS: File not found"},
        {201, "FATAL: Range check"},
        {7, "DOS: 7"},
        {0, "UNKNOWN: 0"},
        {250, "UNKNOWN: 250"},
        {255, "UNKNOWN: 255"},
        {-1, "UNKNOWN: -1"},
        {99, "DOS: 99"},
        {100, "I/O: Disk read error"},
        {149, "I/O: 149"},
        {150, "CRITICAL: Disk is write-protected"},
        {155, "CRITICAL: Bad drive request structure length"},
        {199, "CRITICAL: 199"},
        {203, "FATAL: Heap overflow"},
        {209, "FATAL: Error accessing overlay"},
        {249, "FATAL: 249"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_error_code(c.code), c.text) << c.code;
}

TEST_F(Fatal, TracingNeedsKesdebugExactlyOn) {
    struct Case {
        const char* value;   // nullptr: unset
        bool on;
    };
    const Case cases[] = {{"ON", true}, {"on", false}, {"On", false}, {"ON ", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        if (c.value) setenv("KESDEBUG", c.value, 1);
        else unsetenv("KESDEBUG");
        diagnostics_init();
        EXPECT_EQ(trace_enabled(), c.on) << (c.value ? c.value : "unset");
    }
}

TEST_F(Fatal, DiagnosticLinesGoToTheLocalScreen) {
    diagnostic_line("first");
    diagnostic_line("second");
    EXPECT_EQ(screen_lines(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
