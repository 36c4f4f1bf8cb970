// Fuzz target: $DOOR.CMD, the one-line command file a program run by the door
// may leave in the BBS's directory: read through the configuration line
// reader into the answer line, then deleted. The answer must be the file's
// first line as that reader gives it, and the file must be gone.
//
// Input: the file.
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "kit/run/door_files.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/util/control_chars.h"

namespace {

// The first line as the line reader returns it with a limit of 255: up to LF or Ctrl-Z,
// CRs dropped, a 256th character consumed and lost, then cut to 254 characters; a Ctrl-Z
// alone when the data ends before any character.
std::string expected_line(const uint8_t* data, size_t size) {
    std::string line;
    size_t i = 0;
    bool ended_by_lf = false;
    for (; i < size; ++i) {
        const uint8_t c = data[i];
        if (c == '\n') {
            ended_by_lf = true;
            break;
        }
        if (c == CTRL_Z) break;
        if (c == '\r') continue;
        if (line.size() == 255) {
            ended_by_lf = true;   // the line was cut: not the end of the data
            break;
        }
        line += static_cast<char>(c);
    }
    if (!ended_by_lf && line.empty()) return "\x1a";
    if (line.size() > 254) line.resize(254);
    return line;
}

void body(const uint8_t* data, size_t size) {
    fuzz_write_file("$DOOR.CMD", data, size);
    fuzz_start_door("NONE");
    read_door_cmd();
}

void after(const FuzzOutcome& outcome) {
    if (outcome.ended) return;
    if (fuzz_read_file("$DOOR.CMD") != "<missing>") fuzz_finding("$DOOR.CMD is still there after it was read");
    const FuzzHarnessState& h = fuzz_harness;
    const std::string want = expected_line(h.input, h.input_size);
    if (door.input_line.view() != want)
        fuzz_finding("$DOOR.CMD gave an answer line of %d characters, %zu expected", door.input_line.length(),
                     want.size());
}

const FuzzRules rules = {false, nullptr, false, after};

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    fuzz_add_seed(seeds, "command", "Q\r\n");
    fuzz_add_seed(seeds, "words", "1 2 3 G\r\nsecond line\r\n");
    fuzz_add_seed(seeds, "long", std::string(300, 'w') + "\r\n");
    fuzz_add_seed(seeds, "empty", "");
    fuzz_add_seed(seeds, "ctrl_z", "ab\x1a" "cd\r\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
