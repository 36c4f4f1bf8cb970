// Fuzz target: a display file, found by the door's variant search (graphics,
// language, security level) in the scratch directory and shown in one of its
// three modes to a local or remote caller with or without ANSI: @X colour
// codes, macros (with $NOMACS$ turning them off and on), long lines sent in
// pieces, comment lines and the result file's hidden paths. A sysop answers
// @WAIT@. The file must be closed and its buffer given back afterwards.
//
// Input: byte 0 chooses the run (bits 0-1 the mode: plain, comment, result,
// plain; bit 2 ANSI; bit 3 a remote caller; bit 4 the caller's language ".SP";
// bits 5-7 which variant the file is stored as), byte 1 the caller's security
// level, then the file.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "kit/display/display_file.h"
#include "kit/run/drop_file.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"
#include "tools/pcb_fixture.h"

namespace {

constexpr DisplayMode MODES[4] = {DISPLAY_PLAIN, DISPLAY_COMMENT, DISPLAY_RESULT, DISPLAY_PLAIN};
// The names the file may be stored under for the request "SCREEN": the plain file, the
// graphics and language variants, and the security-level variants (level digits in place
// of the base name's first three letters).
constexpr const char* STORED_AS[8] = {"SCREEN", "SCREENG", "SCREEN.SP", "SCREENG.SP",
                                      "020EEN", "020EENG", "SCREEN.", "screen"};

void body(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const uint8_t options = data[0];
    fuzz_start_door("NONE");
    static const PcbSysFixture sys = default_pcboard_sys();
    static const UserRecord user = default_user(3, "JOHN DOE");
    pcbsys = sys.record;
    user_record = user;
    door.ansi_mode = (options & 4) != 0;
    door.local_mode = (options & 8) == 0;
    caller.user_full_name = "JOHN DOE";
    caller.user_first_name = "JOHN";
    caller.user_language = (options & 16) != 0 ? ".SP" : "";
    caller.security_level = data[1];

    fuzz_write_file(STORED_AS[options >> 5], data + 2, size - 2);
    char request[64];
    std::snprintf(request, sizeof request, "%s/SCREEN", fuzz_dir());
    display_file(request, MODES[options & 3]);
}

const FuzzRules rules = {false, nullptr, true, nullptr};

std::string seed(uint8_t options, uint8_t security, std::string_view file) {
    std::string s;
    s += static_cast<char>(options);
    s += static_cast<char>(security);
    return s + std::string(file);
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    std::string screen = fuzz_source_file("door/QUINPICK.SCR");
    if (!screen.empty()) fuzz_add_seed(seeds, "quinpick_scr", seed(4 | (1 << 5), 20, screen));
    fuzz_add_seed(seeds, "logoff", seed(1, 20, default_bbs(std::string(FUZZ_SEED_DIR)).logoff_screen));
    fuzz_add_seed(seeds, "colours",
                  seed(4, 20, "@X1FHello @USER@,@X00 you have @TIMELEFT@ minutes.@XFF\r\n@X0G bad @X1 short @X\r\n"
                              "$NOMACS$\r\n@USER@ stays\r\n$NOMACS$\r\n@WAIT@ @MORE@ @CLS@\x1a after the end"));
    fuzz_add_seed(seeds, "comments", seed(1, 20, ";A comment line\r\n;@X0E$RED$ coloured\r\nplain\n\rlone CR\r"));
    fuzz_add_seed(seeds, "result", seed(2 | 8, 20, "Your file C:\\PCB\\WORK\\FILE.ZIP is in D:/dl/x/y.zip now\r\n"));
    fuzz_add_seed(seeds, "long_line", seed(4 | (4 << 5), 20, std::string(600, 'x') + "@X0E" + std::string(300, 'y')));
    fuzz_add_seed(seeds, "language", seed(4 | 16 | (3 << 5), 110, "En espanol, $FIRST$.\r\n"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
