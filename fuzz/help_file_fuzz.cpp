// Fuzz target for help files and the door result file: the input is a file shown with
// show_help (topics, subtopics, "~" and "~~" lines, $HELPFILE$, long lines, Ctrl-Z) and
// then as a result file to a remote caller, while a scripted caller answers the topic,
// More: and Enter prompts with keys taken from the input. The call ends when the keys run
// out, so every wait ends; a run that does not return is a hang, one that faults a crash.
//
// Input: byte 0 is the number of key bytes at the end of the input, byte 1 the caller's
// page length; the bytes between are the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/display/help.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/run/door_run.h"
#include "kit/serial/port.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"

namespace help_fuzz {

struct Keys {
    const uint8_t* bytes;   // what the caller types, in order
    size_t count;
    size_t next;
};

inline Keys keys;
inline uint64_t keys_typed;   // keys typed over all inputs, for a check that the prompts were reached

// The idle call: the door waits for a key, so the caller types the next one; when the
// keys are used up the caller hangs up.
inline int type_next_key(struct pollfd*, unsigned long, const struct timespec*) {
    while (keys.next < keys.count) {
        const uint8_t k = keys.bytes[keys.next++];
        if (k == 0) continue;   // no extended keys: the sysop's keys are not fuzzed here
        keyboard_push(k);
        ++keys_typed;
        return 0;
    }
    end_call();
    return 0;
}

inline void start_door_once() {
    static bool started = false;
    if (started) return;
    started = true;
    setenv("KESCONSOLE", "headless", 1);
    setenv("KESCLOCK", "2026-12-22 10:00:00", 1);
    char dir[] = "/tmp/help_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) abort();
    char name[] = "help_fuzz";
    char none[] = "NONE";
    char local[] = "LOCAL";
    char* argv[] = {name, none, dir, local, nullptr};
    kit_start(4, argv);
    idle_state.poll_call = type_next_key;
}

inline void show_input(const uint8_t* data, size_t size) {
    start_door_once();
    if (size < 2) return;
    size_t key_count = data[0];
    if (key_count > size - 2) key_count = size - 2;
    const uint8_t* file = data + 2;
    const size_t file_size = size - 2 - key_count;
    FILE* f = std::fopen("KESMORE", "wb");
    if (f == nullptr) abort();
    if (file_size > 0 && std::fwrite(file, 1, file_size, f) != file_size) abort();
    std::fclose(f);

    door.call_ended = false;
    door.local_mode = true;
    door.ansi_mode = (data[1] & 0x80) != 0;
    door.input_line.clear();
    door.run_mode = '-';
    caller.security_level = 20;
    set_field_byte(user_record, user_fields::page_length, data[1] & 0x7F);
    // A whole day allowed from 10:00: the time limit never ends a run.
    set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 1440);
    set_field_word(pcbsys, pcbsys_fields::logon_minute, 10 * 60);
    set_field_word(pcbsys, pcbsys_fields::minutes_left, 1440);
    start_page();
    keys = Keys{file + file_size, key_count, 0};
    show_help("KESMORE");
    // The same bytes as a result file for a remote caller, from the start of a call.
    door.call_ended = false;
    door.local_mode = false;
    start_page();
    keys.next = 0;
    display_file("KESMORE", DISPLAY_RESULT);
    door.local_mode = true;
}

}  // namespace help_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    help_fuzz::show_input(data, size);
    return 0;
}
