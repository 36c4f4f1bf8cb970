// File access by handle: the retry count, which failures are retried, reported
// or silent, the diagnostic line and its pause, name trimming, the names kept
// per handle, short writes, appending positions and locks.
#include "kit/files/file_access.h"

#include <fcntl.h>

#include "kit/errors/fatal.h"
#include "kit/platform/dos_files.h"
#include "kit/platform/faults.h"
#include "tests/support/door_test_env.h"

namespace {

using namespace door_test;

// Runs the handle-based file calls on real files in a scratch directory and judges them by three
// traces: the value returned, the diagnostic rows left on the headless screen, and the readings of
// a stepping clock that stand in for real pauses. An empty screen is a result in its own right,
// since it tells a silent failure from a reported one. Tests that need another retry count set
// RETRY_COUNT and then call file_access_init, because setting the variable alone is not enough.
// Faults are loaded before the open or create they are meant to affect.
class FileAccess : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        faults_load("");
        // At 100 ms per reading, a three-second pause takes about 30 readings and no real waiting.
        // This must follow the base SetUp, which prepares the environment and the screen.
        use_step_clock(100);
        diagnostics_init();
    }

    // Builds the whole expected row, leading blank included, so tests can compare rows for
    // equality. Trailing blanks don't matter because the screen helper strips them.
    std::string diagnostic(const std::string& error, const std::string& file, const std::string& op) {
        return " DOS error [" + error + "] on file [" + file + "] during [" + op + "]";
    }
};

// ---- the retry count ----

TEST_F(FileAccess, RetryCountComesFromTheEnvironment) {
    struct Case {
        const char* value;   // RETRY_COUNT; nullptr for unset
        int16_t expected;
    };
    // Leading blanks are skipped, but one stray character after the digits ("7x") discards the
    // whole value. 99999 does not fit in 16 bits and also gives 5. Zero is treated like unreadable
    // text, while a negative number is kept as it is.
    const Case cases[] = {
        {nullptr, 5}, {"", 5}, {"abc", 5}, {"x", 5}, {"0", 5}, {"  7", 7}, {"  3", 3},
        {"12", 12}, {"7x", 5}, {"99999", 5}, {"-2", -2},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) unsetenv("RETRY_COUNT");
        else setenv("RETRY_COUNT", c.value, 1);
        file_access_init();
        EXPECT_EQ(retry_count(), c.expected) << (c.value ? c.value : "unset");
    }
}

// With a negative count even an existing file does not open. The failure leaves no row and no
// clock reading, so a caller sees only the return value.
TEST_F(FileAccess, RetryCountBelowOneFailsEveryOpenAndReadAtOnce) {
    dir.write("A.DAT", "abc");
    setenv("RETRY_COUNT", "-1", 1);
    file_access_init();
    EXPECT_EQ(file_open(name("A.DAT"), FILE_READ), NO_HANDLE);
    const int16_t h = file_create(name("B.DAT"));   // creates take one attempt regardless
    ASSERT_NE(h, NO_HANDLE);
    char buf[4];
    // B.DAT is new and empty, so a read that was really carried out would return 0 for end of
    // file. The -1 shows that it was not.
    EXPECT_EQ(file_read(h, buf, 4), -1);
    file_close(h);
    EXPECT_EQ(screen_lines().size(), 0u);
    EXPECT_EQ(step_clock.reads, 0u);
}

// ---- opens: silent, reported once, retried ----

TEST_F(FileAccess, MissingFileIsSilentAndImmediate) {
    EXPECT_EQ(file_open(name("NOPE.DAT"), FILE_READ), NO_HANDLE);
    // 2 is the DOS code for file not found. The code stays available although nothing is shown, so
    // callers can still tell why the open failed.
    EXPECT_EQ(file_access.last_open_result, 2);
    EXPECT_TRUE(screen_lines().empty());
    EXPECT_EQ(step_clock.reads, 0u);   // no pause
}

TEST_F(FileAccess, MissingDirectoryIsReportedOnceWithOnePause) {
    // The blanks after the name must be gone from the diagnostic, which is compared below with the
    // trimmed name.
    EXPECT_EQ(file_open(name("NODIR/X.DAT  "), FILE_READ), NO_HANDLE);
    std::vector<std::string> lines = screen_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], diagnostic("DIR NOT FOUND", name("NODIR/X.DAT"), "OPEN"));
    EXPECT_EQ(last_file_error(), 3);
    // One pause is 3000 ms; the 300 ms above it leave room for a few extra readings. A second
    // pause would reach 6000 and fail the upper bound.
    EXPECT_GE(step_clock_elapsed(), 3000u);
    EXPECT_LT(step_clock_elapsed(), 3300u);
}

TEST_F(FileAccess, AccessDeniedIsTriedRetryCountTimesWithALineAndAPauseEach) {
    dir.write("LOCKED.DAT", "data");
    setenv("RETRY_COUNT", "4", 1);
    file_access_init();
    // The fault refuses far more opens than the four allowed, so the retry count is what ends the
    // loop.
    faults_load("deny-open:LOCKED.DAT:99");
    EXPECT_EQ(file_open(name("LOCKED.DAT"), FILE_READ_WRITE), NO_HANDLE);
    EXPECT_EQ(screen_count(diagnostic("ACCESS DENIED", name("LOCKED.DAT"), "OPEN")), 4);
    EXPECT_EQ(screen_lines().size(), 4u);
    // The last attempt pauses too: four pauses give 12000 ms, where pausing only between attempts
    // would give about 9000.
    EXPECT_GE(step_clock_elapsed(), 4 * 3000u);
    EXPECT_LT(step_clock_elapsed(), 4 * 3300u);
}

// The line carries the host's reason; what waiting cannot mend (a directory where a file
// was meant) is said once, with no pause and no second attempt.
TEST_F(FileAccess, ADirectoryOpenedAsAFileIsReportedOnceWithItsReasonAndNoWait) {
    dir.make_dir("PCBOARD.SYS");
    setenv("RETRY_COUNT", "4", 1);
    file_access_init();
    EXPECT_EQ(file_open(name("PCBOARD.SYS"), FILE_READ_WRITE), NO_HANDLE);
    const std::vector<std::string> lines = screen_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], diagnostic("ACCESS DENIED", name("PCBOARD.SYS"), "OPEN") + ": Is a directory");
    EXPECT_EQ(step_clock_elapsed(), 0u);
    EXPECT_EQ(open_failure_reason(), "Is a directory");
    // A denial of the door's own file may pass: tried again, each said with its reason.
    faults_load("deny-open:LOCKED.DAT:99");
    dir.write("LOCKED.DAT", "data");
    EXPECT_EQ(file_open(name("LOCKED.DAT"), FILE_READ), NO_HANDLE);
    EXPECT_EQ(screen_count(diagnostic("ACCESS DENIED", name("LOCKED.DAT"), "OPEN") + ": Permission denied"), 4);
}

TEST_F(FileAccess, AccessDeniedThatClearsUpOpensOnALaterAttempt) {
    dir.write("BUSY.DAT", "data");
    // The first two opens are refused and the third succeeds, hence two rows. This needs a retry
    // count of at least 3.
    faults_load("deny-open:BUSY.DAT:2");
    const int16_t h = file_open(name("BUSY.DAT"), FILE_READ);
    EXPECT_NE(h, NO_HANDLE);
    EXPECT_EQ(screen_lines().size(), 2u);
    char buf[8];
    EXPECT_EQ(file_read(h, buf, 8), 4);
    file_close(h);
}

TEST_F(FileAccess, NamesAreTrimmedOfTrailingBlanksAndControlsAndCutAt64) {
    dir.write("A.DAT", "abc");
    const int16_t h = file_open(name("A.DAT") + "  \t\r", FILE_READ);
    EXPECT_NE(h, NO_HANDLE);
    EXPECT_EQ(current_file_name(), name("A.DAT"));
    file_close(h);

    // The 80-character name is cut to 64 before it is kept. No such file exists, and a missing
    // file is silent, so the empty-screen check at the end still holds.
    const std::string long_name = name(std::string(80, 'L'));
    EXPECT_EQ(file_open(long_name, FILE_READ), NO_HANDLE);
    EXPECT_EQ(std::string(current_file_name().view()), long_name.substr(0, 64));

    EXPECT_EQ(file_open("   ", FILE_READ), NO_HANDLE);   // nothing left to hand to DOS
    EXPECT_EQ(current_file_name().length(), 0);
    EXPECT_TRUE(screen_lines().empty());
}

TEST_F(FileAccess, HandlesTwoToTenKeepTheirNames) {
    std::vector<int16_t> handles;
    // Eight files take handles 5 to 12, which crosses the end of the name table: F5.DAT on handle
    // 10 is the last name kept, and handles 11 and 12 answer with an empty name.
    for (int i = 0; i < 8; ++i) {
        const std::string rel = "F" + std::to_string(i) + ".DAT";
        dir.write(rel, "x");
        handles.push_back(file_open(name(rel), FILE_READ));
    }
    ASSERT_EQ(handles.front(), 5);   // the platform hands out handles from 5 up
    ASSERT_EQ(handles.back(), 12);
    EXPECT_EQ(handle_name(5), name("F0.DAT"));
    EXPECT_EQ(handle_name(10), name("F5.DAT"));
    EXPECT_EQ(handle_name(11).length(), 0);
    EXPECT_EQ(handle_name(12).length(), 0);
    for (int16_t h : handles) file_close(h);
    // Entries outlive the handle; a later open of the same handle overwrites its entry.
    EXPECT_EQ(handle_name(5), name("F0.DAT"));
    dir.write("NEW.DAT", "x");
    // With every handle closed, the lowest one, 5, is handed out again. A create records its name
    // just as an open does.
    const int16_t h = file_create(name("NEW.DAT"));
    EXPECT_EQ(h, 5);
    EXPECT_EQ(handle_name(5), name("NEW.DAT"));
    file_close(h);
}

// ---- creates, reads, writes, seeks ----

TEST_F(FileAccess, FailedCreateIsReportedOnceAndNotRetried) {
    EXPECT_EQ(file_create(name("NODIR/NEW.DAT")), NO_HANDLE);
    // Comparing the whole screen with a single row also proves that there was no second attempt.
    EXPECT_EQ(screen_lines(), std::vector<std::string>{diagnostic("DIR NOT FOUND", name("NODIR/NEW.DAT"), "CREAT")});
}

TEST_F(FileAccess, CreateEmptyLeavesAnEmptyMarkerFile) {
    // Covers both starting points: an existing file loses its content, and a missing one is
    // created.
    dir.write("ENDPCB", "old content");
    file_create_empty(name("ENDPCB"));
    EXPECT_EQ(dir.read("ENDPCB"), "");
    file_create_empty(name("MARK"));
    EXPECT_TRUE(dir.exists("MARK"));
}

TEST_F(FileAccess, ReadRefusedWithAccessDeniedIsRetried) {
    // A write-only handle answers a read with access denied, as a locked range does.
    setenv("RETRY_COUNT", "3", 1);
    file_access_init();
    dir.write("W.DAT", "abc");
    const int16_t h = file_open(name("W.DAT"), FILE_WRITE);
    ASSERT_NE(h, NO_HANDLE);
    char buf[4];
    EXPECT_EQ(file_read(h, buf, 4), -1);
    EXPECT_EQ(screen_count(diagnostic("ACCESS DENIED", name("W.DAT"), "READ")), 3);
    file_close(h);
}

TEST_F(FileAccess, ReadOfABadHandleIsReportedOnce) {
    char buf[4];
    EXPECT_EQ(file_read(77, buf, 4), -1);
    EXPECT_EQ(screen_lines().size(), 1u);
    // Handle 77 was never opened. DOS error 6, invalid handle, appears as a number where other
    // errors appear as words.
    EXPECT_NE(row_text(1).find("[6] on file"), std::string::npos);
    EXPECT_NE(row_text(1).find("during [READ]"), std::string::npos);
}

TEST_F(FileAccess, ReadsCountBytesAndZeroAtTheEnd) {
    dir.write("R.DAT", "hello");
    const int16_t h = file_open(name("R.DAT"), FILE_READ);
    char buf[8];
    EXPECT_EQ(file_read(h, buf, 3), 3);
    // Five bytes are read as 3, then the 2 that remain of 8 requested, then 0. A short count or a
    // zero is a normal answer and leaves no row.
    EXPECT_EQ(file_read(h, buf, 8), 2);
    EXPECT_EQ(file_read(h, buf, 8), 0);
    file_close(h);
    EXPECT_TRUE(screen_lines().empty());
}

TEST_F(FileAccess, ShortWriteOnAFullDiskIsNotReportedButMarked) {
    faults_load("disk-full:FULL.DAT:100");
    const int16_t h = file_create(name("FULL.DAT"));
    ASSERT_NE(h, NO_HANDLE);
    char buf[128] = {};
    // The fault leaves room for 100 of the 128 bytes. The count returned is what was stored, and
    // write_short is the only other sign of the loss.
    EXPECT_EQ(file_write(h, buf, 128), 100);
    EXPECT_TRUE(write_short());
    EXPECT_TRUE(screen_lines().empty());
    file_close(h);
    // The fault names only FULL.DAT, so this write is complete, and it must clear the mark left by
    // the short one.
    const int16_t ok = file_create(name("OK.DAT"));
    EXPECT_EQ(file_write(ok, buf, 128), 128);
    EXPECT_FALSE(write_short());
    file_close(ok);
}

TEST_F(FileAccess, FailedWriteReturns65535AndIsReported) {
    dir.write("RO.DAT", "abc");
    const int16_t h = file_open(name("RO.DAT"), FILE_READ);
    // 65535 is -1 in an unsigned 16-bit result, so it must not be taken for a byte count. A failed
    // write is marked short as well, so write_short covers both cases.
    EXPECT_EQ(file_write(h, "xyz", 3), 65535);
    EXPECT_TRUE(write_short());
    EXPECT_EQ(screen_lines(), std::vector<std::string>{diagnostic("ACCESS DENIED", name("RO.DAT"), "WRITE")});
    file_close(h);
}

TEST_F(FileAccess, SeeksByOffsetAndByRecord) {
    dir.write("S.DAT", std::string(1000, 'a'));
    const int16_t h = file_open(name("S.DAT"), FILE_READ);
    // The last argument is the origin: 0 for the start, 1 for the current position, 2 for the end.
    // From 10, moving 5 on from the current position gives 15.
    EXPECT_EQ(file_seek(h, 0, 2), 1000);
    EXPECT_EQ(file_seek(h, 10, 0), 10);
    EXPECT_EQ(file_seek(h, 5, 1), 15);
    EXPECT_EQ(file_seek_record(h, 2, 400, 0), 800);
    EXPECT_TRUE(screen_lines().empty());
    EXPECT_EQ(file_seek(h, -5, 0), -1);
    EXPECT_EQ(screen_lines().size(), 1u);
    EXPECT_NE(row_text(1).find("during [LSEEK]"), std::string::npos);
    // 65535 * 65535 is 4294836225, above the signed 32-bit limit of 2147483647. It must be refused
    // rather than wrap to some valid-looking offset.
    EXPECT_EQ(file_seek_record(h, 65535, 65535, 0), -1);   // past 2 GiB
    EXPECT_NE(row_text(2).find("during [RSEEK]"), std::string::npos);
    file_close(h);
}

TEST_F(FileAccess, TextEndStopsAtTheFirstCtrlZOfTheLastBlock) {
    struct Case {
        std::string content;
        int32_t expected;
    };
    // The results fit 128-byte blocks counted from the start of the file. 300 bytes end in the
    // block at 256, whose first Ctrl-Z is at 260. 151 bytes end in the block at 128, so the Ctrl-Z
    // at 100 is not looked at; a window of the last 128 bytes would start at 23 and stop there.
    const Case cases[] = {
        {std::string(260, 'a') + std::string(40, '\x1a'), 260},
        {std::string(256, 'a'), 256},
        {"", 0},
        {std::string(100, 'a') + "\x1a" + std::string(50, 'b'), 151},   // a Ctrl-Z in an earlier block is data
        {std::string(128, 'a') + "\x1a\x1a", 128},
        {"\x1a", 0},
    };
    for (const Case& c : cases) {
        dir.write("T.TXT", c.content);
        const int16_t h = file_open(name("T.TXT"), FILE_READ_WRITE);
        EXPECT_EQ(file_seek_text_end(h), c.expected) << c.content.size();
        // Moving by 0 from the current position reads it back, which shows that the handle really
        // stands at the text end and the next write lands there.
        EXPECT_EQ(file_seek(h, 0, 1), c.expected);
        file_close(h);
    }
}

TEST_F(FileAccess, TextEndOfAFileBeyond16MiBIsNearItsEnd) {
    // A caller log grows for years; appends must keep landing at its end.
    const off_t size = 16 * 1024 * 1024 + 200;
    const int fd = ::open(dir.at("BIG.LOG").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file leaves a hole of zero bytes, so there is no need to write 16 MiB. The
    // three bytes written next put x at size - 3 and Ctrl-Z at size - 2 and size - 1, which makes
    // size - 2 the text end.
    ASSERT_EQ(ftruncate(fd, size - 3), 0);
    ASSERT_EQ(pwrite(fd, "x\x1a\x1a", 3, size - 3), 3);
    ::close(fd);
    const int16_t h = file_open(name("BIG.LOG"), FILE_READ_WRITE);
    EXPECT_EQ(file_seek_text_end(h), size - 2);
    file_close(h);
}

// ---- names ----

TEST_F(FileAccess, ExistsFindsFilesAndDirectoriesButNotAnEmptyName) {
    dir.write("HERE.DAT", "x");
    dir.make_dir("SUB");
    EXPECT_TRUE(file_exists(name("HERE.DAT") + "  "));
    EXPECT_TRUE(file_exists(name("here.dat")));   // looked up without regard to case
    EXPECT_TRUE(file_exists(name("SUB")));
    EXPECT_FALSE(file_exists(name("GONE.DAT")));
    EXPECT_FALSE(file_exists(""));
    EXPECT_TRUE(screen_lines().empty());
}

TEST_F(FileAccess, DeleteIsSilentEvenWhenNothingIsThere) {
    dir.write("D.DAT", "x");
    file_delete(name("D.DAT"));
    EXPECT_FALSE(dir.exists("D.DAT"));
    file_delete(name("D.DAT"));
    // Even a missing directory stays silent here, unlike in an open or a create, where it is
    // reported.
    file_delete(name("NODIR/D.DAT"));
    file_delete("");
    EXPECT_TRUE(screen_lines().empty());
}

// ---- locks ----

TEST_F(FileAccess, LockHeldByAnotherOpenFailsSilentlyUntilUnlocked) {
    dir.write("NODE.DAT", std::string(100, ' '));
    // Two opens of the same file give two handles whose locks exclude each other, although both
    // belong to one process.
    const int16_t a = file_open(name("NODE.DAT"), FILE_READ_WRITE);
    const int16_t b = file_open(name("NODE.DAT"), FILE_READ_WRITE);
    // This locks bytes 10 to 29. The second handle's request for 15 and 16 falls inside and is
    // refused, while 40 and 41 lie outside.
    EXPECT_TRUE(file_lock(a, 10, 20));
    EXPECT_FALSE(file_lock(b, 15, 2));
    EXPECT_TRUE(file_lock(b, 40, 2));   // another range is free
    // The unlock names the same offset and length as the lock. Without it, the next request for
    // byte 15 would still be refused.
    file_unlock(a, 10, 20);
    EXPECT_TRUE(file_lock(b, 15, 2));
    file_unlock(b, 15, 2);
    file_unlock(b, 40, 2);
    EXPECT_TRUE(screen_lines().empty());
    file_close(a);
    file_close(b);
}

TEST_F(FileAccess, LockOnABadHandleIsReported) {
    // The result is false, just as for a range held by someone else; only the row on the screen
    // tells the two apart.
    EXPECT_FALSE(file_lock(99, 0, 1));
    file_unlock(99, 0, 1);
    const std::vector<std::string> lines = screen_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("during [LOCK]"), std::string::npos);
    EXPECT_NE(lines[1].find("during [UNLCK]"), std::string::npos);
}

}  // namespace
