// The sysop's answer translation in the example door, as a remote caller meets it at More:
// DISP- entries against the file security list (a password asked and answered, a wrong one
// paused on, no list configured, a directory named), EXEC- entries whose commands get the
// caller's city and words inside the sysop's quotes, and the answers the door takes after a
// command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"

namespace {

constexpr int EXIT_WAIT_MS = 20000;
const std::string MORE = "More: (Enter) or (Y)es, (N)o, (NS)non-stop?";

// A command that records each parameter it gets in brackets, one run a line.
const char* const ARGS_SCRIPT = "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> ARGS.OUT; echo >> ARGS.OUT\n";

class DisplayRequests : public ::testing::Test {
protected:
    RemoteCall call{CallPath{"I", LineKind::socket, "UartSocket"}};

    void SetUp() override { door_program = "bulletins"; }
    void TearDown() override { door_program = "quinpick"; }

    std::string security_list_path() const { return call.bbs.dat.lines[dat_line::file_security_list]; }

    // The example door's files, the sysop's translation file and security list, then the
    // call, up to the first bulletin's More: prompt.
    void start(const std::string& translation, const std::string& security_list, const std::string& city = "TAMPA, FL") {
        for (const char* name : {"BULL1.TXT", "BULL2.TXT", "BULL3.TXT", "KESMORE"})
            write_door_file(call.dirs, name, file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/examples/bulletins/" + name));
        pcbsys_set_minutes(call.bbs.sys, 45, 0);
        for (UserRecord& user : call.bbs.users.records) {
            set_field_byte(user, user_fields::page_length, 23);
            set_field_text(user, user_fields::city, city);
        }
        call.prepare();
        write_door_file(call.dirs, "KESXMORE", translation);
        write_door_file(call.dirs, "SHOW.BAT", ARGS_SCRIPT);
        if (!security_list_path().empty()) {
            ASSERT_TRUE(write_file_bytes(security_list_path(), security_list));
        }
        ASSERT_TRUE(caller_line_socket(call.caller));
        ASSERT_TRUE(start_door_for_caller(call.sysop, call.dirs, call.caller, call.door_args(),
                                          {"KESCLOCK=2026-12-22 10:00:00*1"}, "fd"));
        call.caller_waits_for("Bulletin to read");
        call.type("2\r");
        call.caller_waits_for(MORE);
    }
    // After the More: answer the bulletin goes on to its next page; N there stops it, G leaves.
    void go_on_and_leave() {
        call.caller_waits_for("Line 46 of the long bulletin");
        call.caller_waits_for(MORE);
        call.type("n\r");
        call.caller_waits_for("Bulletin to read");
        call.type("g\r");
        EXPECT_EQ(wait_door_exit(call.sysop, call.caller, EXIT_WAIT_MS), 0) << screen_dump(call.sysop.screen);
    }
};

TEST_F(DisplayRequests, APasswordProtectedFileIsShownForTheRightPasswordOnly) {
    start("0 SEC DISP-SECRET.TXT\r\n", ",SECRET.TXT,0,SWORDFISH\r\n");
    write_door_file(call.dirs, "SECRET.TXT", "The secret text\r\n");
    // A wrong password: the line, and a pause before anything goes on.
    call.type("sec\r");
    call.caller_waits_for("Enter password for (SECRET.TXT) access: ");
    call.type("marlin\r");
    call.caller_waits_for("Incorrect password () for (SECRET.TXT)");
    call.caller_waits_for("Press (Enter) to continue:");
    EXPECT_EQ(call.caller.received.find("The secret text"), std::string::npos);
    EXPECT_EQ(call.caller.received.find("MARLIN"), std::string::npos);
    call.type("\r");
    call.caller_waits_for("Line 24 of the long bulletin");
    call.caller_waits_for(MORE);
    // The right one, typed in lower case.
    call.type("sec\r");
    call.caller_waits_for("Enter password for (SECRET.TXT) access: ");
    call.type("swordfish\r");
    call.caller_waits_for("The secret text");
    EXPECT_EQ(call.caller.received.find("swordfish"), std::string::npos);
    // The bulletin's last page follows, then its pause.
    call.caller_waits_for("Line 60 of the long bulletin");
    call.caller_waits_for("Press (Enter) to continue:");
    call.type("\r");
    call.caller_waits_for("Bulletin to read");
    call.type("g\r");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, EXIT_WAIT_MS), 0);
}

// An empty security list setting means no list: a DISP- entry only needs its file.
TEST_F(DisplayRequests, WithNoSecurityListADispEntryShowsItsFile) {
    set_dat_line(call.bbs.dat, dat_line::file_security_list, "");
    start("0 HI DISP-HELLO.TXT\r\n", "");
    write_door_file(call.dirs, "HELLO.TXT", "Hello from the sysop\r\n");
    call.type("hi\r");
    call.caller_waits_for("Hello from the sysop");
    go_on_and_leave();
    EXPECT_EQ(call.caller.received.find("Can't open"), std::string::npos);
}

// A directory is refused at once, as a missing file is.
TEST_F(DisplayRequests, ADispEntryNamingADirectoryIsRefusedAtOnce) {
    start("0 DIR DISP-SUBDIR\r\n", "");
    ASSERT_EQ(mkdir((call.dirs.door + "/SUBDIR").c_str(), 0755), 0);
    const auto asked = std::chrono::steady_clock::now();
    call.type("dir\r");
    call.caller_waits_for("Rejected DISP request: SUBDIR");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    go_on_and_leave();
}

// The caller's city and words reach the sysop's command as written, whatever quotes the
// sysop put around the macro, and nothing in them runs. After the command the door takes
// its "/" answer as done and asks again.
TEST_F(DisplayRequests, AnExecEntryGetsTheCallersTextLiterallyInEveryQuoting) {
    const std::string city = "'$(:>M1)\"`:>M2`;:>M3";
    start("0 SHOW1 EXEC-SHOW.BAT '@CITY@'\r\n"
          "0 SHOW2 EXEC-SHOW.BAT \"@CITY@\"\r\n"
          "0 SHOW3 EXEC-SHOW.BAT @CITY@\r\n",
          "", city);
    const size_t before = call.caller.received.size();
    call.type("show1 ;:>m4 $(:>m5)\r");
    call.caller_waits_for("Bulletin to read");
    for (const char* answer : {"show2\r", "show3\r"}) {
        call.type("2\r");
        call.caller_waits_for(MORE);
        call.type(answer);
        call.caller_waits_for("Bulletin to read");
    }
    call.type("g\r");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, EXIT_WAIT_MS), 0);
    EXPECT_EQ(file_bytes(call.dirs.door + "/ARGS.OUT"),
              "[" + city + "][;:>M4][$(:>M5)]\n[" + city + "]\n[" + city + "]\n");
    for (const char* marker : {"M1", "M2", "M3", "M4", "M5"})
        EXPECT_FALSE(host_path_exists(call.dirs.door + "/" + marker)) << marker << " ran";
    EXPECT_EQ(call.caller.received.find("No such bulletin", before), std::string::npos);
}

}  // namespace
