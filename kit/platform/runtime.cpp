// The run-time's start-up and end: exit chain, cleanups, run-time errors and
// the fault handlers that turn host signals into them.
#include "kit/platform/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include "kit/platform/dos_clock.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/program_context.h"

RuntimeState runtime_state;

namespace {

void run_cleanups() {
    runtime_state.stage = STAGE_CLEANUPS;
    while (runtime_state.cleanups_started < runtime_state.cleanup_count) {
        void (*fn)() = runtime_state.cleanups[runtime_state.cleanup_count - 1 - runtime_state.cleanups_started];
        ++runtime_state.cleanups_started;
        fn();
    }
}

// Runs what is left of the exit chain: each procedure is taken out before it
// is called, so one that puts back its predecessor keeps the chain going.
void run_exit_chain() {
    runtime_state.stage = STAGE_EXIT_CHAIN;
    while (ExitProc p = runtime_state.exit_proc) {
        runtime_state.exit_proc = nullptr;
        p();
    }
}

// The classic run-time's last words when an error address is still set. Built
// by hand and written with write(2), since this may run inside a fault handler.
void print_runtime_error() {
    char line[64];
    const uint32_t a = runtime_state.error_address;
    int len = std::snprintf(line, sizeof line, "Runtime error %u at %04X:%04X.\n", runtime_state.exit_code,
                            (a >> 16) & 0xFFFFu, a & 0xFFFFu);
    if (len > 0) {
        ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(len));
        (void)ignored;
    }
}

// Finishes whatever stage the end is in and leaves the process with the exit code.
[[noreturn]] void leave() {
    if (runtime_state.stage == STAGE_RUNNING || runtime_state.stage == STAGE_EXIT_CHAIN) run_exit_chain();
    run_cleanups();
    runtime_state.stage = STAGE_DONE;
    if (runtime_state.error_address != 0) print_runtime_error();
    // exit() must not run from inside the atexit hook or a fault handler.
    if (runtime_state.in_atexit || runtime_state.in_fault) {
        std::fflush(nullptr);
        _exit(runtime_state.exit_code);
    }
    std::exit(runtime_state.exit_code);
}

[[noreturn]] void fail(uint16_t code, uintptr_t host_address) {
    runtime_state.exit_code = code;
    runtime_state.error_address = runtime_code_address(host_address);
    if (runtime_state.stage != STAGE_RUNNING) {
        // A failure while the program is already ending (a fatal exit in
        // progress, a cleanup) ends it at once: the rest of the chain is skipped.
        runtime_state.in_fault = true;
        if (runtime_state.stage == STAGE_EXIT_CHAIN) runtime_state.stage = STAGE_CLEANUPS;
    }
    leave();
}

// Runs the exit chain when main returns or exit() is called.
void at_program_end() {
    if (runtime_state.stage == STAGE_DONE) return;
    runtime_state.in_atexit = true;
    if (runtime_state.stage == STAGE_RUNNING) run_exit_chain();
    run_cleanups();
    runtime_state.stage = STAGE_DONE;
    if (runtime_state.error_address != 0) print_runtime_error();
}

bool near(uintptr_t a, uintptr_t b, uintptr_t distance) { return (a > b ? a - b : b - a) <= distance; }

// A segmentation fault is a stack overflow when the faulting address is right
// at the stack pointer, or at the end the stack size limit allows.
bool is_stack_overflow(uintptr_t fault_address, uintptr_t sp) {
    if (sp != 0 && near(fault_address, sp, 64 * 1024)) return true;
    const uintptr_t end = runtime_state.stack_end;
    return end != 0 && fault_address < end + 64 * 1024 && fault_address + 1024 * 1024 > end;
}

uint16_t fault_code(int sig, const siginfo_t* info, uintptr_t sp) {
    switch (sig) {
    case SIGSEGV:
        return is_stack_overflow(reinterpret_cast<uintptr_t>(info->si_addr), sp) ? RUNTIME_STACK_OVERFLOW
                                                                                  : RUNTIME_BAD_POINTER;
    case SIGBUS:
        return RUNTIME_BAD_POINTER;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV:
        case FPE_INTOVF:
            return RUNTIME_DIVISION_BY_ZERO;
        case FPE_FLTOVF:
            return RUNTIME_FLOAT_OVERFLOW;
        case FPE_FLTUND:
            return RUNTIME_FLOAT_UNDERFLOW;
        default:
            return RUNTIME_BAD_FLOAT_OPERATION;
        }
    default:
        return RUNTIME_BAD_FLOAT_OPERATION;   // SIGILL: the classic run-time reports an invalid opcode as 207
    }
}

void on_fault(int sig, siginfo_t* info, void* context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    uintptr_t pc = 0, sp = 0;
#if defined(__x86_64__)
    pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
    sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
#endif
    if (pc == 0) pc = reinterpret_cast<uintptr_t>(info->si_addr);
    const uint16_t code = fault_code(sig, info, sp);
    runtime_state.in_fault = true;
    fail(code, pc);
}

int first_object(struct dl_phdr_info* info, size_t, void* out) {
    *static_cast<uintptr_t*>(out) = info->dlpi_addr;
    return 1;   // the first object is the program itself
}

// The lowest address the main stack may reach: its top (from the [stack]
// mapping) less the stack size limit; 0 when either is unknown.
uintptr_t find_stack_end() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return 0;
    char line[512];
    uintptr_t top = 0;
    while (std::fgets(line, sizeof line, maps)) {
        if (!std::strstr(line, "[stack]")) continue;
        unsigned long lo, hi;
        if (std::sscanf(line, "%lx-%lx", &lo, &hi) == 2) top = hi;
        break;
    }
    std::fclose(maps);
    return top > rl.rlim_cur ? top - rl.rlim_cur : 0;
}

void install_fault_handlers() {
    stack_t ss{};
    ss.ss_sp = runtime_state.fault_stack;
    ss.ss_size = sizeof runtime_state.fault_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER: a second fault inside the exit chain re-enters the handler,
    // which then ends the process at once instead of the kernel killing it.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    static const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (int sig : fault_signals) sigaction(sig, &sa, nullptr);
}

}  // namespace

void platform_init(int argc, char** argv) {
    if (runtime_state.initialised) return;
    runtime_state.initialised = true;
    program_init(argc, argv);
    clock_init();
    uintptr_t base = 0;
    dl_iterate_phdr(first_object, &base);
    runtime_state.load_base = base;
    runtime_state.stack_end = find_stack_end();
    install_fault_handlers();
    interrupts_init();
    signal(SIGPIPE, SIG_IGN);
    std::atexit(at_program_end);
}

void runtime_halt(int exit_code) {
    runtime_state.exit_code = static_cast<uint16_t>(exit_code);
    runtime_state.error_address = 0;
    leave();
}

ExitProc runtime_exit_proc() { return runtime_state.exit_proc; }

void runtime_set_exit_proc(ExitProc p) { runtime_state.exit_proc = p; }

uint16_t runtime_exit_code() { return runtime_state.exit_code; }

uint32_t runtime_error_address() { return runtime_state.error_address; }

void runtime_clear_error_address() { runtime_state.error_address = 0; }

void runtime_set_error_trap(void (*trap)(uint16_t code)) { runtime_state.error_trap = trap; }

namespace {

// A trap that returns has broken its promise: the error then ends the program as usual.
void spring_error_trap(uint16_t code) {
    if (void (*trap)(uint16_t) = runtime_state.error_trap) trap(code);
}

}  // namespace

[[gnu::noinline]] void runtime_error(uint16_t code, uintptr_t host_address) {
    if (host_address == 0) host_address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    spring_error_trap(code);
    fail(code, host_address);
}

[[gnu::noinline]] void runtime_range_error() {
    spring_error_trap(RUNTIME_RANGE_CHECK);
    fail(RUNTIME_RANGE_CHECK, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void runtime_add_cleanup(void (*fn)()) {
    if (!fn) return;
    if (runtime_state.cleanup_count == RUNTIME_MAX_CLEANUPS) {
        host_notice("runtime_add_cleanup: more than %d cleanups, one dropped", RUNTIME_MAX_CLEANUPS);
        return;
    }
    runtime_state.cleanups[runtime_state.cleanup_count++] = fn;
}

uint32_t runtime_code_address(uintptr_t host_address) {
    if (runtime_state.load_base == 0) {
        uintptr_t base = 0;
        dl_iterate_phdr(first_object, &base);
        runtime_state.load_base = base;
    }
    const uint32_t rel = static_cast<uint32_t>(host_address - runtime_state.load_base);
    // 0 means a normal end, so an error never gets it.
    return rel != 0 ? rel : 1;
}
