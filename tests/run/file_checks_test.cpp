// The file security list, the password question, copy_file and move_file.
#include "kit/run/file_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "kit/errors/debug_file.h"
#include "kit/files/file_access.h"
#include "kit/platform/faults.h"
#include "kit/platform/host_calls.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/state/caller.h"
#include "kit/console/paging.h"
#include "kit/state/records.h"
#include "tests/support/call_test_env.h"
#include "tests/support/local_screen_text.h"

namespace {

using namespace call_test;

// Drives the file checks through a simulated call: a test writes a security list or source file,
// queues the caller's keys, calls the function, and looks at its result, the caller log, the
// screen and the disk. check_file_security finds the entry that fits a path and applies its level
// and password, and check_password can also be called alone. The copy and move tests swap entries
// of host_calls or load a disk fault. Keys must be queued before the question, since the call does
// not return until it is answered or times out.
class FileChecks : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        start_clock(10, 0, 1000);   // the file layer's error pauses and the fatal delay go by fast
        readbas.comment_char = '#';
    }
    // Writes the security list SECURITY in the scratch directory.
    ShortString<50> list(const std::string& text) {
        dir.write("SECURITY", text);
        return ShortString<50>(dir.path + "/SECURITY");
    }
    // Queues the keys ahead of the question; the text needs its own "\r", which is the Enter that
    // ends the answer.
    void type(const std::string& keys) {
        for (char c : keys) keyboard_push(static_cast<uint8_t>(c));
    }
    std::string log_text() const { return file_bytes(dir.at("CALLER")); }
};

// ---- the security list ----

struct SecurityCase {
    const char* what;
    // An entry is directory, name pattern, level and password, split by commas. An empty directory
    // fits any directory, and an empty password, FREE or NOTIME asks for none.
    const char* list;
    uint16_t security;   // the caller's level
    const char* path;    // the file asked for
    bool granted;
    const char* logged;  // the caller-log line, "" for none
};

TEST_F(FileChecks, TheFirstEntryThatFitsDecides) {
    // Reading stops at the first entry that fits. With ",*.ZIP,0," before ",*.ZIP,99," a caller of
    // level 10 gets A.ZIP, because the 0 decides and the 99 is not consulted; in the reverse order
    // the same caller would be refused.
    const SecurityCase cases[] = {
        {"level too low in the entry's directory", "C:\\FILES,*.ZIP,20,FREE\r\n", 10, "C:\\FILES\\A.ZIP", false,
         "      Insufficient Download Security for (A.ZIP)"},
        {"another directory: the entry does not apply", "C:\\FILES,*.ZIP,20,FREE\r\n", 10, "C:\\OTHER\\A.ZIP", true, ""},
        {"level enough, FREE means no password", "C:\\FILES,*.ZIP,20,FREE\r\n", 20, "C:\\FILES\\A.ZIP", true, ""},
        {"NOTIME means no password", "C:\\FILES,*.ZIP,20,NOTIME\r\n", 20, "C:\\FILES\\A.ZIP", true, ""},
        {"a lower-case request meets the same entry", "C:\\FILES\\,*.ZIP,20,\r\n", 10, "c:\\files\\a.zip", false,
         "      Insufficient Download Security for (A.ZIP)"},
        {"A?.TXT fits AB.TXT", ",A?.TXT,50,\r\n", 20, "C:\\DOCS\\AB.TXT", false,
         "      Insufficient Download Security for (AB.TXT)"},
        {"A?.TXT does not fit A.TXT", ",A?.TXT,50,\r\n", 20, "C:\\DOCS\\A.TXT", true, ""},
        {"a name without wildcards is shown as the entry writes it", ",SECRET.DOC,90,\r\n", 20, "C:\\SECRET.DOC", false,
         "      Insufficient Download Security for (SECRET.DOC)"},
        {"no entry fits: granted", "C:\\FILES,*.ZIP,20,\r\n", 10, "C:\\FILES\\A.TXT", true, ""},
        {"entries in file order", ",*.ZIP,0,\r\n,*.ZIP,99,\r\n", 10, "C:\\A.ZIP", true, ""},
        {"comment lines are skipped", "# ,*.*,0,\r\n,*.*,99,\r\n", 10, "C:\\A.ZIP", false,
         "      Insufficient Download Security for (A.ZIP)"},
        {"an entry cut before its password still counts", ",*.ZIP,30", 10, "C:\\A.ZIP", false,
         "      Insufficient Download Security for (A.ZIP)"},
        {"an empty list grants", "", 10, "C:\\A.ZIP", true, ""},
        {"lines ending in LF alone", ",*.ZIP,0,\n,*.TXT,50,\n", 10, "C:\\A.TXT", false,
         "      Insufficient Download Security for (A.TXT)"},
        {"LF lines: the first entry has no password", ",*.ZIP,0,\n,*.TXT,50,\n", 10, "C:\\A.ZIP", true, ""},
    };
    // An expert caller: a refusal shown does not wait for Enter (that pause has its own test).
    set_field_byte(user_record, user_fields::expert_mode, 'Y');
    for (const SecurityCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is removed before each case, so the lines counted below belong to this case
        // alone.
        unlink(dir.at("CALLER").c_str());
        caller.security_level = c.security;
        EXPECT_EQ(check_file_security(ShortString<128>(c.path), list(c.list)), c.granted);
        std::vector<std::string> lines = log_lines();
        if (*c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(trimmed(lines[0]), c.logged);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // The list must be closed on every outcome, also when an early entry decides and the rest
        // of the file is left unread.
        EXPECT_FALSE(readbas.readbas_open);
    }
}

// The protected file on a drive of its own, C: the scratch directory: however the request
// or the entry spells the directory, the same file gets the same answer.
TEST_F(FileChecks, EverySpellingOfAProtectedFileIsRefused) {
    dir.make_dir("files");
    dir.make_dir("other");
    dir.write("files/a.zip", "protected");
    dir.write("files/b.txt", "free");
    ASSERT_EQ(symlink((dir.path + "/files").c_str(), (dir.path + "/alias").c_str()), 0);
    ASSERT_EQ(symlink((dir.path + "/files/a.zip").c_str(), (dir.path + "/other/link.zip").c_str()), 0);
    setenv("KESDRIVE_C", dir.path.c_str(), 1);
    setenv("KESDRIVE_D", (dir.path + "/files").c_str(), 1);   // another drive onto the same place
    set_field_byte(user_record, user_fields::expert_mode, 'Y');
    caller.security_level = 10;
    struct SpellingCase {
        const char* entry;
        const char* path;
        bool granted;
    };
    const SpellingCase cases[] = {
        {"C:\\FILES", "C:\\FILES\\A.ZIP", false},
        {"C:\\FILES", "C:\\FILES\\..\\FILES\\A.ZIP", false},
        {"C:\\FILES", "C:\\FILES\\.\\A.ZIP", false},
        {"C:\\FILES", "C:/FILES//A.ZIP", false},
        {"C:\\FILES", "C:\\FILES\\\\A.ZIP", false},
        {"C:\\FILES", "c:\\Files\\a.zip", false},
        {"C:\\FILES", "C:\\OTHER\\..\\FILES\\A.ZIP", false},
        {"C:\\FILES", "C:\\ALIAS\\A.ZIP", false},        // the directory through a link
        {"C:\\FILES", "C:\\OTHER\\LINK.ZIP", false},     // the file through a link
        {"C:\\FILES", "D:\\A.ZIP", false},                // through another drive
        {"D:\\", "C:\\FILES\\A.ZIP", false},
        {"C:\\FILES", dir.path.c_str(), true},             // not in the directory (a directory itself)
        {"C:\\FILES", "C:\\FILES\\B.TXT", true},           // in it, but no pattern fits
        {"C:\\FILES", "C:\\OTHER\\A.ZIP", true},           // no such file elsewhere
        {"C:\\FILES\\.", "C:\\FILES\\A.ZIP", false},       // the entry spelled another way
        {"C:\\OTHER\\..\\FILES", "C:\\FILES\\A.ZIP", false},
        {"C:/FILES/", "C:\\FILES\\A.ZIP", false},
        {"C:\\NOWHERE\\..\\FILES", "C:\\FILES\\A.ZIP", false},
    };
    for (const SpellingCase& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " / " + c.path);
        const std::string entry = std::string(c.entry) + ",*.ZIP,20,\r\n";
        EXPECT_EQ(check_file_security(ShortString<128>(c.path), list(entry)), c.granted);
    }
    unsetenv("KESDRIVE_C");
    unsetenv("KESDRIVE_D");
}

// Names of files that do not exist compare in one spelling too.
TEST_F(FileChecks, NamesOfMissingFilesCompareInOneSpelling) {
    set_field_byte(user_record, user_fields::expert_mode, 'Y');
    caller.security_level = 10;
    for (const char* path : {"C:\\NOFILES\\A.ZIP", "C:\\NOFILES\\..\\NOFILES\\A.ZIP", "C:\\NOFILES\\.\\A.ZIP",
                             "C:/NOFILES//A.ZIP", "c:\\nofiles\\\\a.zip"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(check_file_security(ShortString<128>(path), list("C:\\NOFILES,*.ZIP,20,\r\n")));
    }
    EXPECT_TRUE(check_file_security(ShortString<128>("C:\\NOFILES\\..\\A.ZIP"), list("C:\\NOFILES,*.ZIP,20,\r\n")));
}

// A caller who is not an expert gets a pause after the refusal, so that the message can be read
// before the screen moves on.
TEST_F(FileChecks, ARefusalShownToACallerWaitsForEnter) {
    set_field_byte(user_record, user_fields::expert_mode, 'N');
    caller.security_level = 10;
    start_page();
    // Nobody answers: the pause ends with the keyboard time-out of the fast clock.
    EXPECT_FALSE(check_file_security(ShortString<128>("C:\\FILES\\A.ZIP"), list("C:\\FILES,*.ZIP,20,\r\n")));
    EXPECT_NE(screen_text().find("Press (Enter) to continue:"), std::string::npos) << screen_text();
}

TEST_F(FileChecks, AMissingListEndsTheDoorWithPlace701) {
    // The fatal exit happens in a child process, whose screen is dumped at exit so that the
    // pattern can find the list's name as 3 and the place as 5.
    EXPECT_EXIT(
        {
            door_test::dump_screen_at_exit();
            check_file_security("C:\\A.ZIP", ShortString<50>(dir.path + "/NOLIST"));
        },
        ::testing::ExitedWithCode(99), "params\\|3=.*NOLIST\\|.*5=701\\|");
}

// ---- the password ----

class Passwords : public FileChecks {
protected:
    void SetUp() override {
        FileChecks::SetUp();
        // The caller's hour lasts while the password is typed, with no disconnect warning.
        start_clock(10, 0);
        set_sys_word(pcbsys_fields::minutes_left, 60);
        set_debug_file_name("DEBUG.OUT");
        debug_file_open();
    }
    std::string debug_text() {
        debug_file_close();
        return file_bytes(dir.at("DEBUG.OUT"));
    }
};

TEST_F(Passwords, APasswordTypedInLowerCasePasses) {
    type("open sesame\r");
    EXPECT_TRUE(check_file_security("C:\\FILES\\A.ZIP", list(",*.*,0,OPEN SESAME\r\n")));
    // The screen shows one dot for each of the 11 characters of "open sesame", the blank included.
    EXPECT_EQ(screen_count("Enter password for (A.ZIP) access: ..........."), 1);
    EXPECT_TRUE(log_lines().empty());
    const std::string debug = debug_text();
    EXPECT_NE(debug.find("Enter password for (A.ZIP) access: "), std::string::npos);
    EXPECT_EQ(debug.find("sesame"), std::string::npos);
}

TEST_F(Passwords, AWrongPasswordIsLoggedWithoutWhatWasTyped) {
    type("zebrafisX\b\bh\r\r");   // Backspace takes typed characters back; Enter at the pause
    EXPECT_FALSE(check_password("A.ZIP", 0, "ZEBRAFISHH", "refused"));
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(trimmed(lines[0]), "      Incorrect password () for (A.ZIP)");
    EXPECT_EQ(screen_count("Incorrect password () for (A.ZIP)"), 1);
    const std::string debug = debug_text();
    // The caller reads it before going on (the pause's prompt is erased once answered).
    EXPECT_NE(debug.find("Incorrect password () for (A.ZIP)\r\n\r\nPress (Enter) to continue:"),
              std::string::npos) << debug;
    for (const std::string& where : {log_text(), debug, screen_text()}) {
        EXPECT_EQ(where.find("zebra"), std::string::npos) << where;
        EXPECT_EQ(where.find("ZEBRA"), std::string::npos) << where;
    }
}

TEST_F(Passwords, OnlyTheWholeTextPasses) {
    for (const char* typed : {"swordfis", "swordfishh", "swordfish!", "s"}) {
        SCOPED_TRACE(typed);
        type(std::string(typed) + "\r\r");
        EXPECT_FALSE(check_password("A.ZIP", 0, "SWORDFISH", "refused"));
    }
    type("swordfish\r");
    EXPECT_TRUE(check_password("A.ZIP", 0, "SWORDFISH", "refused"));
}

// An empty answer and a call that has ended both refuse, but neither counts as a wrong password,
// so the log stays empty.
TEST_F(Passwords, AnEmptyAnswerOrTheCallsEndRefusesWithoutALogLine) {
    type("\r");
    EXPECT_FALSE(check_password("A.ZIP", 0, "SWORDFISH", "refused"));
    door.call_ended = true;
    EXPECT_FALSE(check_password("A.ZIP", 0, "SWORDFISH", "refused"));
    EXPECT_TRUE(log_lines().empty());
}

// Of 25 typed characters the first 20 are kept and the other five dropped, so a password of 20 X's
// still matches.
TEST_F(Passwords, TheAnswerStopsAtTwentyCharacters) {
    type(std::string(25, 'x') + "\r");
    EXPECT_TRUE(check_password("A.ZIP", 0, std::string(20, 'X'), "refused"));
    // Twenty dots would also be found inside a longer row, so a search for 21 has to fail as well.
    EXPECT_EQ(screen_count("." + std::string(20, '.')), 0);
    EXPECT_EQ(screen_count(std::string(20, '.')), 1);
}

// The level is checked before the password: 5 is below 10, so the refusal comes at once and no
// keys need to be queued.
TEST_F(Passwords, ALevelTooLowIsNeverAskedForThePassword) {
    caller.security_level = 5;
    EXPECT_FALSE(check_password("A.ZIP", 10, "SWORDFISH", "Insufficient Download Security for"));
    EXPECT_EQ(screen_count("Enter password"), 0);
    EXPECT_EQ(screen_count("Insufficient Download Security for (A.ZIP)"), 1);
}

// ---- copying and moving ----

std::string bytes_of(size_t n) {
    std::string s(n, '\0');
    // i * 7 alone repeats every 256 bytes, so each 32768-byte buffer would look the same. Adding i
    // / 251 shifts the pattern as it goes, which makes a buffer that is repeated or out of place
    // show up in the comparison.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

std::vector<size_t> read_sizes;
// Records the size asked for, not the size received, and then does the real read. The list is
// global because host_calls takes a plain function, which cannot carry state of its own.
ssize_t counting_read(int fd, void* buf, size_t count) {
    read_sizes.push_back(count);
    return read(fd, buf, count);
}

TEST_F(FileChecks, ACopyReadsInWholeBuffersUntilAShortOne) {
    const std::string data = bytes_of(70000);
    dir.write("SRC", data);
    read_sizes.clear();
    host_calls.read = counting_read;
    copy_file(ShortString<65>(dir.path + "/SRC"), ShortString<65>(dir.path + "/DST"));
    // Put back before anything else is done, so the hook does not stay in place for later calls
    // and tests.
    host_calls_restore();
    EXPECT_EQ(dir.read("DST"), data);
    // Three buffers: the third gets 4464 bytes, and DOS's read asks the host once more for
    // the rest of it (28304) before it answers short. A fourth buffer would ask for 32768.
    EXPECT_EQ(read_sizes, (std::vector<size_t>{32768, 32768, 32768, 28304}));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(FileChecks, ACopyOntoAFullDiskIsDeletedAndLogged) {
    dir.write("SRC", bytes_of(70000));
    // The disk takes 10000 of the 70000 bytes, so the copy fails partway; the part already written
    // must not stay behind as if it were a whole file.
    faults_load("disk-full:DST:10000");
    copy_file(ShortString<65>(dir.path + "/SRC"), ShortString<65>(dir.path + "/DST"));
    EXPECT_FALSE(dir.exists("DST"));
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(trimmed(lines[0]), "      Sorry, no disk space for " + dir.path + "/DST");
    EXPECT_EQ(screen_count("Sorry, no disk space for"), 1);
}

// A source that fails to read after 40000 bytes: the retries run out (access denied).
int reads_before_failure;
// Lets the first reads_before_failure calls through and fails every later one. The count goes on
// below zero, so retries of the failed read fail too.
ssize_t failing_read(int fd, void* buf, size_t count) {
    if (reads_before_failure-- > 0) return read(fd, buf, count);
    errno = EACCES;
    return -1;
}

TEST_F(FileChecks, ACopyWhoseSourceCannotBeReadIsDeletedAndLogged) {
    setenv("RETRY_COUNT", "2", 1);
    // Runs after the setenv so that the file layer picks up the new retry count.
    file_access_init();
    dir.write("SRC", bytes_of(70000));
    dir.write("DST", "the old copy");
    reads_before_failure = 1;
    host_calls.read = failing_read;
    const bool copied = copy_file_checked(ShortString<65>(dir.path + "/SRC"), ShortString<65>(dir.path + "/DST"));
    host_calls_restore();
    EXPECT_FALSE(copied);
    // The old DST is lost as well: a copy that fails midway deletes the destination, whatever it
    // held before.
    EXPECT_FALSE(dir.exists("DST"));
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(trimmed(lines[0]), "      Sorry, can't read " + dir.path + "/SRC, no copy made");
}

// Unlike a source that fails while being read, one that is absent stops the copy before the
// destination is touched.
TEST_F(FileChecks, AMissingSourceCopiesNothingAndLeavesTheDestination) {
    dir.write("DST", "kept");
    copy_file(ShortString<65>(dir.path + "/NONE"), ShortString<65>(dir.path + "/DST"));
    EXPECT_EQ(dir.read("DST"), "kept");
    EXPECT_TRUE(log_lines().empty());
}

// Reading 0 bytes at the start is the end of the file here, not an error, so the copy counts as a
// success.
TEST_F(FileChecks, AnEmptySourceGivesAnEmptyCopy) {
    dir.write("SRC", "");
    EXPECT_TRUE(copy_file_checked(ShortString<65>(dir.path + "/SRC"), ShortString<65>(dir.path + "/DST")));
    EXPECT_TRUE(dir.exists("DST"));
    EXPECT_EQ(dir.read("DST"), "");
}

TEST_F(FileChecks, AMoveWithinADriveKeepsTheBytesAndDatesTheFileNow) {
    dir.write("SRC", "moved text");
    // A rename by itself keeps the modification time, so DST would still carry this old stamp. The
    // check below wants one more than a day newer, which shows that the move dates the file anew.
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(utime(dir.at("SRC").c_str(), &old), 0);
    EXPECT_EQ(move_file(ShortString<65>(dir.path + "/SRC"), ShortString<65>(dir.path + "/DST")), 0);
    EXPECT_FALSE(dir.exists("SRC"));
    EXPECT_EQ(dir.read("DST"), "moved text");
    struct stat st {};
    ASSERT_EQ(stat(dir.at("DST").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000000000 + 86400);
}

// A source and destination that are one file, by the same name or another spelling of it,
// leave it whole: a move is done where it stands, a copy is refused and logged.
TEST_F(FileChecks, OntoItselfTheFileStaysWhole) {
    dir.make_dir("SUB");
    for (const char* other : {"/SRC", "/src", "/./SRC", "//SRC", "/SUB/../SRC", "/HARD"}) {
        SCOPED_TRACE(other);
        unlink(dir.at("CALLER").c_str());
        unlink(dir.at("HARD").c_str());
        dir.write("SRC", "whole text");
        ASSERT_EQ(link(dir.at("SRC").c_str(), dir.at("HARD").c_str()), 0);
        const ShortString<65> source(dir.path + "/SRC");
        const ShortString<65> destination(dir.path + other);
        EXPECT_EQ(move_file(source, destination), 0);
        EXPECT_EQ(dir.read("SRC"), "whole text");
        EXPECT_TRUE(log_lines().empty());
        copy_file(source, destination);
        EXPECT_EQ(dir.read("SRC"), "whole text");
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(trimmed(lines[0]), "      Sorry, can't copy " + dir.path + "/SRC onto itself");
    }
}

TEST_F(FileChecks, AMovedEmptyFileReportsItsReadError) {
    dir.write("SRC", "");
    // The error comes after the rename: DST exists, so MOVE_READ_FAILED does not mean that the
    // file stayed where it was.
    EXPECT_EQ(move_file(ShortString<65>(dir.path + "/SRC"), ShortString<65>(dir.path + "/DST")), MOVE_READ_FAILED);
    EXPECT_TRUE(dir.exists("DST"));
}

// A rename that cannot go (another drive, or the name is taken) copies and deletes, and
// keeps the source when the copy did not fit.
TEST_F(FileChecks, AMoveThatCannotRenameCopiesAndKeepsTheSourceWhenTheCopyFails) {
    dir.write("SRC", "across drives");
    // The taken name rules out the plain rename and forces the copy, which replaces the old
    // content.
    dir.write("DST", "taken");
    EXPECT_EQ(move_file(ShortString<65>(dir.path + "/SRC"), ShortString<65>(dir.path + "/DST")), 0);
    EXPECT_FALSE(dir.exists("SRC"));
    EXPECT_EQ(dir.read("DST"), "across drives");

    dir.write("SRC", bytes_of(5000));
    dir.write("DST", "taken");
    faults_load("disk-full:DST:100");
    // The source is deleted only after a complete copy, so a full disk costs the caller nothing of
    // SRC. The old DST is gone, though, together with the partial copy.
    EXPECT_EQ(move_file(ShortString<65>(dir.path + "/SRC"), ShortString<65>(dir.path + "/DST")), MOVE_COPY_FAILED);
    EXPECT_EQ(dir.read("SRC"), bytes_of(5000));
    EXPECT_FALSE(dir.exists("DST"));
}

}  // namespace
