// Fuzz target for the sysop's answer translation file: the input is the file (and,
// before a first NUL byte, an answer of its own), and translate_answer reads it for a
// few answers and security levels. EXEC- entries reach a command processor that runs
// nothing (COMSPEC is true), DISP- requests meet a security list that refuses them, so
// a run touches nothing outside its scratch directory; where the door waits for a key (a
// password the security list asks for, a prompt) the caller presses Enter.
// No run may end the call or leave the answer line longer than it can be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kit/console/local_screen.h"
#include "kit/files/memory.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/run/door_run.h"
#include "kit/run/pcboard_dat.h"
#include "kit/run/translation.h"
#include "kit/state/caller.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"

namespace {

struct FuzzDoor {
    bool ready;            // the door's floors are wired and the scratch directory made
    char dir[64];          // the scratch directory (absolute names: libFuzzer reads its corpus relative to ours)
};

FuzzDoor fuzz_door;

// A file of the scratch directory.
std::string at(const char* name) { return std::string(fuzz_door.dir) + "/" + name; }

void write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(at(name).c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// The idle call: the door waits for a key, so the caller presses Enter (an empty answer);
// no wait outlasts the run.
int press_enter(struct pollfd*, unsigned long, const struct timespec*) {
    if (!bios_key_waiting()) keyboard_push(0x1C0D);
    return 0;
}

void set_up_once() {
    if (fuzz_door.ready) return;
    setenv("KESCONSOLE", "headless", 1);
    setenv("KESCLOCK", "2024-03-01 10:00:00*1000", 1);
    setenv("COMSPEC", "/bin/true", 1);   // an EXEC- entry's command runs nothing
    unsetenv("EXECSAVE");
    unsetenv("KESFAULTS");
    std::strcpy(fuzz_door.dir, "/tmp/xlatfuzzXXXXXX");
    if (mkdtemp(fuzz_door.dir) == nullptr) std::abort();
    kit_register_events();
    clock_init();
    local_screen_init();
    idle_state.poll_call = press_enter;
    // Every display request is refused: the display engine has a target of its own.
    const char list[] = ",*,65535,\r\n,*.*,65535,\r\n";
    write_file("SECURITY", reinterpret_cast<const uint8_t*>(list), sizeof list - 1);
    fuzz_door.ready = true;
}

// The door's records each run needs, set afresh (a harness may reset every record between runs).
void set_up_run() {
    setenv("COMSPEC", "/bin/true", 1);
    savestr(&pcb_config.file_security_list, at("SECURITY"));
    door_files.door_res_file = at("$DOOR.RES");
    door_run.pcb_dir = fuzz_door.dir;
    door.local_mode = true;
    door.run_mode = 'K';   // a local start: a caller of level 0 keeps their time
}

void translate_one(const std::string& answer, uint16_t security, const char* language) {
    caller.security_level = security;
    caller.user_language = language;
    door.input_line = answer;
    door.input_word.clear();
    door.line_counter = 1;
    while (bios_key_waiting()) bios_read_key();
    translate_answer(at("KESXMORE"));
    if (door.input_line.length() > door.input_line.capacity()) __builtin_trap();
    if (door.call_ended) __builtin_trap();   // nothing in a translation ends the call
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    set_up_run();
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    std::string own_answer;
    const uint8_t* file = data;
    size_t file_size = size;
    if (nul != nullptr) {
        own_answer.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));
        if (own_answer.size() > 255) own_answer.resize(255);
        file = nul + 1;
        file_size = size - static_cast<size_t>(nul - data) - 1;
    }
    write_file("KESXMORE", file, file_size);
    write_file("KESXMORE.SPA", file, file_size / 2);   // a cut copy as the Spanish variant
    const char* answers[] = {"G NOW", "A", "X Y Z", "H;1,2", "DISP-X", "", "  "};
    for (const char* a : answers) translate_one(a, 20, "");
    translate_one("G NOW", 0, ".SPA");
    translate_one("A B", 65535, ".SPA");
    if (nul != nullptr) translate_one(own_answer, 100, "");
    unlink(at("$DOOR.CMD").c_str());
    return 0;
}
