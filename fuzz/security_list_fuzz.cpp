// Fuzz target for the BBS's file security list: the input is the list, and
// check_file_security consults it for a few requested files and security levels. A
// password question is answered by keys queued beforehand, so no run waits; the list is
// always there, so the missing-list end (fatal 701) never comes. A run must leave the
// list closed and the call going.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/files/memory.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/run/file_checks.h"
#include "kit/run/door_run.h"
#include "kit/run/pcboard_dat.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"

namespace {

struct FuzzDoor {
    bool ready;        // the door's floors are wired and the scratch directory made
    char dir[64];      // the scratch directory
    char list[96];     // the security list's name
};

FuzzDoor fuzz_door;

void set_up_once() {
    if (fuzz_door.ready) return;
    setenv("KESCONSOLE", "headless", 1);
    setenv("KESCLOCK", "2024-03-01 10:00:00*1000", 1);
    unsetenv("KESFAULTS");
    std::strcpy(fuzz_door.dir, "/tmp/seclfuzzXXXXXX");
    if (mkdtemp(fuzz_door.dir) == nullptr) std::abort();
    std::snprintf(fuzz_door.list, sizeof fuzz_door.list, "%s/SECURITY", fuzz_door.dir);
    kit_register_events();
    clock_init();
    local_screen_init();
    fuzz_door.ready = true;
}

// The run's keys alone: none left over from the run before, typed ahead or in the keyboard.
void queue_keys(const char* keys) {
    console_io.local_keys.clear();
    while (bios_key_waiting()) bios_read_key();
    for (const char* k = keys; *k; ++k) keyboard_push(static_cast<uint8_t>(*k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    door.local_mode = true;
    door.run_mode = 'K';   // a local start: a caller of level 0 keeps their time
    FILE* f = std::fopen(fuzz_door.list, "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    const char* paths[] = {"C:\\FILES\\A.ZIP", "A.TXT", "C:\\OTHER\\AB.TXT", "c:\\files\\b.zip", "", "\\", "C:",
                           "C:\\A\\B\\C\\D\\VERYLONGNAME.EXTENSION"};
    const uint16_t levels[] = {0, 20, 65535};
    // A second Enter answers the pause after a wrong password.
    const char* answers[] = {"free\r\r", "\r", "x\b\b\by\r\r"};
    int k = 0;
    for (const char* path : paths) {
        for (uint16_t level : levels) {
            caller.security_level = level;
            door.line_counter = 1;
            queue_keys(answers[k++ % 3]);
            check_file_security(ShortString<128>(path), ShortString<50>(fuzz_door.list));
            if (readbas.readbas_open) __builtin_trap();
            if (door.call_ended) __builtin_trap();
        }
    }
    return 0;
}
