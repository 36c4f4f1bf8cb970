// The fuzz harness: a fresh door per input, the trapped ends, the door's clock
// moved on instead of sleeping, the write guard and the findings.
#include "fuzz/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "kit/console/colours.h"
#include "kit/console/console_events.h"
#include "kit/console/file_flags.h"
#include "kit/console/line_input.h"
#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/display/display_events.h"
#include "kit/errors/debug_file.h"
#include "kit/errors/error_events.h"
#include "kit/errors/fatal.h"
#include "kit/console/input_warnings.h"
#include "kit/files/file_access.h"
#include "kit/files/file_events.h"
#include "kit/files/memory.h"
#include "kit/input/sysop_key_events.h"
#include "kit/platform/command_processor.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/dos_files.h"
#include "kit/platform/dos_memory.h"
#include "kit/platform/faults.h"
#include "kit/platform/fossil.h"
#include "kit/platform/host_calls.h"
#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/local_console.h"
#include "kit/platform/attach_client.h"
#include "kit/platform/attach_point.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/pc_video.h"
#include "kit/platform/pic8259.h"
#include "kit/platform/port_io.h"
#include "kit/platform/program_context.h"
#include "kit/platform/runtime.h"
#include "kit/platform/trace.h"
#include "kit/platform/transport_kinds.h"
#include "kit/platform/transport.h"
#include "kit/platform/uart16550.h"
#include "kit/run/caller_log.h"
#include "kit/run/door_files.h"
#include "kit/run/door_run.h"
#include "kit/run/external_command.h"
#include "kit/run/door_check.h"
#include "kit/run/drop_file.h"
#include "kit/run/pcboard_dat.h"
#include "kit/run/time_limits.h"
#include "kit/serial/fossil_driver.h"
#include "kit/serial/serial_events.h"
#include "kit/serial/port.h"
#include "kit/serial/port_state.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/sysop/node_status.h"
#include "kit/sysop/status_line.h"
#include "kit/util/door_clock.h"
#include "tools/pcb_fixture.h"

FuzzHarnessState fuzz_harness;

extern "C" {
[[noreturn]] void __real_exit(int code);
[[noreturn]] void __real__exit(int code);
int __real_clock_gettime(clockid_t clock, struct timespec* ts);
}

namespace {

FuzzHarnessState& h = fuzz_harness;

// Every kit record, so that each input meets the door as the program loaded it. A new
// module record joins this list, or its state leaks from one input into the next. The
// run-time's record is handled apart (its fault stack is large and never matters), and
// so is the caller log's (it refers to the configuration's caller-log name), and so is
// DOS memory's: its arena and heap stay allocated and are made fresh again.
const FuzzRecord records[] = {
    {&dos_files, sizeof dos_files, false},
    {&port_io, sizeof port_io, true},
    {&pic, sizeof pic, true},
    {&program_state, sizeof program_state, false},
    {&clock_state, sizeof clock_state, false},
    {&host_calls, sizeof host_calls, false},
    {&fossil, sizeof fossil, true},
    {&faults, sizeof faults, false},
    {&trace_state, sizeof trace_state, false},
    {&command_state, sizeof command_state, false},
    {&idle_state, sizeof idle_state, false},
    {&video, sizeof video, false},
    {&transport_telnet_state, sizeof transport_telnet_state, true},
    {&interrupt_state, sizeof interrupt_state, false},
    {&uart_models, sizeof uart_models, true},
    {&local_console, sizeof local_console, false},
    {&keyboard, sizeof keyboard, false},
    {&transport_state, sizeof transport_state, true},
    {&utf8_glyphs, sizeof utf8_glyphs, false},
    {&file_access, sizeof file_access, false},
    {&fatal_state, sizeof fatal_state, false},
    {&debug_file_state, sizeof debug_file_state, false},
    {&input_warnings, sizeof input_warnings, false},
    {&pcbsys, sizeof pcbsys, false},
    {&user_record, sizeof user_record, false},
    {&pcb_config, sizeof pcb_config, false},
    {&door, sizeof door, false},
    {&door_files, sizeof door_files, false},
    {&caller, sizeof caller, false},
    {&time_limits, sizeof time_limits, false},
    {&readbas, sizeof readbas, false},
    {&door_run, sizeof door_run, false},
    {&port_control, sizeof port_control, true},
    {&port_state, sizeof port_state, true},
    {&fossil_driver, sizeof fossil_driver, true},
    {&paging, sizeof paging, false},
    {&colours, sizeof colours, false},
    {&local_screen, sizeof local_screen, false},
    {&console_io, sizeof console_io, false},
    {&console_events, sizeof console_events, false},
    {&error_events, sizeof error_events, false},
    {&file_events, sizeof file_events, false},
    {&serial_events, sizeof serial_events, false},
    {&door_clock, sizeof door_clock, false},
    {&sysop_key_events, sizeof sysop_key_events, false},
    {&status_line, sizeof status_line, false},
    {&external_command, sizeof external_command, false},
    {&display_events, sizeof display_events, false},
    {&line_input_state, sizeof line_input_state, false},
    {&file_flags, sizeof file_flags, false},
    {&node_status, sizeof node_status, false},
    {&door_check_state, sizeof door_check_state, false},
    {&attach_point, sizeof attach_point, false},
    {&attach_client, sizeof attach_client, false},
};
constexpr size_t RECORD_COUNT = sizeof records / sizeof records[0];
// The run-time's record up to its fault stack.
constexpr size_t RUNTIME_KEPT = offsetof(RuntimeState, fault_stack);
// The monotonic clock at the start of every run (an hour, so no reading is near 0).
constexpr int64_t RUN_CLOCK_START_NS = int64_t{3600} * 1000000000;

// ---- the write guard ----

// True when path (absolute, or relative to the scratch directory, the current one) names
// something inside the scratch directory. The file itself may not exist yet, so its
// directory is resolved.
bool inside_scratch(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    char dir[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    const char* last = slash ? slash + 1 : path;
    if (std::strcmp(last, "..") == 0 || std::strcmp(last, ".") == 0) return false;
    if (slash == nullptr) {
        std::snprintf(dir, sizeof dir, ".");
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n == 0) n = 1;   // "/name": the root
        if (n >= sizeof dir) return false;
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    char real[PATH_MAX];
    if (realpath(dir, real) == nullptr) return false;
    const size_t len = h.dir_real.size();
    return std::strncmp(real, h.dir_real.c_str(), len) == 0 && (real[len] == '\0' || real[len] == '/');
}

// A write outside the scratch directory: refused; a finding unless the input asked for it.
bool refuse_outside(const char* path) {
    if (inside_scratch(path)) return false;
    const bool expected =
        h.armed && h.rules != nullptr && h.rules->outside_write_expected != nullptr && h.rules->outside_write_expected(path);
    if (!expected) {
        if (h.outside_writes++ == 0) std::snprintf(h.outside_path, sizeof h.outside_path, "%s", path ? path : "");
    }
    errno = EACCES;
    return true;
}

int guarded_open(const char* path, int flags, mode_t mode) {
    const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
    if (writes && refuse_outside(path)) return -1;
    // A name the input made up may be a device or a FIFO of the host, whose open or read
    // could wait for ever: only files and directories are opened, for reading too.
    struct stat st;
    if (h.armed && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return -1;
    }
    return h.libc_calls.open(path, flags, mode);
}

int guarded_unlink(const char* path) {
    if (refuse_outside(path)) return -1;
    return h.libc_calls.unlink(path);
}

int guarded_rename(const char* from, const char* to) {
    if (refuse_outside(from) || refuse_outside(to)) return -1;
    return h.libc_calls.rename(from, to);
}

int guarded_rename_noreplace(const char* from, const char* to) {
    if (refuse_outside(from) || refuse_outside(to)) return -1;
    return h.libc_calls.rename_noreplace(from, to);
}

// Leaving the scratch directory would send every later relative write elsewhere.
int guarded_chdir(const char* path) {
    if (refuse_outside(path)) return -1;
    return h.libc_calls.chdir(path);
}

void install_guard() {
    h.libc_calls = host_calls;
    host_calls.open = guarded_open;
    host_calls.unlink = guarded_unlink;
    host_calls.rename = guarded_rename;
    host_calls.rename_noreplace = guarded_rename_noreplace;
    host_calls.chdir = guarded_chdir;
    // The scratch files need not reach the disk: no target is about a power loss, and a
    // sync per write-back would make the call targets wait on the disk.
    host_calls.fsync = [](int) { return 0; };
}

// ---- the door's end ----

// The first exit procedure of every run: notes the run-time error that started the end
// (before the fatal sequence turns it into exit code 99), then hands on.
void note_runtime_error() {
    runtime_set_exit_proc(h.next_exit_proc);
    if (runtime_error_address() != 0) h.runtime_error = runtime_exit_code();
}

// Run-time errors a hostile file may lead to by design: a number out of range in a
// configuration line, and the I/O errors of files the door cannot go on without.
bool runtime_error_expected(uint16_t code) {
    return code == 0 || code == RUNTIME_RANGE_CHECK || (code >= 100 && code <= 106);
}

// ---- the door's sleep ----

// Where the idle call sleeps during a run (its poll seam): ready descriptors are looked at,
// and when none is ready the time the door meant to sleep passes at once on the clock.
int virtual_ppoll(struct pollfd* fds, unsigned long count, const struct timespec* timeout) {
    if (!h.armed) return ppoll(fds, static_cast<nfds_t>(count), timeout, nullptr);
    const struct timespec look = {0, 0};
    const int ready = count > 0 ? ppoll(fds, static_cast<nfds_t>(count), &look, nullptr) : 0;
    if (ready != 0) return ready;
    if (timeout == nullptr) fuzz_finding("the door went to sleep with no deadline and nothing that could wake it");
    h.clock_ns += static_cast<int64_t>(timeout->tv_sec) * 1000000000 + timeout->tv_nsec;
    return 0;
}

// ---- a sysop who answers ----

void answer_waits() {
    if (!h.armed) return;
    if (!keyboard.has_pending_scan && !bios_key_waiting()) keyboard_push(0x1C0D);   // Enter
}

// ---- reset ----

void close_all_handles() {
    for (int16_t handle = DOS_FIRST_HANDLE; handle < DOS_HANDLE_END; ++handle) {
        if (!dos_files.handles[handle].in_use) continue;
        uint16_t error = 0;
        dos_close(handle, &error);
    }
}

int open_handle_count() {
    int n = 0;
    for (int16_t handle = DOS_FIRST_HANDLE; handle < DOS_HANDLE_END; ++handle)
        if (dos_files.handles[handle].in_use) ++n;
    return n;
}

// Empties the scratch directory (the door writes nothing below it but files).
void empty_scratch() {
    DIR* d = opendir(h.dir.c_str());
    if (d == nullptr) fuzz_finding("the scratch directory %s cannot be read", h.dir.c_str());
    char path[PATH_MAX];
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::snprintf(path, sizeof path, "%s/%s", h.dir.c_str(), e->d_name);
        if (unlink(path) != 0) {
            // A directory: the door made one (it never should in these targets).
            fuzz_finding("the door left %s behind, which is not a file", path);
        }
    }
    closedir(d);
}

// Puts every record back as the program loaded it, after giving back what the last run
// took from the host (descriptors, memory).
void reset_door() {
    close_all_handles();
    if (h.line_used)
        for (int com = 1; com <= TRANSPORT_LINES; ++com) transport_close(com);
    dos_memory_state = h.memory_fresh;
    std::memcpy(dos_memory_state.arena, h.arena_head, FUZZ_MEMORY_HEAD);
    std::memcpy(dos_memory_state.heap, h.heap_head, FUZZ_MEMORY_HEAD);
    for (size_t i = 0; i < RECORD_COUNT; ++i) {
        if (records[i].line && !h.line_used) continue;
        std::memcpy(records[i].at, h.loaded[i].data(), records[i].size);
    }
    std::memcpy(static_cast<void*>(&runtime_state), h.runtime_loaded.data(), RUNTIME_KEPT);
    caller_log.logoff_done = false;
    install_guard();
    empty_scratch();
}

// The door runs in the scratch directory (where "$door.err" goes); between runs the process
// is back where it started, so the fuzzer's own relative paths (corpus, artifacts) hold.
void enter_scratch() {
    if (chdir(h.dir.c_str()) != 0) fuzz_finding("cannot enter the scratch directory %s", h.dir.c_str());
}

void leave_scratch() {
    if (!h.initialised || h.start_dir_fd < 0) return;
    if (fchdir(h.start_dir_fd) != 0) {
        // Nothing sensible is left to do but say so; the next run enters the scratch again.
        std::fputs("fuzz harness: cannot go back to the starting directory\n", stderr);
    }
}

void remove_scratch() { fuzz_remove_scratch(); }

}  // namespace

// ---- the wrapped host functions ----

extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (h.armed) {
        h.armed = false;
        h.outcome.ended = true;
        h.outcome.exit_code = code;
        std::longjmp(h.jump, 1);
    }
    __real_exit(code);
}

extern "C" [[noreturn]] void __wrap__exit(int code) {
    if (h.armed) {
        h.armed = false;
        h.outcome.ended = true;
        h.outcome.exit_code = code;
        std::longjmp(h.jump, 1);
    }
    __real__exit(code);
}

extern "C" int __wrap_clock_gettime(clockid_t clock, struct timespec* ts) {
    if (!h.armed || clock != CLOCK_MONOTONIC) return __real_clock_gettime(clock, ts);
    // Inside a run the monotonic clock (everything the door's clock follows) moves only
    // where the door sleeps (virtual_ppoll), so a run does the same on every replay, and a
    // loop that waits for time to pass without sleeping shows as the hang it would be.
    ts->tv_sec = static_cast<time_t>(h.clock_ns / 1000000000);
    ts->tv_nsec = static_cast<long>(h.clock_ns % 1000000000);
    return 0;
}

// ---- seeds ----

void fuzz_add_seed(FuzzSeeds* seeds, std::string_view name, std::string_view input) {
    seeds->names.emplace_back(name);
    seeds->inputs.emplace_back(input);
}

FuzzSeeds fuzz_target_seeds() {
    FuzzSeeds seeds;
    if (fuzz_seeds != nullptr) fuzz_seeds(&seeds);
    return seeds;
}

std::string fuzz_source_file(const char* relative_path) {
    std::string path = std::string(QUINPICK_SOURCE_DIR) + "/" + relative_path;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::string();
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// ---- set-up ----

void fuzz_init() {
    if (h.initialised) return;
    h.initialised = true;
    h.start_dir_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    h.owner_pid = getpid();
    // The door's clock starts at the same moment for every input, at the speed of the
    // monotonic clock, which inside a run moves only where the door sleeps.
    setenv("KESCLOCK", "2024-03-01 10:00:00", 1);
    setenv("KESCONSOLE", "headless", 1);
    setenv("KESROWS", "25", 1);
    for (const char* name : {"PCB", "OVCRT", "NOCD", "KESFAULTS", "KESDEBUG", "KESTRNS", "KESBAUD", "KESFOSSIL",
                             "RETRY_COUNT", "CAPFILE", "DSZLOG", "COMSPEC", "EXTUSER", "CONFINFO", "PCB-G",
                             "COMBASE", "COMIRQ", "NO16550", "KESDOSMEM", "KESHEAP", "KESPRN"})
        unsetenv(name);
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        char name[] = "KESDRIVE_X";
        name[9] = drive;
        unsetenv(name);
    }
    for (int com = 1; com <= 8; ++com) {
        char name[] = "KESCOMX";
        name[6] = static_cast<char>('0' + com);
        unsetenv(name);
    }

    h.dir = make_bbs_temp_dir();
    if (h.dir.empty()) fuzz_finding("no scratch directory could be made under /tmp");
    char real[PATH_MAX];
    if (realpath(h.dir.c_str(), real) == nullptr) fuzz_finding("cannot resolve %s", h.dir.c_str());
    h.dir_real = real;
    std::atexit(remove_scratch);

    h.loaded.resize(RECORD_COUNT);
    for (size_t i = 0; i < RECORD_COUNT; ++i) {
        const uint8_t* at = static_cast<const uint8_t*>(records[i].at);
        h.loaded[i].assign(at, at + records[i].size);
    }
    const uint8_t* runtime_bytes = reinterpret_cast<const uint8_t*>(&runtime_state);
    h.runtime_loaded.assign(runtime_bytes, runtime_bytes + RUNTIME_KEPT);
    dos_largest_block();
    heap_largest_block();
    if (dos_memory_state.arena == nullptr || dos_memory_state.heap == nullptr)
        fuzz_finding("the DOS memory arena or the heap could not be set up");
    h.memory_fresh = dos_memory_state;
    std::memcpy(h.arena_head, dos_memory_state.arena, FUZZ_MEMORY_HEAD);
    std::memcpy(h.heap_head, dos_memory_state.heap, FUZZ_MEMORY_HEAD);
    install_guard();
}

void fuzz_uses_line() {
    if (h.line_used) return;
    h.line_used = true;
}

const char* fuzz_dir() { return h.dir.c_str(); }

void fuzz_remove_scratch() {
    if (!h.dir.empty() && getpid() == h.owner_pid) remove_bbs_dir(h.dir);
}

void fuzz_write_file(const char* name, const void* data, size_t size) {
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%s", h.dir.c_str(), name);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fuzz_finding("cannot write %s: %s", path, std::strerror(errno));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0) fuzz_finding("cannot write %s: %s", path, std::strerror(errno));
        p += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

void fuzz_write_input_file(const char* name, const uint8_t* data, size_t size) {
    // Kept from run to run: only its capacity grows, so a run that ends by a jump leaks nothing.
    static std::string bytes;
    bytes.assign(reinterpret_cast<const char*>(data), size);
    if (h.dir.size() == FUZZ_SEED_DIR.size()) {
        for (size_t at = bytes.find(FUZZ_SEED_DIR); at != std::string::npos; at = bytes.find(FUZZ_SEED_DIR, at + 1))
            bytes.replace(at, FUZZ_SEED_DIR.size(), h.dir);
    }
    fuzz_write_file(name, bytes.data(), bytes.size());
}

std::string fuzz_fixture_bytes(const char* name, const std::function<bool(const std::string& dir)>& write) {
    std::string dir = make_bbs_temp_dir();
    if (dir.empty()) return std::string();
    std::string bytes;
    if (write(dir)) {
        FILE* f = std::fopen((dir + "/" + name).c_str(), "rb");
        if (f != nullptr) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
            std::fclose(f);
        }
    }
    remove_bbs_dir(dir);
    return bytes;
}

std::string fuzz_read_file(const char* name) {
    std::string path = h.dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

void fuzz_start_door(const char* parameter1) {
    std::snprintf(h.arg_program, sizeof h.arg_program, "quinpick");
    std::snprintf(h.arg_first, sizeof h.arg_first, "%s", parameter1);
    std::snprintf(h.arg_dir, sizeof h.arg_dir, "%s", h.dir.c_str());
    h.argv[0] = h.arg_program;
    h.argv[1] = h.arg_first;
    h.argv[2] = h.arg_dir;
    h.argv[3] = nullptr;
    program_init(3, h.argv);
    kit_register_events();
    local_screen_init();
    diagnostics_init();
    file_access_init();
    init_defaults();
    display_file_init();
    install_hooks();
    // First in the exit chain, so it sees a run-time error before the fatal sequence does.
    h.next_exit_proc = runtime_exit_proc();
    runtime_set_exit_proc(note_runtime_error);
}

// ---- one run ----

int fuzz_run(const uint8_t* data, size_t size, void (*body)(const uint8_t* data, size_t size),
             const FuzzRules& rules) {
    fuzz_init();
    h.rules = &rules;
    h.input = data;
    h.input_size = size;
    h.outcome = FuzzOutcome{};
    h.runtime_error = 0;
    h.outside_writes = 0;
    h.outside_path[0] = '\0';
    h.clock_ns = RUN_CLOCK_START_NS;
    enter_scratch();
    idle_state.poll_call = virtual_ppoll;
    if (rules.answer_waits) idle_add_safe_point(answer_waits);
    h.dos_free_at_start = largest_dos_block();

    if (setjmp(h.jump) == 0) {
        h.armed = true;
        body(data, size);
        h.armed = false;
    }
    h.armed = false;
    h.outcome.runtime_error = h.runtime_error;

    if (h.outside_writes > 0)
        fuzz_finding("the door tried %d write(s) outside its scratch directory, the first to %s", h.outside_writes,
                     h.outside_path);
    if (h.outcome.ended) {
        if (!rules.may_end)
            fuzz_finding("the door ended the process (exit code %d, run-time error %u) on an input it must survive",
                         h.outcome.exit_code, h.outcome.runtime_error);
        if (!runtime_error_expected(h.outcome.runtime_error))
            fuzz_finding("run-time error %u (exit code %d)", h.outcome.runtime_error, h.outcome.exit_code);
    } else {
        // A body that came back must leave nothing half done.
        if (int open = open_handle_count(); open > 0) fuzz_finding("%d file(s) left open", open);
        if (uint32_t free_now = largest_dos_block(); free_now != h.dos_free_at_start)
            fuzz_finding("DOS memory not given back: %u bytes free before, %u after", h.dos_free_at_start, free_now);
    }
    if (rules.after) rules.after(h.outcome);
    h.rules = nullptr;
    reset_door();
    leave_scratch();
    return 0;
}

// ---- findings ----

void fuzz_finding(const char* format, ...) {
    h.armed = false;
    leave_scratch();   // the fuzzer writes the input where it was started
    fuzz_remove_scratch();  // the process ends here without its exit handlers
    std::fputs("FUZZ FINDING: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}

// ---- libFuzzer's start ----

// With FUZZ_SEED_OUT set, writes the target's seeds into that directory (made when
// missing) and ends; the build and bench/fuzz_all.sh use it to seed the corpus.
// Weak, so a target that brings its own start keeps it.
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init();
    const char* out = getenv("FUZZ_SEED_OUT");
    if (out == nullptr || *out == '\0') return 0;
    std::string dir = out;
    for (size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0755);
    FuzzSeeds seeds = fuzz_target_seeds();
    for (size_t i = 0; i < seeds.inputs.size(); ++i) {
        std::string path = dir + "/" + seeds.names[i];
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) fuzz_finding("cannot write the seed %s", path.c_str());
        std::fwrite(seeds.inputs[i].data(), 1, seeds.inputs[i].size(), f);
        std::fclose(f);
    }
    std::printf("%zu seeds written to %s\n", seeds.inputs.size(), dir.c_str());
    std::exit(0);
}
