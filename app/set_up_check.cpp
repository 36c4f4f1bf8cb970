// The door's set-up check: its own files, then the kit's checks of a call.
#include "app/set_up_check.h"

#include <cstring>

#include "app/lottery.h"
#include "kit/door.h"

namespace {

constexpr int MAX_PARAMS = 16;

using Text = ShortString<255>;

Text door_directory_text() {
    char cwd[256];
    return Text(door_directory(cwd, sizeof cwd));
}

// What the door reads of its own files before and after it opens: a call cannot go on
// without QUINPICK.CNF's two lines and QUINPICK.SCR. The sysop's display files are shown
// when asked for, and a missing one shows nothing.
void check_door_files() {
    Text where = " in the door's directory ";
    where += door_directory_text();
    if (!file_readable("QUINPICK.CNF")) {
        Text text = "not found";
        text += where;
        check_line(CheckResult::fail, "QUINPICK.CNF", text.view());
    }
    ShortString<80> name;
    uint8_t status = CONFIG_GOOD;
    read_app_config(&name, &status);
    if (status != CONFIG_GOOD)
        check_line(CheckResult::fail, "QUINPICK.CNF", "fewer than two lines (line 2 is the BBS's name)");
    Text text = "the BBS's name \"";
    text += name.view().substr(4);   // without the colour code read_app_config puts first
    text += "\"";
    check_line(CheckResult::ok, "QUINPICK.CNF", text.view());
    if (!file_readable("QUINPICK.SCR")) {
        Text missing = "not found";
        missing += where;
        check_line(CheckResult::fail, "QUINPICK.SCR", missing.view());
    }
    check_line(CheckResult::ok, "QUINPICK.SCR", "the menu screen can be read");
    for (const char* file : {"KESCHAT", "KESDUMP"}) {
        const bool found = file_readable(file);
        check_line(found ? CheckResult::ok : CheckResult::note, file,
                   found ? "can be read" : "not found: the caller sees no screen for it");
    }
}

}  // namespace

bool check_requested(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], "--check") == 0; }

void run_set_up_check(int argc, char** argv) {
    // The check reports on standard output: the sysop's terminal stays as it is.
    keep_terminal_off();
    static char* params[MAX_PARAMS + 1];
    int count = 0;
    params[count++] = argv[0];
    for (int i = 2; i < argc && count < MAX_PARAMS; ++i) params[count++] = argv[i];
    params[count] = nullptr;
    kit_start(count, params);
    check_start();
    if (count < 3)
        check_line(CheckResult::fail, "command line", "Usage: quinpick --check CONFIG_FILE SYSTEM_DIR [LOCAL]");
    check_door_files();
    door_check();
    Text done = "quinpick --check: a call can start";
    if (door_check_state.notes > 0) done += " (see the notes)";
    done += "\n";
    write_standard_output(done.view());
    end_program(0);
}
