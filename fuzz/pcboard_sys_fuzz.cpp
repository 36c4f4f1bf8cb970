// Fuzz target: PCBOARD.SYS, the drop file, in a whole call of the door on the
// fixture BBS: the caller check, the caller's USERS record it points at, every
// value the door shows from it, the time limit (a remote caller out of time is
// logged off, logoff screen and all), then the close and its write-back. The
// BBS must then find either everything as it was (a fatal end) or its files
// written back whole and no other caller's record touched.
//
// Input: the file. Seeds are the fixture writer's drop files.
#include <cstdint>
#include <string>

#include "fuzz/bbs_call.h"
#include "kit/state/records.h"

namespace {

void body(const uint8_t* data, size_t size) {
    fuzz_write_bbs(fuzz_bbs());
    fuzz_replace_pcbsys(data, size);
    fuzz_start_door("NONE");
    fuzz_call_door();
}

const FuzzRules rules = {true, nullptr, true, fuzz_check_write_back};

std::string sys_bytes(const PcbSysFixture& sys) {
    return fuzz_fixture_bytes("PCBOARD.SYS", [&](const std::string& dir) { return write_pcboard_sys(dir, sys); });
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    fuzz_add_seed(seeds, "local", sys_bytes(default_pcboard_sys()));

    PcbSysFixture remote = default_pcboard_sys();
    pcbsys_set_speeds(remote, "2400", "19200");
    pcbsys_set_graphics(remote, '7');
    pcbsys_set_conference(remote, 300);
    set_field_word(remote.record, pcbsys_fields::kbytes_allowed, 32767);
    fuzz_add_seed(seeds, "remote", sys_bytes(remote));

    PcbSysFixture late = default_pcboard_sys();
    pcbsys_set_speeds(late, "14400", "14400");
    pcbsys_set_logon(late, 23 * 60 + 50);
    pcbsys_set_minutes(late, 30, 40);
    set_field_text(late.record, pcbsys_fields::sysop_flag, "X");
    fuzz_add_seed(seeds, "out_of_time", sys_bytes(late));

    PcbSysFixture other = default_pcboard_sys();
    pcbsys_set_user_number(other, 1);
    pcbsys_set_caller(other, "SYSOP");
    pcbsys_set_graphics(other, 'N');
    set_field_text(other.record, pcbsys_fields::language, ".SP");
    fuzz_add_seed(seeds, "record_1", sys_bytes(other));

    const NoCaller nobody[] = {NoCaller::blank_number, NoCaller::minus1_number, NoCaller::blank_name};
    for (size_t i = 0; i < 3; ++i) {
        PcbSysFixture none = default_pcboard_sys();
        pcbsys_set_no_caller(none, nobody[i]);
        fuzz_add_seed(seeds, "nobody_" + std::to_string(i), sys_bytes(none));
    }

    PcbSysFixture cut = default_pcboard_sys();
    cut.size = 128;
    fuzz_add_seed(seeds, "short", sys_bytes(cut));
    PcbSysFixture padded = default_pcboard_sys();
    padded.size = 200;
    fuzz_add_seed(seeds, "long", sys_bytes(padded));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
