// PCBOARD.SYS and the caller's USERS record: reading, the caller check, the
// values derived from them, and writing both back.
#include "kit/run/drop_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "kit/errors/io_checks.h"
#include "kit/files/memory.h"
#include "kit/platform/faults.h"
#include "kit/platform/host_calls.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/paths.h"
#include "tests/support/door_test_env.h"
#include "tests/support/file_bytes.h"
#include "tools/pcb_fixture.h"

namespace {

using door_test::DoorTest;

class DropFile : public DoorTest {
protected:
    PcbSysFixture sys;
    UsersFixture users;

    // These tests skip the command line, so the paths that the door's start would have set are
    // filled in by hand. The USERS path comes from pcb_config, not from door_run, and needs its
    // own line. The image has twelve records, which makes 12 the highest user number that can be
    // loaded.
    void SetUp() override {
        DoorTest::SetUp();
        sys = default_pcboard_sys();
        users = default_users(12);
        door_run.pcb_dir = dir.path;
        door_run.pcbsys_path = join_path(door_run.pcb_dir, "PCBOARD.SYS");
        door_run.door_bat_path = join_path(door_run.pcb_dir, "$DOOR.BAT");
        savestr(&pcb_config.users_file, dir.path + "/USERS");
    }
    // Replaces both files from the images, so a loop that calls it starts each case from a known
    // disk. A failed ASSERT_TRUE in here leaves only this helper; the calling test goes on with
    // the failure recorded.
    void write_files() {
        ASSERT_TRUE(write_pcboard_sys(dir.path, sys));
        ASSERT_TRUE(write_users_file(dir.path + "/USERS", users));
    }
    std::string sys_path() const { return dir.path + "/PCBOARD.SYS"; }
};

TEST_F(DropFile, TheCallerComesFromTheDropFileAndTheirRecord) {
    pcbsys_set_caller(sys, "MARY LOU JONES");
    pcbsys_set_user_number(sys, 12);
    pcbsys_set_speeds(sys, "9600", "19200");
    pcbsys_set_graphics(sys, 'Y');
    user_set_security(users_record(users, 12), 30, 10);
    user_set_last_conference(users_record(users, 12), 4);
    write_files();
    check_caller();
    load_user();
    EXPECT_FALSE(door.local_mode);
    EXPECT_TRUE(door.ansi_mode);
    EXPECT_EQ(caller.connect_speed_text, "9600");
    EXPECT_EQ(caller.user_first_name, "MARY");
    EXPECT_EQ(caller.user_full_name, "MARY LOU JONES");
    // The pair 30, 10 given to user_set_security is the normal level and the level after expiry.
    // An unexpired subscription, or none, gives 30.
    EXPECT_EQ(caller.security_level, 30);
    EXPECT_EQ(caller.current_conference, 4);
    // Record 12 is bytes 4400 to 4799 of USERS.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(user_record.bytes), 400),
              file_bytes(dir.path + "/USERS").substr(4400, 400));
}

TEST_F(DropFile, ALocalConnectionIsLocalMode) {
    pcbsys_set_speeds(sys, "Local", "19200");
    write_files();
    check_caller();
    EXPECT_TRUE(door.local_mode);
    EXPECT_EQ(caller.connect_speed_text, "Local");
}

// At most 144 bytes are read, and as many are written back as were read. A 128-byte file stays at
// 128 and leaves bytes 128 to 143 of the record zero, while a 300-byte file shrinks to its first
// 144 bytes.
TEST_F(DropFile, WriteBackKeepsTheLengthThatWasRead) {
    const struct {
        int size_on_disk;
        uint16_t read;
        size_t written;
    } cases[] = {{128, 128, 128}, {144, 144, 144}, {300, 144, 144}};
    for (const auto& c : cases) {
        sys.size = c.size_on_disk;
        write_files();
        std::string before = file_bytes(sys_path());
        check_caller();
        EXPECT_EQ(door_run.pcbsys_length, c.read) << c.size_on_disk;
        if (c.size_on_disk == 128) {
            // The globals outlive a case, so zeros here show that a short read does not leave
            // older bytes behind in the tail of the record.
            for (int i = 128; i < 144; ++i) EXPECT_EQ(pcbsys.bytes[i], 0) << i;
        }
        write_pcbsys();
        std::string after = file_bytes(sys_path());
        ASSERT_EQ(after.size(), c.written);
        EXPECT_EQ(after, before.substr(0, c.written));
    }
}

// A disk without room for the new drop file (none at all, part of it, all but
// its last byte) ends the door with a write failure, and the BBS still finds
// the old PCBOARD.SYS, whole, and no half-written file beside it.
TEST_F(DropFile, AFullDiskAtWriteBackLeavesTheOldDropFileWhole) {
    for (const char* room : {"0", "100", "143"}) {
        SCOPED_TRACE(room);
        write_files();
        const std::string before = file_bytes(sys_path());
        check_caller();
        set_field_text(pcbsys, pcbsys_fields::page_bell, " 0");
        EXPECT_EXIT(
            {
                faults_load((std::string("disk-full:*:") + room).c_str());
                door_test::dump_screen_at_exit();
                write_pcbsys();
            },
            ::testing::ExitedWithCode(99), std::string("5=") + room + "\\|6=144\\|");
        EXPECT_EQ(file_bytes(sys_path()), before);
        EXPECT_EQ(dir.listing(""), "$door.err PCBOARD.SYS USERS") << "a half-written file was left beside it";
    }
}

// The new drop file is committed to the disk before it takes the old one's
// place; when the commit or the replacement fails, the old one stays.
TEST_F(DropFile, AFailedCommitOrRenameLeavesTheOldDropFile) {
    const struct {
        const char* what;
        void (*break_it)();
    } cases[] = {
        {"commit", [] { host_calls.fsync = [](int) { errno = EIO; return -1; }; }},
        {"rename", [] { host_calls.rename = [](const char*, const char*) { errno = EIO; return -1; }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_files();
        const std::string before = file_bytes(sys_path());
        check_caller();
        set_field_text(pcbsys, pcbsys_fields::page_bell, " 0");
        EXPECT_EXIT(
            {
                c.break_it();
                write_pcbsys();
            },
            ::testing::ExitedWithCode(99), "");
        EXPECT_EQ(file_bytes(sys_path()), before);
        EXPECT_EQ(dir.listing(""), "$door.err PCBOARD.SYS USERS") << "the new file was left beside it";
    }
}

// The drop file written back keeps the old one's permissions, and the name the
// BBS gave it on disk, whatever its case.
TEST_F(DropFile, TheNewDropFileTakesTheOldOnesPlaceAndPermissions) {
    write_files();
    ASSERT_EQ(rename(sys_path().c_str(), (dir.path + "/pcboard.sys").c_str()), 0);
    ASSERT_EQ(chmod((dir.path + "/pcboard.sys").c_str(), 0640), 0);
    check_caller();
    set_field_text(pcbsys, pcbsys_fields::page_bell, " 0");
    write_pcbsys();
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/pcboard.sys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(file_bytes(dir.path + "/pcboard.sys").substr(pcbsys_fields::page_bell.offset, 2), " 0");
    EXPECT_EQ(access(sys_path().c_str(), F_OK), -1);
    EXPECT_EQ(dir.listing(""), "USERS pcboard.sys");
}

// Another user who may write in the BBS's directory can plant a link there, at the name the
// new drop file was once written under first, pointing at a file of the door's user. The
// write-back never writes through it: the linked file stays as it was, PCBOARD.SYS ends as
// a file of its own holding the new record, and nothing new is left beside it.
TEST_F(DropFile, TheWriteBackNeverWritesThroughAPlantedLink) {
    ScratchDir elsewhere;
    ASSERT_TRUE(elsewhere.write("victim", "precious"));
    write_files();
    ASSERT_EQ(symlink(elsewhere.at("victim").c_str(), (dir.path + "/PCBOARD.SY$").c_str()), 0);
    check_caller();
    set_field_text(pcbsys, pcbsys_fields::page_bell, " 0");
    write_pcbsys();
    EXPECT_EQ(elsewhere.read("victim"), "precious");
    struct stat st;
    ASSERT_EQ(lstat(sys_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "PCBOARD.SYS is a file of its own";
    EXPECT_EQ(file_bytes(sys_path()), std::string(reinterpret_cast<char*>(pcbsys.bytes), door_run.pcbsys_length));
    EXPECT_EQ(dir.listing(""), "PCBOARD.SY$ PCBOARD.SYS USERS");
}

// PCBOARD.SYS itself a link to a file of the door's user: the new drop file takes the link's
// place as a file of its own, and neither the linked file's bytes nor its permissions and
// owner pass to it (they are the old drop file's to keep only when it is a file).
TEST_F(DropFile, ADropFileThatIsALinkIsReplacedNotFollowed) {
    ScratchDir elsewhere;
    write_files();
    ASSERT_TRUE(elsewhere.write("victim", file_bytes(sys_path())));
    ASSERT_EQ(chmod(elsewhere.at("victim").c_str(), 0604), 0);
    ASSERT_EQ(unlink(sys_path().c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.at("victim").c_str(), sys_path().c_str()), 0);
    const std::string before = elsewhere.read("victim");
    check_caller();
    set_field_text(pcbsys, pcbsys_fields::page_bell, " 0");
    write_pcbsys();
    EXPECT_EQ(elsewhere.read("victim"), before);
    struct stat st;
    ASSERT_EQ(lstat(sys_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_mode & 0777, 0604u) << "the linked file's permissions were taken";
    EXPECT_EQ(file_bytes(sys_path()).substr(pcbsys_fields::page_bell.offset, 2), " 0");
}

// A kill -9 at any host call of the write-back (the user record, then the drop
// file) leaves each file either as it was or as it is meant to be, byte for
// byte: the writer is a child process that kills itself at its Nth call, for
// every N until the write-back runs to its end.
int kill_at_call = 0;
// Counts the calls in the child only. It is zeroed there just before the write-back, so call 1 is
// the first host call of store_user_record.
int calls_made = 0;
// Runs before the real call, so a kill at call N means that calls 1 to N-1 took effect and call N
// was never made. SIGKILL cannot be caught, so no cleanup code gets a chance to tidy the files.
void tick() {
    if (++calls_made == kill_at_call) raise(SIGKILL);
}

// Routes each listed entry of host_calls through tick and then on to the system call of the same
// name. The :: prefix picks the system function. A host call added to the write-back must be added
// here too, or no kill will be tried at it.
void count_every_host_call() {
    host_calls.open = [](const char* p, int f, mode_t m) { tick(); return ::open(p, f, m); };
    host_calls.close = [](int fd) { tick(); return ::close(fd); };
    host_calls.read = [](int fd, void* b, size_t n) { tick(); return ::read(fd, b, n); };
    host_calls.write = [](int fd, const void* b, size_t n) { tick(); return ::write(fd, b, n); };
    host_calls.pread = [](int fd, void* b, size_t n, off_t o) { tick(); return ::pread(fd, b, n, o); };
    host_calls.pwrite = [](int fd, const void* b, size_t n, off_t o) { tick(); return ::pwrite(fd, b, n, o); };
    host_calls.fsync = [](int fd) { tick(); return ::fsync(fd); };
    host_calls.lseek = [](int fd, off_t o, int w) { tick(); return ::lseek(fd, o, w); };
    host_calls.ftruncate = [](int fd, off_t n) { tick(); return ::ftruncate(fd, n); };
    host_calls.fstat = [](int fd, struct stat* st) { tick(); return ::fstat(fd, st); };
    host_calls.fchmod = [](int fd, mode_t m) { tick(); return ::fchmod(fd, m); };
    host_calls.fchown = [](int fd, uid_t u, gid_t g) { tick(); return ::fchown(fd, u, g); };
    host_calls.stat = [](const char* p, struct stat* st) { tick(); return ::stat(p, st); };
    host_calls.unlink = [](const char* p) { tick(); return ::unlink(p); };
    host_calls.rename = [](const char* a, const char* b) { tick(); return ::rename(a, b); };
}

TEST_F(DropFile, AKillAtAnyHostCallOfTheWriteBackLeavesOldOrNewFiles) {
    pcbsys_set_user_number(sys, 3);
    write_files();
    const std::string sys_old = file_bytes(sys_path());
    const std::string users_old = file_bytes(dir.path + "/USERS");
    check_caller();
    load_user();
    // What the write-back is to leave: the caller's changed record and drop file.
    set_field_word(user_record, user_fields::times_on, 4242);
    set_field_text(pcbsys, pcbsys_fields::page_bell, " 0");
    std::string users_new = users_old;
    // Records count from 1 and are 400 bytes long, so record 3 starts at (3 - 1) * 400 = 800.
    users_new.replace(800, 400, std::string(reinterpret_cast<char*>(user_record.bytes), 400));
    std::string sys_new(reinterpret_cast<char*>(pcbsys.bytes), door_run.pcbsys_length);
    // Counts the rounds that ended in a kill. If the hooks were not reached, the first child would
    // run to its end and the loop would stop with 0, which the check for at least 20 at the end
    // catches.
    int killed = 0;
    // The loop has no condition of its own: it stops when a child gets through the write-back
    // alive, or when an ASSERT fails.
    for (kill_at_call = 1;; ++kill_at_call) {
        // Both files are put back to the old state in each round, since the child before may
        // already have replaced one of them.
        ASSERT_TRUE(write_users_file(dir.path + "/USERS", users));
        ASSERT_TRUE(write_pcboard_sys(dir.path, sys));
        // The child gets copies of pcbsys, user_record and kill_at_call as they stand now, so what
        // it changes in memory, the hooks included, never reaches the parent.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            count_every_host_call();
            calls_made = 0;
            store_user_record();
            write_pcbsys();
            // _exit skips the exit handlers and the buffered output copied from the parent;
            // returning instead would run the rest of the test a second time in the child.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string sys_now = file_bytes(sys_path());
        const std::string users_now = file_bytes(dir.path + "/USERS");
        // Each file is judged by itself, because a kill between the two writes rightly leaves a
        // new USERS beside an old PCBOARD.SYS. What may not appear is a mixture within one file.
        EXPECT_TRUE(sys_now == sys_old || sys_now == sys_new) << "killed at call " << kill_at_call;
        EXPECT_TRUE(users_now == users_old || users_now == users_new) << "killed at call " << kill_at_call;
        // A normal exit means kill_at_call has passed the last host call. This is the one round
        // where the new content is required of both files, not merely allowed.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(sys_now, sys_new);
            EXPECT_EQ(users_now, users_new);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;
        // Stops a write-back that keeps making calls from holding the test for ever.
        ASSERT_LT(kill_at_call, 200) << "the write-back never ends";
    }
    // Every host call of both writes was a moment of a kill.
    EXPECT_GE(killed, 20);
}

TEST_F(DropFile, StoringTheRecordTouchesOnlyTheCallersBytes) {
    pcbsys_set_user_number(sys, 3);
    write_files();
    std::string before = file_bytes(dir.path + "/USERS");
    check_caller();
    load_user();
    set_field_word(user_record, user_fields::times_on, 4242);
    store_user_record();
    std::string after = file_bytes(dir.path + "/USERS");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 800), before.substr(0, 800));
    EXPECT_EQ(after.substr(1200), before.substr(1200));
    // Words are stored low byte first: 4242 is 0x1092, so byte 108 of the record holds 0x92 and
    // byte 109 holds 0x10.
    EXPECT_EQ(static_cast<uint8_t>(after[800 + 108]), 4242 & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(after[800 + 109]), 4242 >> 8);
    EXPECT_EQ(after.substr(800 + 110, 290), before.substr(800 + 110, 290));
}

TEST_F(DropFile, NobodyLoggedInEndsTheDoorAndMayDeleteTheDoorBatch) {
    const struct {
        NoCaller how;
        char run_mode;
        // The number is the two text bytes read as a low-first word. Two blanks are 0x2020, or
        // 8224; "-1" is 0x2D then 0x31, which makes 0x312D, or 12589. The "U=" is a label that the
        // pattern below skips with + 2.
        const char* number;
        bool deletes;
    } cases[] = {
        {NoCaller::blank_number, '-', "U=8224", true},
        {NoCaller::minus1_number, 'N', "U=12589", true},
        {NoCaller::minus1_number, 'R', "U=12589", true},
        {NoCaller::blank_number, 'K', "U=8224", false},
    };
    for (const auto& c : cases) {
        sys = default_pcboard_sys();
        pcbsys_set_no_caller(sys, c.how);
        write_files();
        // Written again for each case, since the case before may have deleted it. Of the modes
        // tried, only 'K' keeps the batch file.
        ASSERT_TRUE(dir.write("$DOOR.BAT", "rem\r\n"));
        door.run_mode = c.run_mode;
        EXPECT_EXIT(
            {
                door_test::dump_screen_at_exit();
                check_caller();
            },
            ::testing::ExitedWithCode(99), std::string("params\\|.*6=") + (c.number + 2))
            << c.run_mode;
        EXPECT_EQ(dir.exists("$DOOR.BAT"), !c.deletes) << c.run_mode;
    }
}

TEST_F(DropFile, SubscriptionExpiryLowersTheLevel) {
    // Today is 1 March 2024 on the test clock (KESCLOCK).
    const struct {
        bool subscriptions;
        const char* expiry;
        uint16_t level;
    } cases[] = {
        {true, "240229", 10},   // expired yesterday
        {true, "240301", 30},   // expires today: still good
        {true, "000000", 30},   // no expiry date
        {false, "931231", 30},  // subscriptions off
    };
    for (const auto& c : cases) {
        pcb_config.subscription_mode = c.subscriptions;
        // No user number is set in this test, so it relies on default_pcboard_sys naming user 3.
        // With another default, load_user would fetch a record without these changes.
        UserRecord& u = users_record(users, 3);
        user_set_security(u, 30, 10);
        user_set_date(u, user_fields::expiry_date, c.expiry);
        write_files();
        check_caller();
        load_user();
        EXPECT_EQ(caller.security_level, c.level) << c.expiry;
    }
}

// The byte holds the conference itself when it is neither 0 nor 255; those two values send the
// reader to the word. Byte 255 with word 300 gives 300, while byte 5 with the same word stays 5.
TEST_F(DropFile, ConferenceZeroOr255ReadsTheWord) {
    const struct {
        uint8_t byte;
        uint16_t word;
        uint16_t conference;
    } cases[] = {{0, 7, 7}, {255, 300, 300}, {5, 300, 5}};
    for (const auto& c : cases) {
        UserRecord& u = users_record(users, 3);
        set_field_byte(u, user_fields::last_conference, c.byte);
        set_field_word(u, user_fields::last_conference_word, c.word);
        write_files();
        check_caller();
        load_user();
        EXPECT_EQ(caller.current_conference, c.conference);
    }
}

// The sum is allowed + extra - bytes_today / 1024, held between 0 and 65535: 100 + 50 - 20 gives
// 130, and 100 - 200 gives 0. An allowance of 32767 is exempt from the sum, since 5e6 bytes today
// take nothing off it. No files are involved; the records are set directly.
TEST_F(DropFile, KbytesLeftStaysWithinItsRange) {
    const struct {
        int16_t allowed;
        uint16_t extra;
        double bytes_today;
        uint16_t left;
    } cases[] = {
        {32767, 0, 5e6, 32767}, {100, 0, 200 * 1024.0, 0}, {100, 50, 20 * 1024.0, 130}, {-5, 0, 0, 0},
        // Damaged records: byte counts held at the 32-bit limits against allowances at theirs.
        {-32768, 0, 3e9, 0}, {-32768, 65535, 3e9, 0}, {100, 0, -3e9, 65535}, {32766, 65535, -3e9, 65535},
        {-32768, 0, -3e9, 65535},
    };
    for (const auto& c : cases) {
        // The field is a plain word, so -5 is stored as 65531. The expected 0 shows that
        // kbytes_left reads it back as a signed number.
        set_field_word(pcbsys, pcbsys_fields::kbytes_allowed, static_cast<uint16_t>(c.allowed));
        set_field_word(user_record, user_fields::extra_kbytes, c.extra);
        ASSERT_TRUE(encode_mbf_double(c.bytes_today, user_record.bytes + user_fields::bytes_today.offset));
        EXPECT_EQ(kbytes_left(), c.left) << c.allowed << " " << c.bytes_today;
    }
}

// Minutes are counted from midnight, so 10:00 is 600 and a logon at 9:15 is 555, 45 minutes
// earlier. A logon at 1430, or 23:50, lies later than the clock and is taken as yesterday: 600 -
// 1430 + 1440 = 610.
TEST_F(DropFile, MinutesOnlineCountAcrossMidnight) {
    // The test clock reads 10:00.
    set_field_word(pcbsys, pcbsys_fields::logon_minute, 9 * 60 + 15);
    EXPECT_EQ(minutes_online(), 45);
    set_field_word(pcbsys, pcbsys_fields::logon_minute, 1430);
    EXPECT_EQ(minutes_online(), 600 + 10);
}

TEST_F(DropFile, AUsersFileShorterThanTheRecordNumberEndsTheDoor) {
    // Two records: the record just after the end reads nothing, one further is past the end.
    const struct {
        uint16_t user_number;
        // User 3 starts at byte 800, exactly the end of two 400-byte records, so the read is tried
        // and returns nothing. User 5 is record 4 counted from 0, past the EOF of 2, and is turned
        // down before a read.
        const char* message;
    } cases[] = {{3, "READ FAILURE, FN=.*/USERS B=400 N=0 P=800"}, {5, "ATTEMPTED READ BEYOND EOF, FN=.*/USERS N=4 EOF=2"}};
    for (const auto& c : cases) {
        users = default_users(2);
        sys = default_pcboard_sys();
        pcbsys_set_user_number(sys, c.user_number);
        write_files();
        std::string before = file_bytes(dir.path + "/USERS");
        check_caller();
        EXPECT_EXIT(
            {
                door_test::dump_screen_at_exit();
                load_user();
            },
            ::testing::ExitedWithCode(99), c.message)
            << c.user_number;
        EXPECT_EQ(file_bytes(dir.path + "/USERS"), before);
    }
}

}  // namespace
