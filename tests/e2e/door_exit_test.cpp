// How the door leaves the BBS's files: the write-back of a normal exit, and the
// fatal end (a fault or a run-time error) that writes nothing back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "kit/state/records.h"
#include "tests/support/door_process.h"

namespace {

constexpr int WAIT_MS = 8000;

struct DoorExit : ::testing::Test {
    DoorDirs dirs;
    PtyProgram door;
    BbsFixture bbs = default_bbs("");

    void SetUp() override { bbs = default_bbs(dirs.bbs); }

    // The caller's call as the BBS hands it over: no LOCAL on the command line.
    void start() {
        prepare_door(dirs, bbs);
        ASSERT_TRUE(start_door(door, dirs, {"NONE", dirs.bbs}));
    }
    void wait_for(const std::string& text) {
        ASSERT_TRUE(pty_wait_for_text(door, text, WAIT_MS)) << "waiting for " << text << "\n"
                                                             << screen_dump(door.screen);
    }
    std::string sys() { return file_bytes(dirs.bbs + "/PCBOARD.SYS"); }
    std::string users() { return file_bytes(dirs.bbs + "/USERS"); }
    std::string error_file() { return file_bytes(dirs.door + "/$door.err"); }
};

int count_lines(const std::string& text) {
    int n = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
    return n;
}

TEST_F(DoorExit, ANormalExitWritesTheCallerBackWithTheirConference) {
    // The caller sits in conference 0; their record says they were last in conference 5.
    UserRecord& john = users_record(bbs.users, 3);
    set_field_byte(john, user_fields::last_conference, 5);
    set_field_word(john, user_fields::last_conference_word, 5);
    set_field_flag(bbs.sys.record, pcbsys_fields::page_bell, false);
    set_field_flag(bbs.sys.record, pcbsys_fields::caller_alarm, false);
    start();
    std::string sys_before = sys();
    std::string users_before = users();
    wait_for("Written by: ");
    pty_send(door, "6\r");
    EXPECT_EQ(pty_wait_exit(door, 20000), 0) << screen_dump(door.screen);

    std::string sys_after = sys();
    ASSERT_EQ(sys_after.size(), 144u);
    std::string expected = sys_before;
    expected.replace(pcbsys_fields::page_bell.offset, 2, "-1");
    expected.replace(pcbsys_fields::caller_alarm.offset, 2, "-1");
    expected[pcbsys_fields::conference.offset] = 5;
    expected[pcbsys_fields::conference_number.offset] = 5;
    expected[pcbsys_fields::conference_number.offset + 1] = 0;
    EXPECT_EQ(sys_after, expected);
    // The caller's record goes back as it was read, and nobody else's is touched.
    EXPECT_EQ(users(), users_before);
}

TEST_F(DoorExit, AFaultEndsThroughTheFatalSequenceAndWritesNothingBack) {
    start();
    std::string sys_before = sys();
    std::string users_before = users();
    wait_for("Written by: ");
    ASSERT_EQ(kill(door.pid, SIGSEGV), 0);
    wait_for("Runtime error: FATAL: Bad pointer operation PC=");
    wait_for("(15 second delay) Press (Enter):");
    pty_send(door, "\r");
    EXPECT_EQ(pty_wait_exit(door, 20000), 99) << screen_dump(door.screen);
    EXPECT_EQ(sys(), sys_before);
    EXPECT_EQ(users(), users_before);
    std::string err = error_file();
    EXPECT_EQ(count_lines(err), 2) << err;
    EXPECT_NE(err.find(" Runtime error: FATAL: Bad pointer operation PC="), std::string::npos) << err;
}

TEST_F(DoorExit, TwoFatalRunsLeaveFourLinesInTheErrorFile) {
    // A clean number too big for its 16-bit line is a range error while PCBOARD.DAT is read.
    set_dat_line(bbs.dat, 89, "40000");
    start();
    wait_for("Runtime error: FATAL: Range check PC=");
    EXPECT_EQ(pty_wait_exit(door, 20000), 99) << screen_dump(door.screen);
    EXPECT_EQ(count_lines(error_file()), 2);

    PtyProgram again;
    ASSERT_TRUE(start_door(again, dirs, {"NONE", dirs.bbs}));
    EXPECT_EQ(pty_wait_exit(again, 20000), 99);
    std::string err = error_file();
    ASSERT_EQ(count_lines(err), 4) << err;
    // Each error is a header naming the program (the program's own name while the door
    // opens without a kit configuration file) and the kit's version, then the message
    // after a blank.
    size_t second = err.find("\r\n") + 2;
    EXPECT_NE(err.find(" in quinpick 3.50s of 02-21-94\r\n"), std::string::npos) << err;
    EXPECT_EQ(err.substr(second, 16), " Runtime error: ");
}

// Before PCBOARD.SYS is read the door knows of no caller: a fatal error then
// (here the drop file is missing) tells the sysop, and sends no "Fatal Error!"
// line for a caller who is not there.
TEST_F(DoorExit, AFatalErrorBeforeTheDropFileIsReadTellsNoCaller) {
    prepare_door(dirs, bbs);
    ASSERT_EQ(unlink((dirs.bbs + "/PCBOARD.SYS").c_str()), 0);
    ASSERT_TRUE(start_door(door, dirs, {"NONE", dirs.bbs}));
    wait_for("(15 second delay) Press (Enter):");
    pty_send(door, "\r");
    EXPECT_EQ(pty_wait_exit(door, 20000), 99) << screen_dump(door.screen);
    EXPECT_NE(error_file().find("] Can't open: "), std::string::npos) << error_file();
    EXPECT_EQ(door.output.find("Fatal Error!"), std::string::npos) << door.output;
}

// A kit configuration file given as a host path names the program by its name
// alone in the error file: "UART", not "/tmp/.../UART".
TEST_F(DoorExit, AConfigurationFileGivenAsAHostPathNamesTheProgram) {
    prepare_door(dirs, bbs);
    write_door_file(dirs, "UART.CNF", "I\r\n");
    // A clean number too big for its 16-bit line ends the door while PCBOARD.DAT is read.
    set_dat_line(bbs.dat, 89, "40000");
    ASSERT_TRUE(write_bbs_dir(dirs.bbs, bbs));
    ASSERT_TRUE(start_door(door, dirs, {dirs.door + "/UART.CNF", dirs.bbs}));
    EXPECT_EQ(pty_wait_exit(door, 20000), 99) << screen_dump(door.screen);
    const std::string err = error_file();
    EXPECT_NE(err.find(" in UART 3.50s of 02-21-94\r\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("/UART"), std::string::npos) << err;
}

}  // namespace
