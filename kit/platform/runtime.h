// The program's run-time: platform start-up, the exit procedure chain, the
// exit code and error address, run-time errors, and host faults turned into them.
//
// Exit procedures chain as in the classic Pascal run-time: a module that
// installs one keeps the procedure it replaced (runtime_exit_proc) and puts it
// back from inside its own (runtime_set_exit_proc), so the run-time, which
// takes each procedure out before calling it, ends up calling all of them,
// newest first. The chain runs on runtime_halt, on a run-time error and when
// main returns (through atexit). Cleanups (terminal restore and the like) run
// after the chain, newest first, on every end including faults.
//
// Error address: the failing code address taken relative to the program's load
// base, as 32 bits, shown like a real-mode address: segment = (rel >> 16) &
// FFFFh, offset = rel & FFFFh; so "0012:04A0" is 1204A0h bytes into the program
// image (addr2line -e quinpick 0x1204a0). An error address of 0 means a normal end.
//
// Host faults map to run-time errors: SIGSEGV and SIGBUS 204, integer divide
// 200, floating-point overflow 205, underflow 206, other floating-point faults
// and SIGILL 207, stack overflow (the fault lies at the stack's end; handled on
// an alternate stack) 202. Heap exhaustion is 203 (heap_alloc).
#pragma once

#include <csignal>
#include <cstdint>

using ExitProc = void (*)();

constexpr uint16_t RUNTIME_DIVISION_BY_ZERO = 200;
constexpr uint16_t RUNTIME_RANGE_CHECK = 201;
constexpr uint16_t RUNTIME_STACK_OVERFLOW = 202;
constexpr uint16_t RUNTIME_HEAP_OVERFLOW = 203;
constexpr uint16_t RUNTIME_BAD_POINTER = 204;
constexpr uint16_t RUNTIME_FLOAT_OVERFLOW = 205;
constexpr uint16_t RUNTIME_FLOAT_UNDERFLOW = 206;
constexpr uint16_t RUNTIME_BAD_FLOAT_OPERATION = 207;

constexpr int RUNTIME_MAX_CLEANUPS = 32;
// The exit chain may run on the fault stack (fatal_exit, its file writes and
// screen output included), so it is generous.
constexpr int RUNTIME_FAULT_STACK_SIZE = 256 * 1024;

// Where the program is on its way out.
enum RuntimeStage : int {
    STAGE_RUNNING = 0,   // the program runs
    STAGE_EXIT_CHAIN,    // the exit procedures are running
    STAGE_CLEANUPS,      // the cleanups are running
    STAGE_DONE,          // about to leave the process
};

struct RuntimeState {
    bool initialised;                               // platform_init has run
    ExitProc exit_proc;                             // the next exit procedure to run; nullptr ends the chain
    uint16_t exit_code;                             // the code the process ends with
    uint32_t error_address;                         // failing code address of a run-time error; 0 for a normal end
    void (*cleanups[RUNTIME_MAX_CLEANUPS])();       // run after the exit chain, newest first
    int cleanup_count;                              // entries in cleanups
    int cleanups_started;                           // cleanups already begun, counted from the newest: none runs twice
    volatile sig_atomic_t stage;                    // a RuntimeStage; a fault outside STAGE_RUNNING ends at once
    bool in_atexit;                                 // inside the atexit hook: the end must not call exit() again
    bool in_fault;                                  // inside a fault handler: the end leaves with _exit()
    uintptr_t load_base;                            // host address the program image was loaded at
    uintptr_t stack_end;                            // lowest address the main stack may grow to, 0 when unbounded
    void (*error_trap)(uint16_t code);              // takes run-time errors instead of the end (runtime_set_error_trap)
    alignas(16) unsigned char fault_stack[RUNTIME_FAULT_STACK_SIZE];  // the alternate stack fault handlers run on
};

// The one instance; zeroed when the program loads.
extern RuntimeState runtime_state;

// Sets up the platform for the door: program context, clock, Ctrl-Break and
// hang-up signals, fault handlers on an alternate stack, SIGPIPE ignored (a
// closed line shows as a write error), and the exit chain at the end of main.
// Later calls do nothing.
void platform_init(int argc, char** argv);
// Ends the program with exit_code: clears the error address, runs the exit
// chain and the cleanups, then leaves the process (DOS 4Ch, Pascal Halt).
[[noreturn]] void runtime_halt(int exit_code);
// The exit procedure that will run first at the end.
ExitProc runtime_exit_proc();
// Installs p as the exit procedure to run first; p should put back the one it replaced.
void runtime_set_exit_proc(ExitProc p);
// The exit code the program is ending with (0 while running or after main returned).
uint16_t runtime_exit_code();
// The error address of the run-time error being handled; 0 for a normal end.
uint32_t runtime_error_address();
// Clears the error address, so that no "Runtime error" line is printed at the end.
void runtime_clear_error_address();
// Ends the program with a run-time error: sets the exit code and the error address
// of host_address (0: the caller's address), runs the exit chain and the cleanups,
// prints "Runtime error NNN at SSSS:OOOO." on stderr when the error address is
// still set, and leaves with the code. Inside the exit chain it ends at once.
[[noreturn]] void runtime_error(uint16_t code, uintptr_t host_address);
// While trap is set, a run-time error the program raises (runtime_error, runtime_range_error;
// not a host fault) calls trap(code) instead of ending the program, in whatever stage the
// end is; trap must not return. The fatal sequence uses it to skip a step that fails and
// go on with the next. nullptr removes it.
void runtime_set_error_trap(void (*trap)(uint16_t code));
// Ends the program with run-time error 201 (range check) at the caller's address.
[[noreturn]] void runtime_range_error();
// Adds fn to the cleanups that run after the exit chain on every end.
void runtime_add_cleanup(void (*fn)());
// The error address that runtime_error records for host code address host_address.
uint32_t runtime_code_address(uintptr_t host_address);
