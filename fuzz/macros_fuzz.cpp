// Fuzz target: macro expansion of the texts the door shows, with a caller's
// records from the fixture writers behind the values: every macro name, the
// message parameters, colour names and @X codes, the action macros (a sysop
// answers @WAIT@), and the translator's rule for "{" texts while the debug
// file is open. A text with no "$" and no "@" must come back unchanged, and
// "$4$" (the last name expanded) must show its text exactly as stored.
//
// Input: byte 0 chooses the run (bit 0 a remote caller, bit 1 ANSI, bit 2 the
// debug file open with a foreign language), bytes 1-4 the numeric message
// parameters $5W$ and $6W$, then lines: the first three are $2$, $3$ and $4$,
// and every line is expanded and shown.
#include <cstdint>
#include <cstring>

#include "fuzz/harness.h"
#include "kit/console/console_io.h"
#include "kit/console/macros.h"
#include "kit/errors/debug_file.h"
#include "kit/files/memory.h"
#include "kit/run/door_files.h"
#include "kit/run/drop_file.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "tools/pcb_fixture.h"

namespace {

// The next line of the input from *at (without its LF), at most 255 characters kept.
ShortString<255> next_line(const uint8_t* data, size_t size, size_t* at) {
    size_t start = *at;
    size_t end = start;
    while (end < size && data[end] != '\n') ++end;
    *at = end < size ? end + 1 : end;
    return ShortString<255>(std::string_view(reinterpret_cast<const char*>(data + start), end - start));
}

void body(const uint8_t* data, size_t size) {
    if (size < 5) return;
    const uint8_t options = data[0];
    fuzz_start_door("NONE");
    static const PcbSysFixture sys = default_pcboard_sys();
    static const UserRecord user = default_user(3, "JOHN DOE");
    pcbsys = sys.record;
    user_record = user;
    door.local_mode = (options & 1) == 0;
    door.ansi_mode = (options & 2) != 0;
    caller.connect_speed_text = "Local";
    caller.user_full_name = "JOHN DOE";
    caller.user_first_name = "JOHN";
    caller.security_level = 20;
    savestr(&pcb_config.sysop_name, "SYSOP");
    savestr(&pcb_config.board_name, "Kestrel Demo BBS");
    savestr(&pcb_config.node_number, "1");
    compute_door_file_names();
    if (options & 4) {
        set_field_text(pcbsys, pcbsys_fields::language, ".SP");
        set_debug_file_name("DEBUG.OUT");
        debug_file_open();
    }

    MessageParams& p = door.message_params;
    p.param5 = static_cast<uint16_t>(data[1] | data[2] << 8);
    p.param6 = static_cast<uint16_t>(data[3] | data[4] << 8);
    p.param7 = static_cast<int32_t>(static_cast<uint32_t>(p.param5) << 16 | p.param6);
    std::memcpy(p.param8, data + 1, 4);

    size_t at = 5;
    bool params_set = false;
    for (int line = 0; at < size; ++line) {
        ShortString<255> text = next_line(data, size, &at);
        if (line == 0) p.param2 = text;
        if (line == 1) p.param3 = text;
        if (line == 2) {
            p.param4 = text;
            params_set = true;
        }
        const bool plain = std::memchr(text.data(), '$', text.length()) == nullptr &&
                           std::memchr(text.data(), '@', text.length()) == nullptr;
        ShortString<255> expanded = text;
        expand_macros(expanded);
        if (plain && expanded != text) fuzz_finding("a text without macros changed in expansion");
        emit_raw(expanded);
        emit_newline();
    }
    bool control_bytes = false;
    for (char c : p.param4.view()) control_bytes = control_bytes || (static_cast<uint8_t>(c) < ' ');
    if (params_set && p.param4.find("$4$") == 0 && !control_bytes) {
        // $4$ is the last name expanded: its text shows exactly as stored (unless it holds
        // "$4$" itself, which the replace step, searching from the start, takes again, or
        // control bytes, which the expansion may use to mark a caller's "$" and "@" and
        // turns into those at its end).
        ShortString<255> four = "$4$";
        expand_macros(four);
        if (four.view() != p.param4.view()) fuzz_finding("$4$ did not show its text as stored");
    }
    debug_file_close();
}

const FuzzRules rules = {false, nullptr, true, nullptr};

std::string seed(uint8_t options, std::string_view lines) {
    std::string s;
    s += static_cast<char>(options);
    s += "\x39\x30\x10\x27";
    return s + std::string(lines);
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    std::string all;
    for (int i = 0; i < MACRO_COUNT; ++i) {
        if (i % 6 == 0) all += '\n';
        all += std::string(macro_table[i]);
        all += ' ';
    }
    fuzz_add_seed(seeds, "every_name", seed(2, "param two $NAME$\nparam three @USER@\n$4$" + all));
    fuzz_add_seed(seeds, "params", seed(0, "x$3$y\n$2$$2$\n$4$ $5W$ $6W$ $7L$ $8S$\n$2$ $3$ $4$"));
    fuzz_add_seed(seeds, "colours", seed(2, "\n\n\n$RED$red@X1Fblue on white@X00@XFF$DEFAULT$@XG1@X"));
    fuzz_add_seed(seeds, "actions", seed(3, "\n\n\n@CLS@ @CLS@ $CLREOL$ $NONSTOP$ @BEEP@@BEEP@\n@MORE@ after\n@WAIT@"));
    fuzz_add_seed(seeds, "ifmember", seed(0, "\n\n\n$IFMEMBER-0$ $IFMEMBER-12345678901$ $IFMEMBER-$\n$DISP-1$"));
    fuzz_add_seed(seeds, "translator", seed(4, "\n\n\n{@USER@} stays\n@USER@ goes"));
    fuzz_add_seed(seeds, "nested", seed(0, "$NAME$\n$3$\n$4$\n$2$@X1F$2$"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
