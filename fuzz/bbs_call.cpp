// The fixture BBS in the scratch directory, one call of the door on it, and
// the checks of the write-back.
#include "fuzz/bbs_call.h"

#include <cstring>

#include "kit/console/console_io.h"
#include "kit/run/door_run.h"
#include "kit/run/drop_file.h"
#include "kit/run/time_limits.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"

namespace {

// Keeps the bytes of PCBOARD.SYS and USERS as they stood before a door call, so that the files
// found afterwards can be compared with them. Writing the fixture comes first and sets both
// copies; a replacement may then swap one file together with its copy. The call runs next and the
// check last, reading the disk again. The copies sit in one global, so each check measures against
// the latest write or replacement.
struct BbsCallState {
    std::string pcbsys_written;   // PCBOARD.SYS as this run wrote it
    std::string users_written;    // the USERS file as this run wrote it
};

BbsCallState bbs_call;

// Texts that show every value the door takes from the caller's two records.
constexpr const char* CALLER_TEXTS[] = {
    "@USER@ @FIRST@ $NAME$ $FIRST$ (@CITY@) $C$ $B$ @BPS@",
    "@TIMELEFT@ @TIMELIMIT@ @TIMEUSED@ $TIME$ @BYTELIMIT@ @BYTESLEFT@ @SECURITY@",
    "$CONF$ $CONFNUM$ @DATAPHONE@ @HOMEPHONE@ @NUMTIMESON@ @DLFILES@ @UPFILES@",
    "@DAYBYTES@ @DLBYTES@ @UPBYTES@ @EXPDATE@ @LASTDATEON@ @LASTTIMEON@ $SCRATCH$ $MAIL$",
};

constexpr size_t USER_SIZE = UserRecord::SIZE;

}  // namespace

BbsFixture& fuzz_bbs() {
    // Built on the first call only; callers get a reference, so a change one makes stays for the
    // next.
    static BbsFixture bbs = default_bbs(fuzz_dir());
    return bbs;
}

void fuzz_write_bbs(const BbsFixture& bbs) {
    if (!write_bbs_dir(fuzz_dir(), bbs)) fuzz_finding("the fixture BBS cannot be written into %s", fuzz_dir());
    // Read back from the disk rather than taken from bbs, so the copies hold the files' real
    // bytes.
    bbs_call.pcbsys_written = fuzz_read_file("PCBOARD.SYS");
    bbs_call.users_written = fuzz_read_file("USERS");
}

void fuzz_replace_pcbsys(const uint8_t* data, size_t size) {
    fuzz_write_file("PCBOARD.SYS", data, size);
    bbs_call.pcbsys_written.assign(reinterpret_cast<const char*>(data), size);
}

void fuzz_replace_users(const uint8_t* data, size_t size) {
    fuzz_write_file("USERS", data, size);
    bbs_call.users_written.assign(reinterpret_cast<const char*>(data), size);
}

void fuzz_call_door() {
    door_open();
    for (const char* text : CALLER_TEXTS) emit_line(text);
    (void)kbytes_left();
    (void)minutes_online();
    (void)expert_mode();
    (void)compute_minutes_left();
    check_time_limit();
    door_close(false);
}

void fuzz_check_write_back(const FuzzOutcome& outcome) {
    if (!outcome.ended) fuzz_finding("door_close came back");
    const std::string sys = fuzz_read_file("PCBOARD.SYS");
    const std::string users = fuzz_read_file("USERS");
    const std::string& sys_before = bbs_call.pcbsys_written;
    const std::string& users_before = bbs_call.users_written;
    if (outcome.exit_code != 0) {
        if (sys != sys_before)
            fuzz_finding("a fatal end (%d) changed PCBOARD.SYS (%zu bytes before, %zu after)", outcome.exit_code,
                         sys_before.size(), sys.size());
        if (users != users_before)
            fuzz_finding("a fatal end (%d) changed the USERS file (%zu bytes before, %zu after)", outcome.exit_code,
                         users_before.size(), users.size());
        return;
    }
    // A short file keeps its length and a longer one comes back cut to the record: 100 bytes stay
    // 100.
    const size_t read = sys_before.size() < PcbSysRecord::SIZE ? sys_before.size() : PcbSysRecord::SIZE;
    if (sys.size() != read)
        fuzz_finding("PCBOARD.SYS written back with %zu bytes; %zu were read", sys.size(), read);
    if (users.size() != users_before.size())
        fuzz_finding("the USERS file is %zu bytes after the call, %zu before", users.size(), users_before.size());
    // The record the call was for, from the drop file as the BBS wrote it.
    size_t own = SIZE_MAX;
    if (sys_before.size() >= 25) {
        // Low byte first, so bytes 3 and 0 give 3. The uint8_t casts keep a byte of 0x80 or more
        // from being sign-extended.
        const uint16_t number = static_cast<uint16_t>(static_cast<uint8_t>(sys_before[23]) |
                                                      static_cast<uint8_t>(sys_before[24]) << 8);
        // Caller numbers start at 1 and record indexes at 0: caller 3 owns index 2. Without a
        // usable number own stays SIZE_MAX, and every record must be unchanged.
        if (number != pcbsys_fields::NO_CALLER_BLANKS && number != 0) own = number - 1u;
    }
    for (size_t at = 0; at < users.size(); at += USER_SIZE) {
        if (at / USER_SIZE == own) continue;
        // The last record may be partial, so only the bytes left are compared. Using one offset
        // for both files relies on the length check above.
        const size_t n = users.size() - at < USER_SIZE ? users.size() - at : USER_SIZE;
        if (std::memcmp(users.data() + at, users_before.data() + at, n) != 0)
            fuzz_finding("USERS record %zu changed, but the call was for record %zu", at / USER_SIZE + 1,
                         own == SIZE_MAX ? 0 : own + 1);
    }
}
