// Fuzz target: PCBOARD.DAT in a whole call of the door on the fixture BBS: the
// files it names (the USERS file, the caller log, the logoff screen, the node
// file; a seed's files lie in FUZZ_SEED_DIR, which becomes the scratch
// directory), the keyboard time-out, the scheduled event that may cut the
// caller's time short or run at the hang-up, the sysop's exit flag, the
// off-hook command, then the close with its write-back. A write outside the
// scratch directory is expected only to a file the configuration names, and a
// configuration that names the BBS's USERS file or PCBOARD.SYS as its caller
// log or node file gets them written into, as it asked.
//
// Input: byte 0 chooses the caller (bit 0 remote at 2400 bps, bit 1 one minute
// left, so the call ends for time; bit 2 the sysop's exit flag "X"), then the
// file.
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/bbs_call.h"
#include "kit/files/file_access.h"
#include "kit/platform/dos_names.h"
#include "kit/state/pcb_config.h"

namespace {

std::string_view trimmed_name(std::string_view name) {
    name = name.substr(0, 64);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
    return name;
}

// The directory part of a DOS name, up to and with its last separator.
std::string_view directory_of(std::string_view name) {
    const size_t cut = name.find_last_of("\\/:");
    return cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
}

// The files the configuration names, which the door writes where they are, and the made-up
// names beside the node file (eight characters and ".$$$"), where a missing node file is built.
bool writes_configured_file(const char*) {
    const std::string_view current = current_file_name().view();
    for (const HeapString* named : {&pcb_config.users_file, &pcb_config.caller_log_file, &pcb_config.node_status_file})
        if (!trimmed_name(heap_view(*named)).empty() && current == trimmed_name(heap_view(*named))) return true;
    const std::string_view node_file = trimmed_name(heap_view(pcb_config.node_status_file));
    const std::string_view last = current.substr(directory_of(current).size());
    return !node_file.empty() && directory_of(current) == directory_of(node_file) && last.size() == 12 &&
           last.ends_with(".$$$");
}

void body(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const uint8_t options = data[0];
    fuzz_write_bbs(fuzz_bbs());
    PcbSysFixture sys = fuzz_bbs().sys;
    if (options & 1) pcbsys_set_speeds(sys, "2400", "2400");
    if (options & 2) pcbsys_set_minutes(sys, 1, 0);
    if (options & 4) set_field_text(sys.record, pcbsys_fields::sysop_flag, "X");
    fuzz_replace_pcbsys(sys.record.bytes, PcbSysRecord::SIZE);
    fuzz_write_input_file("PCBOARD.DAT", data + 1, size - 1);
    fuzz_start_door("NONE");
    fuzz_call_door();
}

// True when the configuration names the scratch file `name` as its caller log or node
// file: the door then writes into it as told, and the write-back check does not apply.
bool names_as_log(const char* name) {
    char want[PATH_MAX];
    std::snprintf(want, sizeof want, "%s/%s", fuzz_dir(), name);
    char want_real[PATH_MAX];
    if (realpath(want, want_real) == nullptr) return false;
    for (const HeapString* named : {&pcb_config.caller_log_file, &pcb_config.node_status_file}) {
        const std::string_view text = trimmed_name(heap_view(*named));
        if (text.empty()) continue;
        char dos_name[80];
        std::snprintf(dos_name, sizeof dos_name, "%.*s", static_cast<int>(text.size()), text.data());
        char host[PATH_MAX];
        char host_real[PATH_MAX];
        uint16_t error = 0;
        if (dos_resolve_name(dos_name, host, sizeof host, false, &error) && realpath(host, host_real) != nullptr &&
            std::strcmp(host_real, want_real) == 0)
            return true;
    }
    return false;
}

void after(const FuzzOutcome& outcome) {
    if (fuzz_harness.input_size < 1) return;   // no call was made
    if (names_as_log("USERS") || names_as_log("PCBOARD.SYS")) return;
    fuzz_check_write_back(outcome);
}

const FuzzRules rules = {true, writes_configured_file, true, after};

std::string call_input(uint8_t options, const PcbDatFixture& dat) {
    return std::string(1, static_cast<char>(options)) +
           fuzz_fixture_bytes("PCBOARD.DAT", [&](const std::string& dir) { return write_pcboard_dat(dir, dat); });
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    const std::string dir(FUZZ_SEED_DIR);
    fuzz_add_seed(seeds, "local", call_input(0, default_pcboard_dat(dir)));
    fuzz_add_seed(seeds, "remote_timed_out", call_input(1 | 2 | 4, default_pcboard_dat(dir)));

    BbsFixture network = demo_bbs(dir);
    fuzz_add_seed(seeds, "network", call_input(1, network.dat));

    PcbDatFixture event = default_pcboard_dat(dir);
    set_dat_flag(event, dat_line::event_active, true);
    set_dat_line(event, dat_line::event_time, "10:20");
    set_dat_line(event, dat_line::event_buffer, "15");
    set_dat_flag(event, dat_line::off_hook_on_exit, true);
    set_dat_flag(event, dat_line::exit_to_dos, true);
    fuzz_add_seed(seeds, "hard_event", call_input(1, event));
    set_dat_flag(event, dat_line::event_soft, true);
    fuzz_add_seed(seeds, "soft_event", call_input(1 | 2, event));

    PcbDatFixture timeout = default_pcboard_dat(dir);
    set_dat_line(timeout, dat_line::keyboard_timeout, "1");
    set_dat_flag(timeout, dat_line::subscription_mode, true);
    fuzz_add_seed(seeds, "keyboard_timeout", call_input(1, timeout));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
