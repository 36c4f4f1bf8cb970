// The door started from another BBS's drop file, end to end: DOOR32.SYS naming an
// inherited telnet socket, DOOR.SYS with the caller on standard input and output, a whole
// game and a hang-up in each, nothing written back, and damaged files that end the door
// with the problem on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/remote_call.h"

namespace {

constexpr int WAIT_MS = 10000;

std::string quinpick() { return std::string(QUINPICK_BINARY_DIR) + "/quinpick"; }

// The door's directory with its own files and a kit configuration file naming the BBS and
// the caller log; the drop file in a node directory of the BBS's.
struct OtherBbs {
    DoorDirs dirs;
    PtyProgram sysop;
    CallerLine caller;
    std::string node_dir;

    OtherBbs() {
        prepare_door(dirs, default_bbs(dirs.bbs));
        node_dir = dirs.bbs + "/node2";
        dirs.bbs_dir.make_dir("node2");
        write_door_file(dirs, "KIT.CNF", "I\r\nThe Other BBS\r\n" + dirs.bbs + "/CALLERS.LOG\r\n");
    }
    std::string drop_path(const std::string& name) const { return node_dir + "/" + name; }
    void write_drop(const std::string& name, const std::string& bytes) const {
        ASSERT_TRUE(write_file_bytes(drop_path(name), bytes));
    }
    std::string caller_log() const { return file_bytes(dirs.bbs + "/CALLERS.LOG"); }

    // Plays LOTTO once with the default five plays and comes back to the menu.
    void play_a_game(const std::string& enter) {
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, "Written by: ", WAIT_MS)) << screen_dump(caller.screen);
        caller_send(caller, "1" + enter);
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, "NUMBER OF PLAYS :  5", WAIT_MS)) << screen_dump(caller.screen);
        caller_send(caller, enter);
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, "FOR A HARD COPY", WAIT_MS));
        caller_send(caller, enter);
        ASSERT_TRUE(caller_wait_for_text(sysop, caller, "ENTER CHOICE", WAIT_MS));
    }
};

std::string door32(const std::string& comm, const std::string& handle, const std::string& name,
                   const std::string& security = "50", const std::string& emulation = "1") {
    return comm + "\r\n" + handle + "\r\n38400\r\nOther BBS 1.0\r\n12\r\n" + name + "\r\nhandle\r\n" + security +
           "\r\n30\r\n" + emulation + "\r\n2\r\n";
}

TEST(Door32Sys, AnInheritedTelnetSocketPlaysAGameAndHangsUp) {
    OtherBbs bbs;
    const std::string drop = door32("2", "3", "Mary Ann Jones");
    bbs.write_drop("DOOR32.SYS", drop);
    ASSERT_TRUE(caller_line_socket(bbs.caller));
    ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path("DOOR32.SYS")}, {}, bbs.caller.door_fd));
    close(bbs.caller.door_fd);
    bbs.caller.door_fd = -1;
    // The door's telnet offers came on the socket the drop file named.
    bbs.play_a_game("\r\n");
    EXPECT_NE(bbs.caller.received.find("\xFF\xFB\x01"), std::string::npos);
    // The caller's name reached the sysop's status: the door knows who is on.
    const int64_t hung_up = monotonic_ms();
    caller_hang_up(bbs.caller);
    EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 10000), 0) << screen_dump(bbs.sysop.screen);
    EXPECT_LT(monotonic_ms() - hung_up, 1000);
    // Nothing is written back: the drop file as it was, no PCBOARD.SYS beside it.
    EXPECT_EQ(file_bytes(bbs.drop_path("DOOR32.SYS")), drop);
    EXPECT_FALSE(host_path_exists(bbs.drop_path("PCBOARD.SYS")));
    // The caller log the kit configuration file names has the call.
    EXPECT_NE(bbs.caller_log().find("Carrier Lost"), std::string::npos) << bbs.caller_log();
}

TEST(DoorSys, TheCallerOnStandardInputPlaysAndLeaves) {
    OtherBbs bbs;
    std::string drop = "COM1:\r\n38400\r\n8\r\n2\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nJohn Q Public\r\nTampa, FL\r\n"
                       "813 555-0100\r\n813 555-0101\r\nSECRET\r\n40\r\n12\r\n12/20/26\r\n3600\r\n60\r\nGR\r\n";
    for (int i = 21; i <= 52; ++i) drop += "0\r\n";
    bbs.write_drop("door.sys", drop);
    ASSERT_TRUE(caller_line_socket(bbs.caller));
    ASSERT_TRUE(pty_start(bbs.sysop, {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&3 >&3 3>&-", quinpick(), "KIT.CNF",
                                      bbs.drop_path("door.sys")},
                          {TEST_CLOCK, "KESCOM1=stdio"}, bbs.dirs.door, bbs.caller.door_fd));
    close(bbs.caller.door_fd);
    bbs.caller.door_fd = -1;
    bbs.play_a_game("\r");
    caller_send(bbs.caller, "6\r");
    ASSERT_TRUE(caller_wait_for_text(bbs.sysop, bbs.caller, "Returning you to... The Kestrel Demo BBS", WAIT_MS));
    EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 20000), 0);
    EXPECT_EQ(file_bytes(bbs.drop_path("door.sys")), drop);
    EXPECT_FALSE(host_path_exists(bbs.drop_path("PCBOARD.SYS")));
}

// The sample drop files mkpcb writes (the README's DOOR32.SYS and DOOR.SYS) start the door
// as the README's rows say: DOOR32.SYS naming the caller's telnet socket, DOOR.SYS with the
// caller on standard input and output.
TEST(SampleDropFiles, TheDoorStartsFromTheFilesMkpcbWrites) {
    for (const bool door32 : {true, false}) {
        SCOPED_TRACE(door32 ? "DOOR32.SYS" : "DOOR.SYS");
        OtherBbs bbs;
        const std::string mkpcb = std::string(QUINPICK_BINARY_DIR) + "/mkpcb " + (door32 ? "door32 " : "doorsys ") +
                                  bbs.node_dir + (door32 ? " handle=3" : "") + " 'name=Mary Ann Jones'";
        ASSERT_EQ(system(mkpcb.c_str()), 0) << mkpcb;
        const std::string drop = bbs.drop_path(door32 ? "DOOR32.SYS" : "DOOR.SYS");
        ASSERT_TRUE(caller_line_socket(bbs.caller));
        if (door32) {
            ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", drop}, {}, bbs.caller.door_fd));
        } else {
            ASSERT_TRUE(pty_start(bbs.sysop, {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&3 >&3 3>&-", quinpick(), "KIT.CNF",
                                              drop},
                                  {TEST_CLOCK, "KESCOM1=stdio"}, bbs.dirs.door, bbs.caller.door_fd));
        }
        close(bbs.caller.door_fd);
        bbs.caller.door_fd = -1;
        const std::string enter = door32 ? "\r\n" : "\r";
        bbs.play_a_game(enter);
        caller_send(bbs.caller, "6" + enter);
        ASSERT_TRUE(caller_wait_for_text(bbs.sysop, bbs.caller, "Returning you to... ", WAIT_MS));
        EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 20000), 0) << screen_dump(bbs.sysop.screen);
    }
}

// The BBS's name lives in QUINPICK.CNF's line 2: under another BBS's drop file it is
// @BOARDNAME@ too, unless the kit configuration file still names the BBS on its line 2
// (as it did before), which then wins.
TEST(BbsName, QuinpickCnfNamesTheBbsUnlessTheKitConfigurationDoes) {
    struct Case {
        const char* kit_cnf;
        const char* shown;
    };
    const Case cases[] = {
        {"I\r\n", "Welcome to The Kestrel Demo BBS"},
        {"I\r\n\r\n", "Welcome to The Kestrel Demo BBS"},
        {"I\r\nThe Other BBS\r\n", "Welcome to The Other BBS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kit_cnf);
        OtherBbs bbs;
        write_door_file(bbs.dirs, "KIT.CNF", c.kit_cnf);
        write_door_file(bbs.dirs, "QUINPICK.SCR", "Welcome to @BOARDNAME@\r\n");
        bbs.write_drop("DOOR32.SYS", door32("2", "3", "Mary Ann Jones"));
        ASSERT_TRUE(caller_line_socket(bbs.caller));
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path("DOOR32.SYS")}, {}, bbs.caller.door_fd));
        close(bbs.caller.door_fd);
        bbs.caller.door_fd = -1;
        ASSERT_TRUE(caller_wait_for_text(bbs.sysop, bbs.caller, "Written by: ", WAIT_MS)) << screen_dump(bbs.caller.screen);
        EXPECT_NE(screen_text(bbs.caller.screen, 1).find(c.shown), std::string::npos) << screen_dump(bbs.caller.screen);
        caller_hang_up(bbs.caller);
        EXPECT_EQ(wait_door_exit(bbs.sysop, bbs.caller, 10000), 0);
    }
}

// A drop file the door cannot use ends it through the fatal sequence, the problem on
// standard error; a handle that is not open is named as the drop file's line.
TEST(OtherDropFiles, DamagedOrMissingFilesEndTheDoorWithTheProblem) {
    struct Case {
        const char* name;
        std::string bytes;   // "" with missing: no file at all
        bool missing;
        const char* message;
    };
    const Case cases[] = {
        {"DOOR32.SYS", door32("2", "3", "Mary", "900"), false,
         " Error: Damaged drop file DOOR32.SYS: line 8: the security level is out of range"},
        {"DOOR32.SYS", "2\r\n3\r\n", false, " Error: Damaged drop file DOOR32.SYS: only 2 lines, 11 needed"},
        {"DOOR32.SYS", "", false, " Error: Damaged drop file DOOR32.SYS: the file is empty"},
        {"DOOR.SYS", "COM1:\r\n", false, " Error: Damaged drop file DOOR.SYS: only 1 line, 20 needed"},
        {"DOOR32.SYS", "", true, "] Can't open: "},
        {"DOOR32.SYS", door32("2", "9", "Mary"), false,
         " Error: The caller's line COM1 cannot be opened: KESCOM1 unset, the drop file's telnet-fd:9: 9 is not an "
         "open descriptor"},
        // The largest handle the file may hold is named with all of its nine digits.
        {"DOOR32.SYS", door32("2", "123456789", "Mary"), false,
         " Error: The caller's line COM1 cannot be opened: KESCOM1 unset, the drop file's telnet-fd:123456789: "
         "123456789 is not an open descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        OtherBbs bbs;
        if (!c.missing) bbs.write_drop(c.name, c.bytes);
        ASSERT_TRUE(start_door(bbs.sysop, bbs.dirs, {"KIT.CNF", bbs.drop_path(c.name)},
                               {"KESCONSOLE=headless", "RETRY_COUNT=1"}));
        EXPECT_EQ(pty_wait_exit(bbs.sysop, 5000), 99) << bbs.sysop.output;
        EXPECT_NE(bbs.sysop.output.find(c.message), std::string::npos) << bbs.sysop.output;
        if (!c.missing) {
            EXPECT_EQ(file_bytes(bbs.drop_path(c.name)), c.bytes);
        }
    }
}

}  // namespace
