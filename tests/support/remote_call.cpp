// One remote call for end-to-end tests.
#include "tests/support/remote_call.h"

#include <gtest/gtest.h>

namespace {

// Drives one call from both ends: start writes the files, opens the caller's line and launches the
// door, after which the waits feed the sysop's and the caller's screens together. The file readers
// go to disk on each call, so they show what the door has written by then.
constexpr int CALL_WAIT_MS = 10000;

}  // namespace

// bbs is built from dirs.bbs, which works because dirs is declared before it.
RemoteCall::RemoteCall(const CallPath& p) : path(p), bbs(default_bbs(dirs.bbs)) { bbs_set_remote(bbs, 1, "28800"); }

void RemoteCall::prepare() {
    prepare_door(dirs, bbs);
    // Without a driver line no file is written, and door_args passes NONE to match.
    if (path.driver_line) write_door_file(dirs, "DOOR.CNF", std::string(path.driver_line) + "\r\n");
}

std::vector<std::string> RemoteCall::door_args() const { return {path.driver_line ? "DOOR.CNF" : "NONE", dirs.bbs}; }

void RemoteCall::start(const std::vector<std::string>& env, const std::string& com_kind) {
    prepare();
    ASSERT_TRUE(path.line == LineKind::socket ? caller_line_socket(caller) : caller_line_pty(caller));
    ASSERT_TRUE(start_door_for_caller(sysop, dirs, caller, door_args(), env, com_kind));
}

void RemoteCall::caller_waits_for(const std::string& text) {
    ASSERT_TRUE(caller_wait_for_text(sysop, caller, text, CALL_WAIT_MS))
        << "the caller waits for " << text << "\n--- caller:\n" << screen_dump(caller.screen)
        << "\n--- sysop:\n" << screen_dump(sysop.screen);
}

void RemoteCall::type(const std::string& keys) {
    caller_send(caller, keys);
    pump_both(sysop, caller, 200);
}

void RemoteCall::expect_same_screens() {
    bool same = wait_both(sysop, caller, [&] {
        // Rows 24 and 25 are not compared, so they may differ between the two sides.
        for (int r = 1; r <= 23; ++r)
            if (screen_text(sysop.screen, r) != screen_text(caller.screen, r)) return false;
        return true;
    }, 3000);
    EXPECT_TRUE(same) << "--- caller:\n" << screen_dump(caller.screen) << "\n--- sysop:\n" << screen_dump(sysop.screen);
}

std::string RemoteCall::sys() const { return file_bytes(dirs.bbs + "/PCBOARD.SYS"); }

std::string RemoteCall::users() const { return file_bytes(dirs.bbs + "/USERS"); }

std::string RemoteCall::caller_log() const { return file_bytes(door_caller_log_path(bbs.dat)); }
