// A driver for the fuzz targets without libFuzzer, for the normal and the
// sanitizer builds (g++): runs the target's own seeds, every file of the
// directories given (committed seeds, kept regression inputs), then a fixed
// number of deterministic mutations of them from a fixed seed. The test suite
// runs each target this way as a short smoke run.
//
//   <target> [--runs N] [--seed S] DIR...
//
// An input that aborts, faults or hangs (20 seconds) is written to
// <target>-failed-input in the current directory, its origin is printed, and
// the run fails.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr unsigned HANG_SECONDS = 20;   // one input running longer than this is a hang
constexpr size_t LONGEST_INPUT = 64 * 1024;   // mutations never grow an input past this

struct DriverState {
    std::string failed_path;    // <start directory>/<target>-failed-input
    const std::string* input;   // the input being run
    std::string origin;         // where it came from, for the report
};

DriverState driver;

// Keeps the input that failed where the developer can replay it.
void keep_failed_input() {
    if (driver.input == nullptr) return;
    const char* name = driver.failed_path.c_str();
    FILE* f = fopen(name, "wb");
    if (f != nullptr) {
        fwrite(driver.input->data(), 1, driver.input->size(), f);
        fclose(f);
    }
    fprintf(stderr, "standalone driver: input %s failed; kept as %s (%zu bytes)\n", driver.origin.c_str(), name,
            driver.input->size());
    // The process dies without its exit handlers, which would remove the scratch directory.
    fuzz_remove_scratch();
}

void on_fatal_signal(int sig) {
    keep_failed_input();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_failure_hooks() {
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) signal(sig, on_fatal_signal);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(keep_failed_input);
#endif
}

bool read_file(const std::string& path, std::string* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out->append(buf, n);
    fclose(f);
    return true;
}

// Every regular file of dir, sorted by name; a missing directory gives none.
void add_dir(const std::string& dir, std::vector<std::string>* inputs, std::vector<std::string>* origins) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string bytes;
        if (!read_file(dir + "/" + name, &bytes)) continue;
        inputs->push_back(bytes);
        origins->push_back(dir + "/" + name);
    }
}

// ---- deterministic mutations ----

uint64_t rng_state;

uint64_t next_random() {
    // xorshift64*: fixed seed, so every run of the suite tries the same inputs.
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return rng_state * 2685821657736338717ull;
}

size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next_random() % n); }

// Bytes that mean something to the door's readers and interpreters.
constexpr uint8_t INTERESTING[] = {0x00, 0x01, 0x03, 0x08, 0x0B, 0x0D, 0x0A, 0x11, 0x13, 0x1A, 0x1B, '[', ';',
                                   '0',  '1',  '9',  '-',  ' ',  '$',  '@',  'X',  'm',  'H',  '?',  ':',  '\\',
                                   '/',  0x7F, 0x80, 0xE3, 0xFE, 0xFF};

void mutate_once(std::string* s, const std::vector<std::string>& pool) {
    switch (below(8)) {
        case 0:   // flip a bit
            if (!s->empty()) (*s)[below(s->size())] ^= static_cast<char>(1u << below(8));
            break;
        case 1:   // set a byte to an interesting value
            if (!s->empty()) (*s)[below(s->size())] = static_cast<char>(INTERESTING[below(sizeof INTERESTING)]);
            break;
        case 2:   // insert interesting bytes
            if (s->size() < LONGEST_INPUT)
                s->insert(below(s->size() + 1), below(4) + 1, static_cast<char>(INTERESTING[below(sizeof INTERESTING)]));
            break;
        case 3:   // delete a run
            if (!s->empty()) {
                size_t at = below(s->size());
                s->erase(at, below(std::min<size_t>(s->size() - at, 16)) + 1);
            }
            break;
        case 4:   // duplicate a run
            if (!s->empty() && s->size() < LONGEST_INPUT) {
                size_t at = below(s->size());
                size_t n = below(std::min<size_t>(s->size() - at, 64)) + 1;
                s->insert(below(s->size() + 1), s->substr(at, n));
            }
            break;
        case 5:   // a random byte
            if (!s->empty()) (*s)[below(s->size())] = static_cast<char>(next_random());
            break;
        case 6:   // splice in a piece of another input
            if (!pool.empty()) {
                const std::string& other = pool[below(pool.size())];
                if (!other.empty() && s->size() < LONGEST_INPUT) {
                    size_t at = below(other.size());
                    s->insert(below(s->size() + 1), other.substr(at, below(std::min<size_t>(other.size() - at, 128)) + 1));
                }
            }
            break;
        default:   // cut the end off
            if (!s->empty()) s->resize(below(s->size()));
            break;
    }
}

void run_one(const std::string& input, const std::string& origin) {
    driver.input = &input;
    driver.origin = origin;
    alarm(HANG_SECONDS);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    alarm(0);
    driver.input = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // The door runs in a scratch directory, so the failed input's place is fixed now.
    std::string name = argv[0];
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    char cwd[4096];
    driver.failed_path = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + name + "-failed-input";
    long runs = 3000;
    uint64_t seed = 0x5eed2024u;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = strtol(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) seed = strtoull(argv[++i], nullptr, 0);
        else dirs.emplace_back(argv[i]);
    }
    install_failure_hooks();
    fuzz_init();

    std::vector<std::string> inputs;
    std::vector<std::string> origins;
    FuzzSeeds own = fuzz_target_seeds();
    for (size_t i = 0; i < own.inputs.size(); ++i) {
        inputs.push_back(own.inputs[i]);
        origins.push_back("seed " + own.names[i]);
    }
    for (const std::string& dir : dirs) add_dir(dir, &inputs, &origins);
    if (inputs.empty()) {
        inputs.emplace_back();
        origins.emplace_back("the empty input");
    }

    for (size_t i = 0; i < inputs.size(); ++i) run_one(inputs[i], origins[i]);

    rng_state = seed != 0 ? seed : 1;
    for (long k = 0; k < runs; ++k) {
        const size_t base = below(inputs.size());
        std::string m = inputs[base];
        const size_t steps = below(4) + 1;
        for (size_t s = 0; s < steps; ++s) mutate_once(&m, inputs);
        run_one(m, "mutation " + std::to_string(k) + " of " + origins[base]);
    }
    printf("standalone driver: %zu inputs and %ld mutations ran without a finding\n", inputs.size(), runs);
    return 0;
}
