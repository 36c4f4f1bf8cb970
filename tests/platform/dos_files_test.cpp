// DOS file handles: create, open, read, write, seek, delete, rename, search, locks.
#include "kit/platform/dos_files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/platform/dos_errors.h"
#include "kit/platform/host_calls.h"
#include "kit/platform/runtime.h"
#include "tests/support/scratch_dir.h"

namespace {

// Gives each test a scratch directory that DOS names reach as drive C:, holding x/Y.txt with ten
// digits, so that a byte's value equals its offset. Tests act through the dos_ calls and then
// check the host side through dir. Some replace entries of host_calls to force host failures, and
// TearDown puts the real ones back for the next test.
struct DosFileOps : ::testing::Test {
    ScratchDir dir;
    // Starts at a value that is neither success nor an expected code, so a call that forgets to
    // set it fails the check.
    uint16_t error = 999;
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without a directory.
        ASSERT_FALSE(dir.path.empty());
        setenv("KESDRIVE_C", dir.path.c_str(), 1);
        unsetenv("KESFAULTS");
        dir.make_dir("x");
        dir.write("x/Y.txt", "0123456789");
    }
    void TearDown() override { host_calls_restore(); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // open the test therefore goes on with the handle it got.
    int16_t open_or_fail(const char* name, uint8_t mode) {
        int16_t h = dos_open(name, mode, &error);
        EXPECT_GE(h, DOS_FIRST_HANDLE) << name << ": " << dos_error_name(error);
        EXPECT_EQ(error, 0);
        return h;
    }
};

TEST_F(DosFileOps, SeekReadAndShortReadAtTheEnd) {
    int16_t h = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ | DOS_DENY_NONE);
    char buf[16] = {};
    EXPECT_EQ(dos_read(h, buf, 4, &error), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // The first read left the position at 4, and 4 + 2 = 6.
    EXPECT_EQ(dos_seek(h, 2, DOS_SEEK_CURRENT, &error), 6);
    EXPECT_EQ(dos_read(h, buf, 10, &error), 4);      // only four bytes are left
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(dos_read(h, buf, 10, &error), 0);      // at the end: nothing, and no error
    EXPECT_EQ(error, 0);
    // Three back from the size: 10 - 3 = 7, the offset of the digit 7.
    EXPECT_EQ(dos_seek(h, -3, DOS_SEEK_END, &error), 7);
    EXPECT_EQ(dos_read(h, buf, 1, &error), 1);
    EXPECT_EQ(buf[0], '7');
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_START, &error), 0);
    EXPECT_EQ(dos_seek(h, 100, DOS_SEEK_START, &error), 100);   // past the end is allowed, as on DOS
    EXPECT_EQ(dos_read(h, buf, 1, &error), 0);
    // Seeking to 100 and reading there did not make the file grow.
    EXPECT_EQ(dos_file_size(h, &error), 10);
    // The position is still 100, so this would land at -100; a position before the start is
    // refused.
    EXPECT_EQ(dos_seek(h, -200, DOS_SEEK_CURRENT, &error), -1);
    EXPECT_EQ(error, DOS_INVALID_FUNCTION);
    EXPECT_EQ(dos_seek(h, 0, 3, &error), -1);
    EXPECT_EQ(error, DOS_INVALID_FUNCTION);
    EXPECT_TRUE(dos_close(h, &error));
}

TEST_F(DosFileOps, CreateWritesTruncatesAndKeepsTheNameCase) {
    int16_t h = dos_create("C:\\x\\NewLog.Txt", 0, &error);
    ASSERT_GE(h, DOS_FIRST_HANDLE);
    EXPECT_EQ(dos_write(h, "hello world", 11, &error), 11);
    EXPECT_EQ(dos_seek(h, 5, DOS_SEEK_START, &error), 5);
    // The position is 5, so the 11 bytes shrink to "hello".
    EXPECT_EQ(dos_write(h, nullptr, 0, &error), 0);     // a write of nothing cuts the file here
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dos_file_size(h, &error), 5);
    // The cut left the position at 5, so this byte follows "hello" directly and makes the file six
    // bytes long.
    EXPECT_EQ(dos_write(h, "!", 1, &error), 1);
    EXPECT_TRUE(dos_close(h, &error));
    EXPECT_EQ(dir.listing("x"), "NewLog.Txt Y.txt");
    EXPECT_EQ(dir.read("x/NewLog.Txt"), "hello!");

    // Creating an existing file (in any case) empties it rather than making a second one.
    h = dos_create("C:\\X\\NEWLOG.TXT", 0, &error);
    ASSERT_GE(h, DOS_FIRST_HANDLE);
    EXPECT_TRUE(dos_close(h, &error));
    // The file keeps the name it was first created with; the capitals in the second call only
    // served to find it.
    EXPECT_EQ(dir.listing("x"), "NewLog.Txt Y.txt");
    EXPECT_EQ(dir.read("x/NewLog.Txt"), "");
}

TEST_F(DosFileOps, OpenAndCreateFailuresGiveDosCodes) {
    struct Case {
        const char* name;
        uint8_t mode;
        uint16_t code;
    };
    const Case cases[] = {
        {"C:\\X\\MISSING.TXT", DOS_OPEN_READ, DOS_FILE_NOT_FOUND},
        {"C:\\NODIR\\Y.TXT", DOS_OPEN_READ, DOS_PATH_NOT_FOUND},
        {"C:\\X", DOS_OPEN_READ, DOS_ACCESS_DENIED},                // a directory
        {"C:\\X", DOS_OPEN_READ_WRITE, DOS_ACCESS_DENIED},
        {"C:\\X\\Y.TXT", 3, DOS_INVALID_ACCESS},                   // access code DOS does not define
        {"C:\\X\\Y.TXT", 0x50, DOS_INVALID_ACCESS},                // sharing mode DOS does not define
    };
    for (const Case& c : cases) {
        // Reset for each row, so a code left by the row before cannot pass for this one's.
        error = 999;
        EXPECT_EQ(dos_open(c.name, c.mode, &error), -1) << c.name;
        // The cast makes the mode print as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(error, c.code) << c.name << " mode " << int(c.mode);
    }
    EXPECT_EQ(dos_create("C:\\NODIR\\NEW.TXT", 0, &error), -1);
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_create("C:\\X", 0, &error), -1);
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    // The volume attribute is refused outright, and the check below makes sure that no ordinary
    // file appears in its place.
    EXPECT_EQ(dos_create("C:\\X\\LABEL", DOS_ATTR_VOLUME, &error), -1);
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_FALSE(dir.exists("x/LABEL"));
}

// Another user who may write in one of the BBS's directories can leave a link where a file
// the door creates will go, pointing at a file of the door's user. Creating or emptying a
// file never writes through such a link: the create is refused with access denied, and
// neither the link nor what it points at changes. Links among the directories of a name are
// the sysop's own set-up and are followed.
TEST_F(DosFileOps, CreateRefusesALinkInTheFilesPlace) {
    ScratchDir elsewhere;
    ASSERT_TRUE(elsewhere.write("victim", "precious"));
    const struct {
        const char* dos_name;
        const char* link;
        std::string target;
    } cases[] = {
        {"C:\\X\\TO-FILE.TXT", "x/TO-FILE.TXT", elsewhere.at("victim")},     // an existing file
        {"C:\\X\\DANGLING.TXT", "x/DANGLING.TXT", elsewhere.at("made")},     // a name not there yet
        {"C:\\X\\to-file.txt", "x/TO-FILE.TXT", elsewhere.at("victim")},     // found in another case
        {"C:\\X\\TO-DIR", "x/TO-DIR", elsewhere.path},                       // a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dos_name);
        if (!dir.exists(c.link)) {
            ASSERT_EQ(symlink(c.target.c_str(), dir.at(c.link).c_str()), 0);
        }
        error = 999;
        EXPECT_EQ(dos_create(c.dos_name, 0, &error), -1);
        EXPECT_EQ(error, DOS_ACCESS_DENIED);
        char target[256] = {};
        EXPECT_GT(readlink(dir.at(c.link).c_str(), target, sizeof target - 1), 0) << "the link is still a link";
        EXPECT_EQ(elsewhere.read("victim"), "precious");
        EXPECT_EQ(elsewhere.listing(""), "victim");
    }
    ASSERT_EQ(symlink(dir.at("x").c_str(), dir.at("linked").c_str()), 0);
    const int16_t h = dos_create("C:\\LINKED\\NEW.TXT", 0, &error);
    EXPECT_GE(h, DOS_FIRST_HANDLE) << dos_error_name(error);
    EXPECT_TRUE(dos_close(h, &error));
    EXPECT_TRUE(dir.exists("x/NEW.TXT"));
}

// A file under a made-up name: a new name each time, in the directory asked for, and never
// an entry that is already there, not even a link planted at the very name drawn a moment
// before the create (the open below plants one at the first name tried).
std::string planted_victim;
int temp_opens = 0;
int plant_then_open(const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) && temp_opens++ == 0) symlink(planted_victim.c_str(), path);
    return ::open(path, flags, mode);
}

TEST_F(DosFileOps, FilesUnderMadeUpNamesAreAlwaysNew) {
    char first[80];
    char second[80];
    const int16_t a = dos_create_temp("C:\\X\\", first, sizeof first, &error);
    ASSERT_GE(a, DOS_FIRST_HANDLE) << dos_error_name(error);
    const int16_t b = dos_create_temp("C:\\X\\", second, sizeof second, &error);
    ASSERT_GE(b, DOS_FIRST_HANDLE) << dos_error_name(error);
    const std::string one = first;
    const std::string two = second;
    ASSERT_EQ(one.substr(0, 5), "C:\\X\\");
    EXPECT_NE(one, two);
    for (const std::string& made : {one, two}) {
        SCOPED_TRACE(made);
        ASSERT_EQ(made.size(), 5u + 12u);
        EXPECT_EQ(made.substr(13), ".$$$");
        EXPECT_EQ(made.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 5), 13u);
        EXPECT_TRUE(dir.exists("x/" + made.substr(5)));
    }
    EXPECT_EQ(dos_write(a, "new", 3, &error), 3);
    EXPECT_TRUE(dos_close(a, &error));
    EXPECT_TRUE(dos_close(b, &error));
    EXPECT_EQ(dir.read("x/" + one.substr(5)), "new");

    ScratchDir elsewhere;
    ASSERT_TRUE(elsewhere.write("victim", "precious"));
    planted_victim = elsewhere.at("victim");
    temp_opens = 0;
    host_calls.open = plant_then_open;
    char third[80];
    const int16_t c = dos_create_temp("C:\\X\\", third, sizeof third, &error);
    ASSERT_GE(c, DOS_FIRST_HANDLE) << dos_error_name(error);
    EXPECT_EQ(temp_opens, 2) << "the planted name was given up for another";
    EXPECT_EQ(dos_write(c, "new", 3, &error), 3);
    EXPECT_TRUE(dos_close(c, &error));
    EXPECT_EQ(elsewhere.read("victim"), "precious");
    EXPECT_EQ(dir.read("x/" + std::string(third).substr(5)), "new");

    const struct {
        const char* dir;
        size_t room;
        uint16_t code;
    } failures[] = {
        {"C:\\NODIR\\", 80, DOS_PATH_NOT_FOUND},
        {"C:\\X", 80, DOS_PATH_NOT_FOUND},      // not a directory's name: no separator at its end
        {"C:\\X\\", 5 + 12, DOS_PATH_NOT_FOUND},  // no room for the NUL
    };
    for (const auto& f : failures) {
        char out[80];
        error = 999;
        EXPECT_EQ(dos_create_temp(f.dir, out, f.room, &error), -1) << f.dir;
        EXPECT_EQ(error, f.code) << f.dir;
    }
}

// However the program ends, a made-up file it still holds under its made-up name is removed;
// one that took another name by then (or was replaced by another process's file of the same
// name) stays.
TEST_F(DosFileOps, MadeUpFilesLeftAtTheEndAreRemoved) {
    const struct {
        const char* how;
        void (*end)();
        int code;   // the exit code of that end
    } ends[] = {
        {"halt", [] { runtime_halt(0); }, 0},
        {"run-time error", [] { runtime_error(RUNTIME_BAD_POINTER, 0); }, RUNTIME_BAD_POINTER},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.how);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char left[80];
            char moved[80];
            char replaced[80];
            uint16_t err = 0;
            if (dos_create_temp("C:\\X\\", left, sizeof left, &err) < 0) _exit(2);
            if (dos_create_temp("C:\\X\\", moved, sizeof moved, &err) < 0) _exit(2);
            if (!dos_rename(moved, "C:\\X\\KEPT.TXT", &err)) _exit(3);
            if (dos_create_temp("C:\\X\\", replaced, sizeof replaced, &err) < 0) _exit(2);
            if (!dos_delete(replaced, &err)) _exit(4);
            if (dos_create_new(replaced, 0, &err) < 0) _exit(5);
            // The parent learns the name that must stay from a file beside the others.
            const int16_t note = dos_create("C:\\NAME", 0, &err);
            const std::string other = std::string(replaced).substr(5);
            if (note < 0 || dos_write(note, other.data(), static_cast<uint16_t>(other.size()), &err) != other.size())
                _exit(6);
            e.end();
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), e.code) << "2 to 6: the child's set-up failed";
        const std::string other = dir.read("NAME");
        std::set<std::string> left;
        std::istringstream names(dir.listing("x"));
        for (std::string n; names >> n;) left.insert(n);
        EXPECT_EQ(left, (std::set<std::string>{"KEPT.TXT", other, "Y.txt"}));
        unlink(dir.at("x/KEPT.TXT").c_str());
        unlink(dir.at("x/" + other).c_str());
    }
}

TEST_F(DosFileOps, AccessModeLimitsTheHandle) {
    int16_t reader = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ);
    int16_t writer = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_WRITE);
    char buf[4];
    // A refused transfer returns 0, the same count as a read at the end of the file, so only the
    // error code tells the two apart.
    EXPECT_EQ(dos_write(reader, "ab", 2, &error), 0);
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_read(writer, buf, 2, &error), 0);
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    // The refused read did not move the position: these two bytes land at offset 0.
    EXPECT_EQ(dos_write(writer, "ab", 2, &error), 2);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dir.read("x/Y.txt"), "ab23456789");           // open does not truncate
}

TEST_F(DosFileOps, HandlesAreTheLowestFreeFromFiveAndBadOnesAreRefused) {
    int16_t a = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ);
    int16_t b = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 6);
    EXPECT_TRUE(dos_close(a, &error));
    // Closing a made 5 the lowest free number again. The next open gets 7, because 6 is still held
    // by b.
    EXPECT_EQ(open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ), 5);
    EXPECT_EQ(open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ), 7);

    char buf[4];
    // Covers a negative number, numbers below the first handle, 8 as the first one not handed out
    // while 5, 6 and 7 are open, and values at the far end. The casts give the list a single
    // element type.
    for (int16_t bad : {int16_t(-1), int16_t(0), int16_t(1), int16_t(4), int16_t(8), int16_t(DOS_HANDLE_END),
                        int16_t(32767)}) {
        // Cleared before each call, so that the code of the previous refusal cannot satisfy the
        // next check.
        error = 0;
        EXPECT_FALSE(dos_close(bad, &error)) << bad;
        EXPECT_EQ(error, DOS_INVALID_HANDLE) << bad;
        error = 0;
        EXPECT_EQ(dos_read(bad, buf, 1, &error), 0);
        EXPECT_EQ(error, DOS_INVALID_HANDLE) << bad;
        error = 0;
        EXPECT_EQ(dos_seek(bad, 0, DOS_SEEK_START, &error), -1);
        EXPECT_EQ(error, DOS_INVALID_HANDLE) << bad;
    }
    EXPECT_TRUE(dos_close(b, &error));
    EXPECT_FALSE(dos_close(b, &error));   // closed twice
    EXPECT_EQ(error, DOS_INVALID_HANDLE);
}

TEST_F(DosFileOps, The256thOpenFindsNoFreeHandle) {
    // Expects handle 5 for i = 0, 6 for i = 1 and so on, which needs a table with no handle open
    // at the start. ASSERT stops at the first mismatch instead of repeating it for the remaining
    // opens.
    for (int i = 0; i < DOS_MAX_OPEN_FILES; ++i) {
        ASSERT_EQ(dos_open("C:\\X\\Y.TXT", DOS_OPEN_READ, &error), DOS_FIRST_HANDLE + i) << dos_error_name(error);
    }
    EXPECT_EQ(dos_open("C:\\X\\Y.TXT", DOS_OPEN_READ, &error), -1);
    EXPECT_EQ(error, DOS_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(dos_create("C:\\X\\NEW.TXT", 0, &error), -1);
    EXPECT_EQ(error, DOS_TOO_MANY_OPEN_FILES);
    // A full table must be noticed before the host file is made, or a refused create would leave
    // an empty file behind.
    EXPECT_FALSE(dir.exists("x/NEW.TXT"));
    // 100 is now the one free number in a full table, so the next open has to find it.
    EXPECT_TRUE(dos_close(100, &error));
    EXPECT_EQ(dos_open("C:\\X\\Y.TXT", DOS_OPEN_READ, &error), 100);
}

TEST_F(DosFileOps, HostOutOfDescriptorsIsTooManyOpenFiles) {
    // Fails as the host does when the process has no descriptors left. The DOS handle table still
    // has room, so the code can only come from translating errno.
    host_calls.open = [](const char*, int, mode_t) {
        errno = EMFILE;
        return -1;
    };
    EXPECT_EQ(dos_open("C:\\X\\Y.TXT", DOS_OPEN_READ, &error), -1);
    EXPECT_EQ(error, DOS_TOO_MANY_OPEN_FILES);
}

// Fails the read call with EIO from its second call on.
int read_calls = 0;
ssize_t read_failing_second(int fd, void* buf, size_t count) {
    // The counter is never reset, so this function serves one test per process; a second user
    // would fail from its first read.
    if (++read_calls >= 2) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buf, count);
}

TEST_F(DosFileOps, HostReadFailureIsAReadFault) {
    int16_t h = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ);
    // Replaced after the open, so that the counter starts with the reads below.
    host_calls.read = read_failing_second;
    char buf[4];
    EXPECT_EQ(dos_read(h, buf, 4, &error), 4);
    EXPECT_EQ(error, 0);
    // This read makes the second host call. Unlike the end of the file, which also gives 0 bytes,
    // it must leave an error code.
    EXPECT_EQ(dos_read(h, buf, 4, &error), 0);
    EXPECT_EQ(error, DOS_READ_FAULT);
}

// Takes at most 3 bytes per call, then reports a full disk.
ssize_t write_three_then_full(int fd, const void* buf, size_t count) {
    static int calls = 0;
    // The count lives as long as the process, so only the very first call writes anything.
    if (++calls > 1) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, buf, count < 3 ? count : 3);
}

TEST_F(DosFileOps, FullDiskIsAShortWriteWithoutError) {
    int16_t h = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_WRITE);
    host_calls.write = write_three_then_full;
    // The three bytes taken before the disk filled are reported as the count, and the error stays
    // 0.
    EXPECT_EQ(dos_write(h, "abcdef", 6, &error), 3);
    EXPECT_EQ(error, 0);
    // Even when nothing fits there is no error, so a caller can notice a full disk only by
    // comparing the count with what it asked for.
    EXPECT_EQ(dos_write(h, "abcdef", 6, &error), 0);
    EXPECT_EQ(error, 0);
    // Only offsets 0 to 2 changed; the rest of the old contents stays.
    EXPECT_EQ(dir.read("x/Y.txt"), "abc3456789");
}

TEST_F(DosFileOps, DeleteRemovesOnlyWhatDosWould) {
    dir.write("x/ro.txt", "keep");
    // The host decides about deletion by the directory's permissions, not the file's, so a plain
    // unlink would remove this file. The refusal below has to come from dos_delete checking the
    // file itself.
    chmod(dir.at("x/ro.txt").c_str(), 0444);
    EXPECT_TRUE(dos_delete("C:\\X\\y.txt", &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(dir.exists("x/Y.txt"));
    EXPECT_FALSE(dos_delete("C:\\X\\Y.TXT", &error));
    EXPECT_EQ(error, DOS_FILE_NOT_FOUND);
    EXPECT_FALSE(dos_delete("C:\\NODIR\\Y.TXT", &error));
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
    EXPECT_FALSE(dos_delete("C:\\X\\RO.TXT", &error));
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    // A directory is refused with access denied, not reported as missing.
    EXPECT_FALSE(dos_delete("C:\\X", &error));
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_TRUE(dir.exists("x/ro.txt"));
}

TEST_F(DosFileOps, RenameMovesButNeverReplaces) {
    dir.make_dir("Archive");
    dir.write("x/other.txt", "other");
    // The target exists as other.txt, so the check for an existing file must ignore case. A plain
    // host rename would see no OTHER.TXT and create a second name.
    EXPECT_FALSE(dos_rename("C:\\X\\Y.TXT", "C:\\X\\OTHER.TXT", &error));
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_EQ(dir.read("x/other.txt"), "other");
    EXPECT_EQ(dir.read("x/Y.txt"), "0123456789");

    // The target's directory is matched in any case, ARCHIVE finding Archive, while the new last
    // component keeps the case given here.
    EXPECT_TRUE(dos_rename("C:\\X\\Y.TXT", "C:\\ARCHIVE\\Old.Txt", &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dir.listing("Archive"), "Old.Txt");
    EXPECT_EQ(dir.read("Archive/Old.Txt"), "0123456789");

    // The source moved away above, so it is the missing file that is reported.
    EXPECT_FALSE(dos_rename("C:\\X\\Y.TXT", "C:\\X\\Z.TXT", &error));
    EXPECT_EQ(error, DOS_FILE_NOT_FOUND);
    // Here the source exists and the target's directory does not, which gives the path code
    // instead of the file code.
    EXPECT_FALSE(dos_rename("C:\\X\\OTHER.TXT", "C:\\NODIR\\Z.TXT", &error));
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
}

TEST_F(DosFileOps, RenameWithoutHostNoReplaceStillRefusesAnExistingTarget) {
    // Linux answers EINVAL when a file system does not support the no-replace flag. This forces
    // the other way of renaming, which must refuse an existing target just the same.
    host_calls.rename_noreplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    dir.write("x/other.txt", "other");
    EXPECT_FALSE(dos_rename("C:\\X\\Y.TXT", "C:\\X\\OTHER.TXT", &error));
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_EQ(dir.read("x/other.txt"), "other");
    EXPECT_TRUE(dos_rename("C:\\X\\Y.TXT", "C:\\X\\NEW.TXT", &error));
    EXPECT_EQ(dir.read("x/NEW.TXT"), "0123456789");
}

// Many processes renaming their own files onto one missing name on a file system whose rename
// cannot refuse an existing name, each looking at the name at the worst moments: the racers go
// in lockstep, every look waiting until every racer has looked as often, so all of them see the
// name missing each time, and a check before the rename lets each one through.
std::atomic<int>* racers_looked;
int racer_count;
std::string race_target;

int stat_in_lockstep(const char* path, struct stat* st) {
    static int own_looks = 0;
    const int result = ::stat(path, st);
    if (race_target == path) {
        ++own_looks;
        racers_looked->fetch_add(1);
        for (int waited = 0; racers_looked->load() < own_looks * racer_count && waited < 2000; ++waited) usleep(1000);
    }
    return result;
}

TEST_F(DosFileOps, RenamesOntoOneNameWithoutHostNoReplaceHaveOneWinner) {
    constexpr int RACERS = 20;
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    racers_looked = new (shared) std::atomic<int>(0);
    racer_count = RACERS;
    race_target = dir.at("x/TARGET.DAT");
    for (int i = 0; i < RACERS; ++i) dir.write("x/T" + std::to_string(i) + ".TMP", "file of racer " + std::to_string(i));
    std::vector<pid_t> racers;
    for (int i = 0; i < RACERS; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            host_calls.rename_noreplace = [](const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
            host_calls.stat = stat_in_lockstep;
            uint16_t e = 0;
            const std::string from = "C:\\X\\T" + std::to_string(i) + ".TMP";
            if (dos_rename(from.c_str(), "C:\\X\\TARGET.DAT", &e)) _exit(0);
            _exit(e == DOS_ACCESS_DENIED ? 1 : 2);
        }
        racers.push_back(pid);
    }
    int winner = -1;
    int refused = 0;
    for (int i = 0; i < RACERS; ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(racers[static_cast<size_t>(i)], &status, 0), racers[static_cast<size_t>(i)]);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) {
            EXPECT_EQ(winner, -1) << "racers " << winner << " and " << i << " both renamed onto the name";
            winner = i;
        }
        refused += WEXITSTATUS(status) == 1;
    }
    munmap(shared, sizeof(std::atomic<int>));
    ASSERT_NE(winner, -1);
    EXPECT_EQ(refused, RACERS - 1) << "every other racer is told the name is taken";
    EXPECT_EQ(dir.read("x/TARGET.DAT"), "file of racer " + std::to_string(winner));
    for (int i = 0; i < RACERS; ++i) {
        const std::string own = "x/T" + std::to_string(i) + ".TMP";
        if (i == winner) EXPECT_FALSE(dir.exists(own)) << "the winner's file has only its new name";
        else EXPECT_EQ(dir.read(own), "file of racer " + std::to_string(i)) << "a loser keeps its file";
    }
}

// Without the host's no-replace rename and without hard links (a file system that has
// neither), a file is not renamed at all rather than at the risk of replacing one; a
// directory is still renamed where nothing has its new name.
TEST_F(DosFileOps, RenameOnAFileSystemWithoutHardLinks) {
    host_calls.rename_noreplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    host_calls.link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    EXPECT_FALSE(dos_rename("C:\\X\\Y.TXT", "C:\\X\\NEW.TXT", &error));
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_EQ(dir.read("x/Y.txt"), "0123456789");
    EXPECT_FALSE(dir.exists("x/NEW.TXT"));
    dir.make_dir("d");
    dir.make_dir("taken");
    EXPECT_FALSE(dos_rename("C:\\D", "C:\\TAKEN", &error));
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_TRUE(dos_rename("C:\\D", "C:\\MOVED", &error));
    EXPECT_TRUE(dir.exists("MOVED"));
    EXPECT_FALSE(dir.exists("d"));
}

TEST_F(DosFileOps, FindFirstGivesSizeDateAndTheNameAsFound) {
    // 2021-03-04 05:06:08 local time.
    struct tm tm = {};
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 2 mean March 2021.
    tm.tm_year = 121;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 5;
    tm.tm_min = 6;
    tm.tm_sec = 8;
    // Lets mktime work out whether daylight saving time applies, so the test holds in any time
    // zone.
    tm.tm_isdst = -1;
    struct timeval times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
    utimes(dir.at("x/Y.txt").c_str(), times);

    DosFindResult found;
    // 63 sets all six attribute bits, so no kind of entry is left out.
    ASSERT_TRUE(dos_find_first("c:\\X\\y.TXT", 63, &found, &error)) << dos_error_name(error);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(found.name, "Y.txt");
    EXPECT_EQ(found.size, 10u);
    EXPECT_EQ(found.attribute, DOS_ATTR_ARCHIVE);
    // Year since 1980, month and day are packed into 7, 4 and 5 bits: 41 * 512 + 3 * 32 + 4 =
    // 21092.
    EXPECT_EQ(found.date, (41 << 9) | (3 << 5) | 4);
    // Hour, minute and seconds take 5, 6 and 5 bits. Seconds are kept in steps of two, so 8 is
    // stored as 4: 5 * 2048 + 6 * 32 + 4 = 10436.
    EXPECT_EQ(found.time, (5 << 11) | (6 << 5) | 4);
}

TEST_F(DosFileOps, FindFirstWildcardsAndAttributes) {
    dir.make_dir("w");
    dir.write("w/README", "r");
    dir.write("w/b.txt", "bb");
    dir.write("w/A.TXT", "aaa");
    dir.write("w/.hidden", "h");
    dir.make_dir("w/Sub");
    struct Case {
        const char* name;
        uint16_t attributes;
        const char* found;   // nullptr: nothing found
    };
    // Where several names match, the first in byte order is expected. Capitals sort before small
    // letters, so A.TXT comes before b.txt, and a dot sorts before both. The last row also shows
    // that the host's "." entry is not returned, since it would sort ahead of .hidden.
    const Case cases[] = {
        {"C:\\W\\*.TXT", 0, "A.TXT"},
        {"C:\\W\\B.*", 0, "b.txt"},
        {"C:\\W\\?.txt", 0, "A.TXT"},
        {"C:\\W\\READ*.*", 0, "README"},        // ".*" also matches no extension
        {"C:\\W\\*.DOC", 63, nullptr},
        {"C:\\W\\SUB", 0, nullptr},            // a directory needs its attribute bit
        {"C:\\W\\SUB", DOS_ATTR_DIRECTORY, "Sub"},
        {"C:\\W\\S*", DOS_ATTR_DIRECTORY, "Sub"},
        {"C:\\W\\.HIDDEN", 0, nullptr},
        {"C:\\W\\.HIDDEN", DOS_ATTR_HIDDEN, ".hidden"},
        {"C:\\W\\*", 0, "A.TXT"},              // first in byte order; hidden and directory left out
        {"C:\\W\\*", 63, ".hidden"},
    };
    for (const Case& c : cases) {
        DosFindResult found;
        error = 999;
        bool ok = dos_find_first(c.name, c.attributes, &found, &error);
        if (c.found == nullptr) {
            // The name is streamed only if the check fails, which means the call succeeded and
            // filled it in.
            EXPECT_FALSE(ok) << c.name << " found " << found.name;
            EXPECT_EQ(error, DOS_NO_MORE_FILES) << c.name;
        } else {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_EQ(error, 0) << c.name;
            // After a failed search the result may not have been filled in, so the name is not
            // looked at.
            if (ok) {
                EXPECT_STREQ(found.name, c.found) << c.name;
            }
        }
    }
    DosFindResult found;
    // A missing directory is a different answer from a directory without a match, which gives
    // DOS_NO_MORE_FILES.
    EXPECT_FALSE(dos_find_first("C:\\NODIR\\*.*", 63, &found, &error));
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
    ASSERT_TRUE(dos_find_first("C:\\W\\sub", 63, &found, &error));
    EXPECT_EQ(found.attribute & DOS_ATTR_DIRECTORY, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(found.size, 0u);
}

// Runs try_lock in a forked child and hands back the DOS error code it got.
uint16_t child_lock_result(const char* name, uint32_t offset, uint32_t length) {
    // The child opens the file by name instead of using the handle inherited through fork, so its
    // request comes from an open of its own and can conflict with the parent's lock.
    pid_t pid = fork();
    if (pid == 0) {
        uint16_t error = 0;
        int16_t h = dos_open(name, DOS_OPEN_READ_WRITE | DOS_DENY_NONE, &error);
        // 200 marks a failed open, so it cannot be mistaken for a lock result. _exit skips the
        // exit handlers and destructors copied from the parent.
        if (h < 0) _exit(200);
        dos_lock(h, offset, length, true, &error);
        // An exit status carries only 8 bits, which is enough for the codes expected here, such as
        // 33 for a lock violation.
        _exit(error);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 255 stands for a child that did not exit normally, for instance one ended by a signal.
    return WIFEXITED(status) ? static_cast<uint16_t>(WEXITSTATUS(status)) : 255;
}

TEST_F(DosFileOps, LockedRangeKeepsOtherProcessesOut) {
    int16_t h = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ_WRITE | DOS_DENY_NONE);
    ASSERT_TRUE(dos_lock(h, 2, 4, true, &error)) << dos_error_name(error);
    EXPECT_EQ(child_lock_result("C:\\X\\Y.TXT", 5, 1), DOS_LOCK_VIOLATION);   // overlaps 2..5
    EXPECT_EQ(child_lock_result("C:\\X\\Y.TXT", 6, 10), 0);                  // beside it

    // Closing another handle of the same file must not drop the lock (it would with POSIX locks).
    int16_t other = open_or_fail("C:\\x\\y.txt", DOS_OPEN_READ);
    EXPECT_TRUE(dos_close(other, &error));
    EXPECT_EQ(child_lock_result("C:\\X\\Y.TXT", 2, 1), DOS_LOCK_VIOLATION);

    // Unlocking names the same offset and length as the lock did.
    ASSERT_TRUE(dos_lock(h, 2, 4, false, &error));
    EXPECT_EQ(child_lock_result("C:\\X\\Y.TXT", 2, 4), 0);
}

TEST_F(DosFileOps, LocksOfTwoHandlesInOneProcessConflict) {
    int16_t a = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ_WRITE | DOS_DENY_NONE);
    int16_t b = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ_WRITE | DOS_DENY_NONE);
    ASSERT_TRUE(dos_lock(a, 0, 8, true, &error));
    // The first lock covers bytes 0 to 7, so this request touches just its last byte. Both handles
    // belong to one process, yet the second must be refused.
    EXPECT_FALSE(dos_lock(b, 7, 1, true, &error));
    EXPECT_EQ(error, DOS_LOCK_VIOLATION);
    // A read-only handle's lock still conflicts with a writer's.
    int16_t reader = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ | DOS_DENY_NONE);
    EXPECT_FALSE(dos_lock(reader, 0, 1, true, &error));
    EXPECT_EQ(error, DOS_LOCK_VIOLATION);
    // Closing the holder's handle releases its lock.
    EXPECT_TRUE(dos_close(a, &error));
    // The very request refused above now succeeds.
    EXPECT_TRUE(dos_lock(b, 7, 1, true, &error));
    EXPECT_FALSE(dos_lock(99, 0, 1, true, &error));
    EXPECT_EQ(error, DOS_INVALID_HANDLE);
}

// In a host fcntl lock a length of 0 means everything up to the end of the file, so a zero length
// needs its own treatment. The child asks for bytes 0 to 99 to show that nothing is held.
TEST_F(DosFileOps, ZeroLengthLockLocksNothing) {
    int16_t h = open_or_fail("C:\\X\\Y.TXT", DOS_OPEN_READ_WRITE | DOS_DENY_NONE);
    EXPECT_TRUE(dos_lock(h, 0, 0, true, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(child_lock_result("C:\\X\\Y.TXT", 0, 100), 0);
}

// The major number is in the high byte and the minor number in the low one.
TEST(DosVersion, IsFiveZero) { EXPECT_EQ(dos_version(), 0x0500); }

}  // namespace
