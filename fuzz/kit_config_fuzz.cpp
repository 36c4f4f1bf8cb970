// Fuzz target: the kit configuration file (parameter 1), whose first line
// chooses the serial driver: "I" or "H" (either case) the direct UART, anything
// else the FOSSIL. The choice must follow the first character of the file's
// first line exactly.
//
// Input: the file.
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/util/paths.h"

namespace {

void body(const uint8_t* data, size_t size) {
    fuzz_write_file("KIT.CNF", data, size);
    fuzz_start_door("KIT.CNF");
    door.program_name = path_base_name(door_run.config_file_name);
    read_comm_method();
    const uint8_t first = size > 0 ? data[0] : 0;
    const bool uart = first == 'I' || first == 'i' || first == 'H' || first == 'h';
    if (door_run.use_fossil == uart)
        fuzz_finding("a configuration file starting with byte %u chose the %s driver", first,
                     door_run.use_fossil ? "FOSSIL" : "UART");
}

const FuzzRules rules = {false, nullptr, false, nullptr};

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    std::string cnf = fuzz_source_file("door/QUINPICK.CNF");
    if (!cnf.empty()) fuzz_add_seed(seeds, "quinpick_cnf", cnf);
    fuzz_add_seed(seeds, "uart", "I\r\n");
    fuzz_add_seed(seeds, "uart_high", "h 16550 COM1\r\nsecond line\r\n");
    fuzz_add_seed(seeds, "fossil", "F\r\n");
    fuzz_add_seed(seeds, "blank_first", "\r\nI\r\n");
    fuzz_add_seed(seeds, "ctrl_z", "\x1aI");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
