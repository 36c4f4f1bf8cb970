// How a call ends when the host asks for it or the line will not take the last
// output, end to end: SIGTERM and SIGHUP at each of the door's waits with NOCD
// set and in a local run, a caller who holds the door's last lines with XOFF
// through each driver, and a machine without a FOSSIL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <ostream>
#include <string>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"

// The call path by its name in test output (found beside CallPath itself).
void PrintTo(const CallPath& p, std::ostream* os) { *os << p.name; }

namespace {

constexpr int WAIT_MS = 10000;
// The door's clock runs five times as fast: a wait at the menu or the play-count prompt
// runs out by itself after 24 s, one at the cards after three minutes.
constexpr const char* CLOCK = "KESCLOCK=2026-12-22 10:00:00*5";
constexpr int ENDS_WITHIN_MS = 10000;   // from the signal to the door's exit
constexpr const char* TODAY_YYMMDD = "261222";

int64_t wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

timespec modified(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// ---- a signal at each wait ----

enum class Wait { menu, play_count, cards };

struct SignalCase {
    bool local;          // a LOCAL run, else a remote caller with NOCD set
    Wait wait;           // where the door waits when the signal comes
    int signal;
    const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalAtWait : public ::testing::TestWithParam<SignalCase> {};

// The keys that bring the door to the wait, and the text that shows it is there.
struct WaitStep {
    const char* keys;
    const char* shown;
};

const WaitStep STEPS[] = {{"", "Written by: "}, {"1\r", "NUMBER OF PLAYS :  5"}, {"\r", "FOR A HARD COPY"}};

TEST_P(SignalAtWait, EndsTheCallAtOnceWithTheWriteBack) {
    SignalCase c = GetParam();
    const int steps = static_cast<int>(c.wait) + 1;
    int64_t signalled = 0;
    int code = -1;
    if (c.local) {
        DoorDirs dirs;
        prepare_door(dirs, default_bbs(dirs.bbs));
        PtyProgram door;
        ASSERT_TRUE(start_door(door, dirs, {"NONE", dirs.bbs, "LOCAL"}, {CLOCK}));
        for (int i = 0; i < steps; ++i) {
            pty_send(door, STEPS[i].keys);
            ASSERT_TRUE(pty_wait_for_text(door, STEPS[i].shown, WAIT_MS)) << screen_dump(door.screen);
        }
        pty_pump(door, 300);   // the door is in its wait
        timespec users_before = modified(dirs.bbs + "/USERS");
        signalled = wall_ms();
        ASSERT_EQ(kill(door.pid, c.signal), 0);
        code = pty_wait_exit(door, 30000);
        EXPECT_EQ(code, 0) << screen_dump(door.screen);
        // The sysop's record went back to the USERS file.
        EXPECT_TRUE(later(modified(dirs.bbs + "/USERS"), users_before));
    } else {
        RemoteCall call({"I", LineKind::socket, "UartSocket"});
        std::string users_before;
        call.start({"NOCD=1", CLOCK});
        for (int i = 0; i < steps; ++i) {
            call.type(STEPS[i].keys);
            call.caller_waits_for(STEPS[i].shown);
        }
        pump_both(call.sysop, call.caller, 300);
        users_before = call.users();
        signalled = wall_ms();
        ASSERT_EQ(kill(call.sysop.pid, c.signal), 0);
        code = wait_door_exit(call.sysop, call.caller, 30000);
        EXPECT_EQ(code, 0) << screen_dump(call.sysop.screen);
        // Written back as for a caller whose carrier dropped: the logoff in USERS, the
        // caller's part of PCBOARD.SYS blank, the logoff lines in the caller log.
        std::string users = call.users();
        ASSERT_EQ(users.size(), users_before.size());
        size_t john = 2 * UserRecord::SIZE;
        EXPECT_EQ(users.substr(john + user_fields::last_date_on.offset, 6), TODAY_YYMMDD);
        EXPECT_EQ(users.substr(john + user_fields::last_time_on.offset, 5), "10:00");
        std::string sys = call.sys();
        ASSERT_EQ(sys.size(), 144u);
        EXPECT_EQ(sys.substr(9, 119), std::string(119, ' '));
        std::string log = file_bytes(door_caller_log_path(call.bbs.dat));
        EXPECT_NE(log.find("      Carrier Lost ..."), std::string::npos) << log;
        EXPECT_NE(log.find("JOHN DOE Off Abnormally"), std::string::npos) << log;
    }
    EXPECT_LT(wall_ms() - signalled, ENDS_WITHIN_MS);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SignalAtWait,
    ::testing::Values(SignalCase{false, Wait::menu, SIGTERM, "NocdMenuTerm"},
                      SignalCase{false, Wait::play_count, SIGTERM, "NocdPlayCountTerm"},
                      SignalCase{false, Wait::cards, SIGTERM, "NocdCardsTerm"},
                      SignalCase{false, Wait::menu, SIGHUP, "NocdMenuHup"},
                      SignalCase{true, Wait::menu, SIGTERM, "LocalMenuTerm"},
                      SignalCase{true, Wait::play_count, SIGTERM, "LocalPlayCountTerm"},
                      SignalCase{true, Wait::cards, SIGTERM, "LocalCardsTerm"},
                      SignalCase{true, Wait::cards, SIGHUP, "LocalCardsHup"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// ---- the last lines held with XOFF ----

class HeldGoodbye : public ::testing::TestWithParam<CallPath> {};

// The caller leaves with 6 and sends XOFF while the goodbye stands: the door still ends
// within seconds, as a normal exit, and logs nothing after the call's end.
TEST_P(HeldGoodbye, ANormalExitWithinSecondsAndNothingLoggedAfterIt) {
    RemoteCall call(GetParam());
    call.start({CLOCK});
    call.caller_waits_for("Written by: ");
    call.type("6\r");
    call.caller_waits_for("Returning you to...");
    int64_t held = wall_ms();
    caller_send(call.caller, "\x13");
    int code = wait_door_exit(call.sysop, call.caller, 30000);
    EXPECT_EQ(code, 0) << screen_dump(call.sysop.screen);
    // The goodbye's five door seconds, then the close's few; a 60-second stall would be 12.
    EXPECT_LT(wall_ms() - held, 6000);
    std::string log = file_bytes(door_caller_log_path(call.bbs.dat));
    EXPECT_EQ(log.find("Carrier Lost"), std::string::npos) << log;
    EXPECT_EQ(call.sysop.output.find("Carrier Lost"), std::string::npos);
    EXPECT_EQ(call.sys().substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
}

INSTANTIATE_TEST_SUITE_P(Drivers, HeldGoodbye,
                         ::testing::Values(CallPath{"I", LineKind::socket, "Uart"},
                                           CallPath{"F", LineKind::socket, "Fossil"}),
                         [](const ::testing::TestParamInfo<CallPath>& info) { return std::string(info.param.name); });

// ---- no FOSSIL on the machine ----

TEST(NoFossil, TheFatalErrorComesWithoutACarrierLossForALineNeverOpened) {
    RemoteCall call({"F", LineKind::socket, "Fossil"});
    call.start({"KESFOSSIL=absent"});
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 30000), 99) << screen_dump(call.sysop.screen);
    std::string log = file_bytes(door_caller_log_path(call.bbs.dat));
    EXPECT_NE(log.find("      Error: FOSSIL driver not present! COM channel: 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Carrier Lost"), std::string::npos) << log;
    EXPECT_NE(call.sysop.output.find("FOSSIL driver not present!"), std::string::npos);
    EXPECT_EQ(call.sysop.output.find("Carrier Lost"), std::string::npos);
}

}  // namespace
