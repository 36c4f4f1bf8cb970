// What the time-limit and caller-log tests share: a remote caller in the
// middle of a call, or a whole BBS directory read as the door's start reads
// it; the door's clock set to a chosen time of day; the caller log and its
// lines read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kit/files/memory.h"
#include "kit/platform/dos_clock.h"
#include "kit/run/door_run.h"
#include "kit/run/drop_file.h"
#include "kit/run/pcboard_dat.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/paths.h"
#include "tests/support/door_test_env.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tools/pcb_fixture.h"

namespace call_test {

// Starts the door's clock afresh at hh:mm:00 on 2024-03-01, running speed times as fast.
// At speed 1 the minute stays put for the whole of a short test.
inline void start_clock(int hh, int mm, int speed = 1) {
    char text[48];
    snprintf(text, sizeof text, "2024-03-01 %02d:%02d:00*%d", hh, mm, speed);
    setenv("KESCLOCK", text, 1);
    clock_state = ClockState{};
    clock_init();
}

inline int16_t minute_of(int hh, int mm) { return static_cast<int16_t>(hh * 60 + mm); }

inline int16_t sys_word(RecordField f) { return static_cast<int16_t>(field_word(pcbsys, f)); }
inline void set_sys_word(RecordField f, int16_t v) { set_field_word(pcbsys, f, static_cast<uint16_t>(v)); }

// A caller log cut at its CR LF line ends, without them; a last piece without CR LF comes
// back as an entry of its own, prefixed "<unterminated>".
inline std::vector<std::string> log_entries(const std::string& all) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = all.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(all.substr(from, at - from));
    if (from < all.size()) lines.push_back("<unterminated>" + all.substr(from));
    return lines;
}

// The caller's time fields in PCBOARD.SYS; everything not named is 0.
struct CallerTime {
    int16_t allowed;          // minutes allowed today
    int16_t logon;            // logon minute after midnight
    int16_t conference_add;   // extra minutes for the conference
    int16_t credit;           // upload and chat credit
    int16_t used;             // minutes used earlier today, as the BBS stores them
};

inline void set_caller_time(const CallerTime& t) {
    set_sys_word(pcbsys_fields::minutes_allowed, t.allowed);
    set_sys_word(pcbsys_fields::logon_minute, t.logon);
    set_sys_word(pcbsys_fields::conference_add_minutes, t.conference_add);
    set_sys_word(pcbsys_fields::credit_minutes, t.credit);
    set_sys_word(pcbsys_fields::minutes_used, t.used);
    char hhmm[8];
    snprintf(hhmm, sizeof hhmm, "%02d:%02d", t.logon / 60 % 24, t.logon % 60);
    set_field_text(pcbsys, pcbsys_fields::logon_time, hhmm);
}

// A remote caller of security 20 in run mode '-', logged on at 10:00 with 60 minutes,
// whose caller log is CALLER in the scratch directory, which is also the BBS's directory.
class CallTest : public door_test::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        unsetenv("PCB-G");
        start_clock(10, 0);
        door.run_mode = '-';
        caller.security_level = 20;
        set_caller_time({60, minute_of(10, 0), 0, 0, 0});
        door_run.pcb_dir = dir.path;
        savestr(&pcb_config.caller_log_file, dir.path + "/CALLER");
    }

    // The caller log as written, one entry per line (log_entries); none when it is missing.
    std::vector<std::string> log_lines() const { return log_entries(file_bytes(dir.at("CALLER"))); }
};

// A whole BBS directory from the fixture writers (JOHN DOE, record 3, logged on at 10:00 with
// 60 minutes), read the way the door's start reads it.
class BbsCallTest : public door_test::DoorTest {
protected:
    ScratchDir bbs_home{make_bbs_temp_dir()};   // owns the BBS's directory
    std::string bbs_dir = bbs_home.path;
    BbsFixture bbs;

    void SetUp() override {
        DoorTest::SetUp();
        unsetenv("PCB-G");
        start_clock(10, 0);
        ASSERT_FALSE(bbs_dir.empty());
        bbs = default_bbs(bbs_dir);
    }

    // Writes the directory and takes the caller in: drop file, configuration, USERS record.
    void start_call() {
        ASSERT_TRUE(write_bbs_dir(bbs_dir, bbs));
        door.run_mode = '-';
        door_run.pcb_dir = bbs_dir;
        door_run.pcbsys_path = join_path(door_run.pcb_dir, "PCBOARD.SYS");
        door_run.door_bat_path = join_path(door_run.pcb_dir, "$DOOR.BAT");
        door_run.save_user_on_exit = true;
        door_run.write_pcbsys_on_exit = true;
        check_caller();
        read_pcboard_dat();
        load_user();
    }

    std::string bbs_file(const std::string& name) const { return bbs_home.read(name); }

    // The caller log that PCBOARD.DAT names, one entry per line (log_entries).
    std::vector<std::string> bbs_log_lines() const {
        return log_entries(file_bytes(door_caller_log_path(bbs.dat), "<missing>"));
    }
};

// The text padded with blanks to a caller-log line's 62 characters.
inline std::string padded(const std::string& text) { return text + std::string(62 - text.size(), ' '); }

// The text without its trailing blanks.
inline std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace call_test
