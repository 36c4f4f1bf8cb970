// Fuzz target: the sysop's key file (Alt-I), whose characters the key wait
// hands out one per key as if they were typed, until the file's data ends.
// Every key must be the file's next byte (a byte that would mean "the call is
// over" is no key, as when the sysop types it), the file must be closed at its
// end, and the door must then wait for the keyboard again.
//
// Input: the file.
#include <cstdint>

#include "fuzz/harness.h"
#include "kit/console/console_io.h"
#include "kit/state/door_state.h"
#include "kit/util/control_chars.h"

namespace {

void body(const uint8_t* data, size_t size) {
    fuzz_write_file("KEYS", data, size);
    fuzz_start_door("NONE");
    door.local_mode = true;
    door.run_mode = 'K';   // the sysop's own local run, whose time does not run out
    if (!start_key_file("KEYS")) fuzz_finding("the key file did not open");
    // The file's data ends at its first Ctrl-Z.
    size_t keys = 0;
    while (keys < size && data[keys] != CTRL_Z) ++keys;
    for (size_t i = 0; i < keys; ++i) {
        const uint8_t key = await_key();
        if (key == NO_CHAR && !door.call_ended)
            fuzz_finding("key %zu of the key file said the call is over while it goes on", i + 1);
        const uint8_t want = data[i] == NO_CHAR ? KEY_NONE : data[i];
        if (key != want) fuzz_finding("key %zu of the key file came as %u, the file holds %u", i + 1, key, data[i]);
    }
    // The end of the file: it closes, and the key comes from the keyboard (the sysop's Enter).
    const uint8_t after = await_key();
    if (console_io.input_from_file) fuzz_finding("the key file is still being read after its end");
    if (after != CR) fuzz_finding("after the key file's end the key was %u, not the sysop's Enter", after);
}

const FuzzRules rules = {false, nullptr, true, nullptr};

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    fuzz_add_seed(seeds, "menu_keys", "1\r5\r\r6\r");
    fuzz_add_seed(seeds, "lines", "first line\r\nsecond\n\x1a" "after the end");
    fuzz_add_seed(seeds, "control", "\x1b[A\x0b\x13\x7f\x08\xff\xfe");
    fuzz_add_seed(seeds, "empty", "");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
