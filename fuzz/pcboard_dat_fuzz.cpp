// Fuzz target: PCBOARD.DAT, read by the door's own reader from the scratch
// directory as the BBS's system directory, then put to the uses the door makes
// of it at once: the default colour, the caller log (the node number appended
// on a network), the door's file names, the event time and the texts that show
// configured values. A number out of range ends the door through the fatal
// sequence, as it should; so may a caller log that cannot be written.
//
// Input: the file. Seeds are the fixture writer's PCBOARD.DAT, whose files lie
// in FUZZ_SEED_DIR, which becomes the scratch directory.
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "kit/console/colours.h"
#include "kit/console/console_io.h"
#include "kit/files/file_access.h"
#include "kit/run/caller_log.h"
#include "kit/run/door_files.h"
#include "kit/run/pcboard_dat.h"
#include "kit/run/time_limits.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "tools/pcb_fixture.h"

namespace {

// Text without the trailing blanks and control characters the file layer trims off names.
std::string_view trimmed_name(std::string_view name) {
    name = name.substr(0, 64);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
    return name;
}

// The one file this input makes the door write outside the scratch directory: the caller
// log it names (the file layer names every file it opens in current_file_name).
bool writes_configured_log(const char*) {
    return current_file_name().view() == trimmed_name(heap_view(pcb_config.caller_log_file));
}

void body(const uint8_t* data, size_t size) {
    fuzz_write_input_file("PCBOARD.DAT", data, size);
    fuzz_start_door("NONE");
    door.local_mode = true;
    door.ansi_mode = true;
    read_pcboard_dat();
    if (readbas.readbas_open) fuzz_finding("PCBOARD.DAT is still open after it was read");

    compute_door_file_names();
    emit_default_colour();
    emit_line("$SYSOP$ @BOARDNAME@ ($NODE$) @EVENT@ $N$ $DEFAULT$");
    log_message("fuzz: the configuration was read", false);
    minutes_to_event();
    check_event_limit(1);
    check_event_limit(0);
}

const FuzzRules rules = {true, writes_configured_log, true, nullptr};

std::string dat_bytes(const PcbDatFixture& dat) {
    return fuzz_fixture_bytes("PCBOARD.DAT", [&](const std::string& dir) { return write_pcboard_dat(dir, dat); });
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    const std::string dir(FUZZ_SEED_DIR);
    PcbDatFixture dat = default_pcboard_dat(dir);
    fuzz_add_seed(seeds, "default", dat_bytes(dat));

    BbsFixture network = default_bbs(dir);
    bbs_set_network(network, 3);
    fuzz_add_seed(seeds, "network", dat_bytes(network.dat));
    fuzz_add_seed(seeds, "demo", dat_bytes(demo_bbs(dir).dat));

    PcbDatFixture remote = default_pcboard_dat(dir);
    set_dat_line(remote, dat_line::com_port, "COM2");
    set_dat_flag(remote, dat_line::cts_ignored, true);
    set_dat_line(remote, dat_line::default_colour, "33");
    set_dat_line(remote, dat_line::default_intensity, "1");
    set_dat_flag(remote, dat_line::event_active, true);
    set_dat_line(remote, dat_line::event_time, "10:30");
    set_dat_flag(remote, dat_line::event_soft, false);
    set_dat_line(remote, dat_line::printer_port, "1");
    fuzz_add_seed(seeds, "remote_event", dat_bytes(remote));

    PcbDatFixture old = default_pcboard_dat(dir);
    set_dat_line(old, dat_line::version, "*** PCBoard Version 14.0 data file ***");
    old.line_count = 150;
    old.ctrl_z_at_end = true;
    fuzz_add_seed(seeds, "old_version", dat_bytes(old));

    PcbDatFixture short_file = default_pcboard_dat(dir);
    short_file.line_count = 60;
    fuzz_add_seed(seeds, "short", dat_bytes(short_file));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
