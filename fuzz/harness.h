// What every fuzz target shares: each input runs on a fresh door (every kit
// record as the program loaded it) in a scratch directory of its own; the
// door's ends (a fatal error, a normal close) come back to the harness instead
// of ending the process; its sleeps pass at once on its own clock; and any
// write it tries outside the scratch directory is refused and reported.
//
// A target is one file fuzz/<name>_fuzz.cpp that defines LLVMFuzzerTestOneInput
// and hands each input to fuzz_run with a body and its rules; it may define
// fuzz_seeds to give seeds built with the fixture writers. The harness finds a
// fault with fuzz_finding, which prints it and aborts, so libFuzzer (or the
// standalone driver) keeps the input.
//
// Three host functions are wrapped at link time (-Wl,--wrap): exit and _exit,
// which inside a run jump back into fuzz_run, and clock_gettime, whose
// monotonic clock inside a run moves only where the door sleeps. The idle
// call's sleep (its poll seam) never sleeps in a run but moves that clock on by
// the time it would have slept; so every run can be replayed exactly, and a
// sleep with nothing to end it is a finding.
// A body must therefore keep no locals that need destructors: a jump back
// skips them.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/dos_memory.h"
#include "kit/platform/host_calls.h"

// ---- seeds ----

struct FuzzSeeds {
    std::vector<std::string> names;    // a short file name per seed
    std::vector<std::string> inputs;   // the seed inputs, byte for byte
};

// Adds one seed.
void fuzz_add_seed(FuzzSeeds* seeds, std::string_view name, std::string_view input);
// A target's own seeds (built with the fixture writers); weak, so a target without them leaves it out.
[[gnu::weak]] void fuzz_seeds(FuzzSeeds* seeds);
// The bytes of a file of the source tree (path relative to its root); empty when unreadable.
std::string fuzz_source_file(const char* relative_path);

// The directory the BBS-file seeds name for their files ("/tmp/PCBSCRTCH"), as long as a
// scratch directory's name, so a target can put its own scratch directory in its place.
inline constexpr std::string_view FUZZ_SEED_DIR = "/tmp/PCBSCRTCH";
// The bytes of the file `name` that `write` (a fixture writer) puts into a temporary
// directory it is given; empty when it could not be written.
std::string fuzz_fixture_bytes(const char* name, const std::function<bool(const std::string& dir)>& write);

// ---- one run ----

// How the last run ended.
struct FuzzOutcome {
    bool ended;               // the door ended the process (trapped at exit)
    int exit_code;            // the code it ended with
    uint16_t runtime_error;   // the run-time error that started the end, 0 for none
};

// What a target accepts from the door on its inputs.
struct FuzzRules {
    // The door may end the process (a fatal error, a normal door_close). A run-time error
    // other than a range check or an I/O error is a finding all the same.
    bool may_end;
    // Returns true for a write outside the scratch directory that the input itself asked
    // for (a file the input's configuration names), which is refused without a finding.
    // nullptr: every such write is a finding.
    bool (*outside_write_expected)(const char* host_path);
    // A sysop at the console presses Enter whenever the door waits for a local key.
    bool answer_waits;
    // Called after the body (returned or ended), before the door is reset; checks what the
    // door left behind (files in the scratch directory, records).
    void (*after)(const FuzzOutcome& outcome);
};

// Runs body(data, size) on a fresh door, checks the rules, then resets the door and empties
// the scratch directory. Returns 0 (the value libFuzzer wants); a finding aborts.
int fuzz_run(const uint8_t* data, size_t size, void (*body)(const uint8_t* data, size_t size),
             const FuzzRules& rules);

// The harness's one-time set-up (environment, scratch directory, the records' load-time
// copies); fuzz_run calls it on first use, the drivers call it first.
void fuzz_init();

// ---- inside a body ----

// The door's start as kit_start does it, without the platform's signal handlers (the
// sanitizers keep faults) and without the sysop's terminal: the command line is "quinpick
// <parameter1> <scratch directory>", the kit's hook records, then the local screen,
// diagnostics, the retry count, init_defaults, the display state and the start-up hooks.
void fuzz_start_door(const char* parameter1);
// The scratch directory's host path, which is also its DOS name (no trailing separator).
const char* fuzz_dir();
// Writes a file of the scratch directory (name relative to it); a failure is a finding.
void fuzz_write_file(const char* name, const void* data, size_t size);
// fuzz_write_file of an input, with every FUZZ_SEED_DIR in it turned into the scratch
// directory's name, so the files a seed's configuration names are the scratch files.
void fuzz_write_input_file(const char* name, const uint8_t* data, size_t size);
// The bytes of a scratch file, or "<missing>" when there is none (for the after checks).
std::string fuzz_read_file(const char* name);
// Removes the scratch directory when this process made it (a forked child, such as a death
// test's, leaves it to its parent); for ends that skip the exit handlers.
void fuzz_remove_scratch();
// Marks the run as one that uses the serial line's models and transports, so their records
// are reset too (they are large, and most targets never touch them).
void fuzz_uses_line();

// ---- findings ----

// Prints "FUZZ FINDING: " and the message on stderr and aborts.
[[noreturn, gnu::format(printf, 1, 2)]] void fuzz_finding(const char* format, ...);

// The target's seeds: what its fuzz_seeds gives, none when it defines none.
FuzzSeeds fuzz_target_seeds();

// ---- the harness's state ----

// A kit record the harness puts back as the program loaded it before every input.
struct FuzzRecord {
    void* at;          // the record
    size_t size;       // its bytes
    bool line;         // a serial-line record: only reset once a run used the line
};

// Bytes at the head of the DOS arena and of the heap that a fresh set-up writes.
constexpr size_t FUZZ_MEMORY_HEAD = 16;

struct FuzzHarnessState {
    bool initialised;                         // fuzz_init has run
    std::string dir;                          // the scratch directory (also its DOS name)
    std::string dir_real;                     // the same with symbolic links resolved, for the write guard
    int start_dir_fd;                         // the directory the process started in, entered again after each run
    pid_t owner_pid;                          // the process that made the scratch directory
    std::vector<std::vector<uint8_t>> loaded; // each record's bytes at load time, in fuzz_records order
    bool line_used;                           // some run used the serial line: its records are reset too
    bool armed;                               // a body runs: exit and _exit jump back, poll does not sleep
    std::jmp_buf jump;                        // where exit and _exit jump to (inside fuzz_run)
    const FuzzRules* rules;                   // the rules of the run in progress
    const uint8_t* input;                     // the input of the run in progress
    size_t input_size;                        // its bytes
    FuzzOutcome outcome;                      // how the run in progress ended
    int64_t clock_ns;                         // the monotonic clock inside a run (moved on where the door sleeps)
    uint16_t runtime_error;                   // recorded by the exit procedure the harness puts first
    void (*next_exit_proc)();                 // the exit procedure it replaced and hands on to
    int outside_writes;                       // refused writes outside the scratch directory this run
    char outside_path[512];                   // the first of them
    uint32_t dos_free_at_start;               // largest DOS block when the body began
    std::vector<uint8_t> runtime_loaded;      // the run-time's record at load time, up to its fault stack
    // DOS memory just after its set-up: the record, and the head of the arena and of the
    // heap, where a fresh arena keeps its one free control block and a fresh heap its one
    // free block. Putting these back makes all of it free again without handing it back to
    // the host and taking it anew for every input.
    DosMemoryState memory_fresh;
    uint8_t arena_head[FUZZ_MEMORY_HEAD];
    uint8_t heap_head[FUZZ_MEMORY_HEAD];
    HostCalls libc_calls;                     // the host calls the write guard hands on to (libc's)
    char arg_program[16];                     // the command line of fuzz_start_door, for the whole run
    char arg_first[256];
    char arg_dir[256];
    char* argv[4];
};

// The one instance.
extern FuzzHarnessState fuzz_harness;
