// The run-time's end: exit chain order, halt codes, run-time errors with their
// addresses, and host faults turned into run-time errors. Every end runs in a
// death-test child.
#include "kit/platform/runtime.h"
#include "kit/platform/interrupts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Ends a child process in many ways and compares its exit status and its whole stderr text with
// what the run-time should produce. Exit procedures form a chain held together by the saved_
// variables: installing one stores its predecessor, and each procedure puts that predecessor back
// before doing its work, so the run-time finds it next. Helpers print a line through say(), which
// makes the order of the steps visible in the output. The globals are set inside the child, so one
// scenario does not disturb another.
ExitProc saved_first;    // what the first exit procedure replaced
ExitProc saved_second;   // what the second one replaced

// Uses write directly because exit procedures can run after a fault, where stdio may be in an
// unusable state; nothing stays in a buffer either.
void say(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// Prints only whether an address is set, since its value changes with the build and would not fit
// a fixed pattern.
void report_state(const char* who) {
    char line[96];
    std::snprintf(line, sizeof line, "%s code=%u address=%s\n", who, runtime_exit_code(),
                  runtime_error_address() != 0 ? "set" : "0");
    say(line);
}

void first_exit_proc() {
    runtime_set_exit_proc(saved_first);
    report_state("first");
}

void second_exit_proc() {
    runtime_set_exit_proc(saved_second);
    report_state("second");
}

void cleanup() { say("cleanup\n"); }

// Installs both exit procedures (`second` runs first) and the cleanup.
void start(ExitProc second = second_exit_proc) {
    platform_init(0, nullptr);
    saved_first = runtime_exit_proc();
    runtime_set_exit_proc(first_exit_proc);
    // Must come after first_exit_proc is installed, so that the saved value is first_exit_proc and
    // the second procedure hands over to it.
    saved_second = runtime_exit_proc();
    runtime_set_exit_proc(second);
    runtime_add_cleanup(cleanup);
}

// Volatile hides the value from the compiler, which must then emit the store; address 16 lies in
// the lowest page, which is normally unmapped.
volatile uintptr_t bad_address = 16;
// Sanitizer checks are off here so that the host fault itself reaches the run-time instead of a
// sanitizer report.
__attribute__((no_sanitize("address", "undefined"), noinline)) void write_bad_pointer() {
    *reinterpret_cast<volatile int*>(bad_address) = 1;
}

// Volatile keeps the division from being evaluated or dropped at compile time.
volatile int zero_divisor = 0;
__attribute__((no_sanitize("undefined"), noinline)) void divide_by_zero() {
    volatile int r = 100 / zero_divisor;
    (void)r;
}

__attribute__((noinline)) void illegal_instruction() { __builtin_trap(); }

// Touches a mapped page whose file has been cut away under it.
__attribute__((noinline)) void bus_error() {
    char name[] = "/tmp/runtime_testXXXXXX";
    int fd = mkstemp(name);
    // The open descriptor keeps the file alive, and with the name gone nothing is left in /tmp
    // when the child dies.
    unlink(name);
    if (ftruncate(fd, 4096) != 0) return;
    volatile char* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    // The mapping stays but its page now lies past the end of the file, so the read below raises
    // SIGBUS rather than SIGSEGV.
    if (ftruncate(fd, 0) != 0) return;
    volatile char c = page[0];
    (void)c;
}

// Stays false; being volatile, it keeps the compiler from treating the recursion as endless.
volatile bool stop_recursing = false;
__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (stop_recursing) return frame[0];
    // Adding frame[0] after the call keeps this from becoming a tail call, which would reuse one
    // frame and never exhaust the stack.
    return recurse(depth + 1) + frame[0];
}
void overflow_stack() { recurse(0); }

}  // namespace

// One way to fault and the run-time error number expected for it, which is also the child's exit
// status.
struct FaultCase {
    const char* name;
    void (*fault)();
    int code;
};

TEST(RuntimeDeathTest, HostFaultsBecomeRunTimeErrors) {
    const FaultCase cases[] = {
        {"bad pointer", write_bad_pointer, 204},  {"bus error", bus_error, 204},
        {"integer divide", divide_by_zero, 200},  {"illegal instruction", illegal_instruction, 207},
        {"stack overflow", overflow_stack, 202},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[200];
        // Anchored at both ends, so extra or missing output fails too. For the divide case, 200
        // must appear in both reports, in the error line and as the exit status.
        std::snprintf(pattern, sizeof pattern,
                      "^second code=%d address=set\nfirst code=%d address=set\ncleanup\n"
                      "Runtime error %d at [0-9A-F]{4}:[0-9A-F]{4}\\.\n$",
                      c.code, c.code, c.code);
        EXPECT_EXIT(
            {
                start();
                c.fault();
                say("fault did not happen\n");
                std::exit(1);
            },
            testing::ExitedWithCode(c.code), pattern);
    }
}

TEST(RuntimeDeathTest, HaltRunsTheChainNewestFirstThenExits) {
    EXPECT_EXIT(
        {
            start();
            runtime_halt(5);
        },
        testing::ExitedWithCode(5), "^second code=5 address=0\nfirst code=5 address=0\ncleanup\n$");
}

TEST(RuntimeDeathTest, ChainRunsWhenTheProgramEndsNormally) {
    // The child makes no halt call: std::exit alone has to set off the chain.
    EXPECT_EXIT(
        {
            start();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^second code=0 address=0\nfirst code=0 address=0\ncleanup\n$");
}

namespace {

uintptr_t range_error_caller_start;
void check_range_error_address() {
    // The address lies inside the function that raised the error.
    const uint32_t start = runtime_code_address(range_error_caller_start);
    // The recorded address is expected past the function's entry, hence the strict comparison; 256
    // bytes is the allowance for the size of checked_index.
    say(runtime_error_address() > start && runtime_error_address() - start < 256 ? "in caller\n" : "elsewhere\n");
}

// Must not be inlined, or the error would be raised from the test body, far from the address taken
// of this function. Index 2 prints a line and returns; index 4 does not come back from the range
// error.
__attribute__((noinline)) void checked_index(int i) {
    if (i > 3) runtime_range_error();
    say("in range\n");
}

}  // namespace

TEST(RuntimeDeathTest, RangeErrorReportsTheCallersAddress) {
    EXPECT_EXIT(
        {
            platform_init(0, nullptr);
            range_error_caller_start = reinterpret_cast<uintptr_t>(&checked_index);
            runtime_set_exit_proc(check_range_error_address);
            checked_index(2);
            checked_index(4);
        },
        testing::ExitedWithCode(201), "^in range\nin caller\nRuntime error 201 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n$");
}

// The load base is taken off first, then 0x1204A0 splits into its upper part 0x0012 and its low 16
// bits 0x04A0.
TEST(RuntimeDeathTest, ErrorAddressIsShownAsSegmentAndOffset) {
    EXPECT_EXIT(
        {
            platform_init(0, nullptr);
            runtime_error(201, runtime_state.load_base + 0x1204A0);
        },
        testing::ExitedWithCode(201), "^Runtime error 201 at 0012:04A0\\.\n$");
}

namespace {

ExitProc saved_before_fatal;
// What the door's own exit handler does: put back its predecessor, clear the
// error address so no run-time line is printed, and end with its own code.
void fatal_like_exit_proc() {
    // Comes before the halt, which carries on with whatever procedure is installed; here that is
    // second_exit_proc.
    runtime_set_exit_proc(saved_before_fatal);
    report_state("fatal");
    runtime_clear_error_address();
    runtime_halt(99);
}

}  // namespace

// The first report still shows 203 with an address, even though 0 was passed in. After the clear
// and the nested halt, the remaining procedures see 99 and no address, and no error line follows.
TEST(RuntimeDeathTest, AnExitProcedureCanClearTheErrorAndHaltWithItsOwnCode) {
    EXPECT_EXIT(
        {
            start();
            saved_before_fatal = runtime_exit_proc();
            runtime_set_exit_proc(fatal_like_exit_proc);
            runtime_error(203, 0);
        },
        testing::ExitedWithCode(99),
        "^fatal code=203 address=set\nsecond code=99 address=0\nfirst code=99 address=0\ncleanup\n$");
}

namespace {

void faulting_exit_proc() {
    // Puts first_exit_proc back, yet the expected output has no "first" line: a fault inside the
    // chain skips the remaining procedures.
    runtime_set_exit_proc(saved_second);
    say("faulting\n");
    illegal_instruction();
}

}  // namespace

// The bad pointer starts the chain with 204, but the later illegal instruction decides the status
// and the error line, 207. The cleanup still runs.
TEST(RuntimeDeathTest, ASecondFaultDuringTheChainEndsAtOnce) {
    EXPECT_EXIT(
        {
            start(faulting_exit_proc);
            write_bad_pointer();
        },
        testing::ExitedWithCode(207), "^faulting\ncleanup\nRuntime error 207 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n$");
}

// By default each of these three signals, and SIGPIPE from the write, would kill the child before
// it printed anything. The "hangup" line shows that at least one signal was recorded as a hangup
// request, not which one.
TEST(RuntimeDeathTest, PlatformInitKeepsTheDoorAliveOnBreakHangupAndBrokenPipe) {
    EXPECT_EXIT(
        {
            platform_init(0, nullptr);
            kill(getpid(), SIGINT);
            kill(getpid(), SIGQUIT);
            kill(getpid(), SIGTERM);
            int fds[2];
            if (pipe(fds) != 0) std::exit(2);
            close(fds[0]);
            // Writing to a pipe nobody reads is an error result, not the end.
            if (write(fds[1], "x", 1) == -1 && errno == EPIPE) say("write failed\n");
            if (host_hangup_requested()) say("hangup\n");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^write failed\nhangup\n$");
}
