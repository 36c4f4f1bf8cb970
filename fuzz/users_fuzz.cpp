// Fuzz target: the USERS file, in a whole call of the door on the fixture BBS
// (with subscriptions on, so expiry dates count): the caller's record loaded,
// every value the door shows from it (MBF byte counters, dates, the download
// allowance), the time limit, the close and the record's write-back. The BBS
// must then find either the file as it was (a fatal end) or only the caller's
// record changed, in its place.
//
// Input: two bytes, the caller's record number as PCBOARD.SYS gives it (little
// endian, from 1), then the file. Seeds are the fixture writer's USERS files.
#include <cstdint>
#include <string>

#include "fuzz/bbs_call.h"
#include "kit/state/records.h"

namespace {

BbsFixture& subscription_bbs() {
    static BbsFixture bbs = [] {
        BbsFixture b = fuzz_bbs();
        set_dat_flag(b.dat, dat_line::subscription_mode, true);
        return b;
    }();
    return bbs;
}

void body(const uint8_t* data, size_t size) {
    if (size < 2) return;
    fuzz_write_bbs(subscription_bbs());
    PcbSysFixture sys = subscription_bbs().sys;
    set_field_word(sys.record, pcbsys_fields::user_number, static_cast<uint16_t>(data[0] | data[1] << 8));
    fuzz_replace_pcbsys(sys.record.bytes, PcbSysRecord::SIZE);
    fuzz_replace_users(data + 2, size - 2);
    fuzz_start_door("NONE");
    fuzz_call_door();
}

void after(const FuzzOutcome& outcome) {
    if (outcome.ended) fuzz_check_write_back(outcome);
}

const FuzzRules rules = {true, nullptr, true, after};

std::string users_input(uint16_t record_number, const UsersFixture& users) {
    std::string s;
    s += static_cast<char>(record_number & 0xFF);
    s += static_cast<char>(record_number >> 8);
    return s + fuzz_fixture_bytes("USERS", [&](const std::string& dir) { return write_users(dir, users); });
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    fuzz_add_seed(seeds, "default", users_input(3, default_users(3)));
    fuzz_add_seed(seeds, "sysop", users_input(1, default_users(3)));
    fuzz_add_seed(seeds, "blank_number", users_input(pcbsys_fields::NO_CALLER_BLANKS, default_users(3)));
    fuzz_add_seed(seeds, "past_the_end", users_input(4, default_users(3)));

    UsersFixture heavy = default_users(3);
    UserRecord& u = users_record(heavy, 3);
    user_set_counter(u, user_fields::bytes_today, 3.5e9);
    user_set_counter(u, user_fields::total_downloaded, 1.0e15);
    user_set_counter(u, user_fields::total_uploaded, -4096.0);
    set_field_word(u, user_fields::extra_kbytes, 65535);
    user_set_date(u, user_fields::expiry_date, "931231");
    user_set_security(u, 50, 0);
    user_set_last_conference(u, 500);
    set_field_text(u, user_fields::expert_mode, "Y");
    set_field_byte(u, user_fields::page_length, 0);
    fuzz_add_seed(seeds, "heavy", users_input(3, heavy));

    UsersFixture many = default_users(12);
    fuzz_add_seed(seeds, "twelve", users_input(12, many));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
