// Must-succeed record access: which record numbers read, append or fail, the
// numbers each failure message carries, and short writes.
#include "kit/errors/io_checks.h"

#include <cerrno>

#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/platform/faults.h"
#include "kit/platform/host_calls.h"
#include "tests/support/door_test_env.h"

namespace {

using namespace door_test;

constexpr uint16_t RECORD = 400;

class IoChecks : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        faults_load("");
        diagnostics_init();
        // Five 400-byte records, record n filled with the letter 'A' + n.
        std::string users;
        for (int n = 0; n < 5; ++n) users += std::string(RECORD, static_cast<char>('A' + n));
        dir.write("USERS", users);
    }

    // The message line of "$door.err" (its second line), without CR LF.
    std::string error_message() {
        const std::string content = dir.read("$door.err");
        const size_t first = content.find("\r\n");
        if (first == std::string::npos) return "<none>";
        return content.substr(first + 2, content.find("\r\n", first + 2) - first - 2);
    }
};

// ---- records ----

TEST_F(IoChecks, ReadRecordReadsTheNumberedRecord) {
    char buf[RECORD];
    read_record("USERS", 4, buf, RECORD);
    EXPECT_EQ(std::string(buf, RECORD), std::string(RECORD, 'E'));
    read_record("USERS", 0, buf, RECORD);
    EXPECT_EQ(std::string(buf, RECORD), std::string(RECORD, 'A'));
}

TEST_F(IoChecks, WriteRecordReplacesInPlaceAndAppendsAtTheCount) {
    const std::string two(RECORD, 'x');
    write_record("USERS", 2, two.data(), RECORD);
    const std::string five(RECORD, 'y');
    write_record("USERS", 5, five.data(), RECORD);
    const std::string content = dir.read("USERS");
    ASSERT_EQ(content.size(), 2400u);
    EXPECT_EQ(content.substr(800, RECORD), two);
    EXPECT_EQ(content.substr(1200, RECORD), std::string(RECORD, 'D'));
    EXPECT_EQ(content.substr(2000, RECORD), five);
}

// A record access that cannot succeed ends in the fatal sequence with the file's name
// and the numbers of the failure in the message parameters; USERS is left as it was.
struct RecordFailure {
    const char* name;      // for the test's name
    bool write;            // write_record (else read_record)
    const char* file;      // the DOS name given
    uint16_t record;       // the record number asked for
    const char* params;    // what the message parameters show (a regular expression)
    const char* message;   // how the message line of "$door.err" begins
};

void PrintTo(const RecordFailure& c, std::ostream* os) { *os << c.name; }

class IoChecksFailure : public IoChecks, public ::testing::WithParamInterface<RecordFailure> {};

TEST_P(IoChecksFailure, EndsTheDoorWithTheFailuresNumbers) {
    const RecordFailure& c = GetParam();
    char buf[RECORD] = {};
    dump_screen_at_exit();
    if (c.write) {
        EXPECT_EXIT(write_record(c.file, c.record, buf, RECORD), ::testing::ExitedWithCode(99), c.params);
    } else {
        EXPECT_EXIT(read_record(c.file, c.record, buf, RECORD), ::testing::ExitedWithCode(99), c.params);
    }
    EXPECT_EQ(error_message().rfind(c.message, 0), 0u) << error_message();
    EXPECT_EQ(dir.read("USERS").size(), 5u * RECORD);
}

INSTANTIATE_TEST_SUITE_P(
    Records, IoChecksFailure,
    ::testing::Values(
        RecordFailure{"ReadAtTheCount", false, "USERS", 5, "params\\|3=\\|4=USERS\\|5=400\\|6=0\\|7=2000\\|",
                      " Error: READ FAILURE, FN="},
        RecordFailure{"ReadPastTheCount", false, "USERS", 6, "params\\|3=\\|4=USERS\\|5=6\\|6=5\\|",
                      " Error: ATTEMPTED READ BEYOND EOF, FN="},
        RecordFailure{"ReadOfAMissingFile", false, "USERS.NEW  ", 0, "params\\|3=USERS\\.NEW\\|4=\\|5=9999\\|",
                      " Error: ["},
        RecordFailure{"WritePastTheCount", true, "USERS", 7, "params\\|3=\\|4=USERS\\|5=7\\|6=5\\|",
                      " Error: ATTEMPTED WRITE BEYOND EOF, FN="}),
    [](const ::testing::TestParamInfo<RecordFailure>& info) { return std::string(info.param.name); });

TEST_F(IoChecks, ShortWriteOnAFullDiskIsAWriteFailure) {
    faults_load("disk-full:NODE.DAT:100");
    dir.write("NODE.DAT", "");
    const int16_t h = file_open("NODE.DAT", FILE_READ_WRITE);
    ASSERT_NE(h, NO_HANDLE);
    char buf[128] = {};
    dump_screen_at_exit();
    EXPECT_EXIT(write_exact(h, buf, 128), ::testing::ExitedWithCode(99), "params\\|3=\\|4=NODE\\.DAT\\|5=100\\|6=128\\|");
    EXPECT_EQ(error_message().rfind(" Error: WRITE FAILURE, FN=", 0), 0u) << error_message();
}

// An appended record that a full disk takes only part of is cut off again: the
// file keeps its five records and nothing half written after them.
TEST_F(IoChecks, AnAppendedRecordCutShortByAFullDiskIsTakenOffAgain) {
    faults_load("disk-full:USERS:150");
    const std::string rec(RECORD, 'q');
    const std::string before = dir.read("USERS");
    dump_screen_at_exit();
    EXPECT_EXIT(write_record("USERS", 5, rec.data(), RECORD), ::testing::ExitedWithCode(99),
                "4=USERS\\|5=150\\|6=400\\|");
    EXPECT_EQ(error_message().rfind(" Error: WRITE FAILURE, FN=", 0), 0u) << error_message();
    EXPECT_EQ(dir.read("USERS"), before);
}

// A full disk still lets a record be rewritten in place: overwriting needs no room.
TEST_F(IoChecks, AFullDiskStillTakesARecordRewrittenInPlace) {
    faults_load("disk-full:USERS:0");
    const std::string rec(RECORD, 'q');
    write_record("USERS", 1, rec.data(), RECORD);
    EXPECT_EQ(dir.read("USERS").substr(RECORD, RECORD), rec);
}

// The disk takes part of a record rewritten in place and then fails (a network
// share, a file system that copies on write): the record's old bytes go back
// before the door ends, so the BBS finds the old record whole.
ssize_t pwrite_calls = 0;
ssize_t pwrite_taking_150_first(int fd, const void* buf, size_t count, off_t offset) {
    if (pwrite_calls++ == 0) return ::pwrite(fd, buf, count < 150 ? count : 150, offset);
    if (pwrite_calls == 2) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, buf, count, offset);
}

TEST_F(IoChecks, ARecordRewrittenShortGetsItsOldBytesBack) {
    const std::string rec(RECORD, 'q');
    const std::string before = dir.read("USERS");
    dump_screen_at_exit();
    EXPECT_EXIT(
        {
            pwrite_calls = 0;
            host_calls.pwrite = pwrite_taking_150_first;
            write_record("USERS", 2, rec.data(), RECORD);
        },
        ::testing::ExitedWithCode(99), "4=USERS\\|5=150\\|6=400\\|");
    EXPECT_EQ(error_message().rfind(" Error: WRITE FAILURE, FN=", 0), 0u) << error_message();
    EXPECT_EQ(dir.read("USERS"), before);
}

// The record goes out in one positioned write, whole, and is committed to the disk.
TEST_F(IoChecks, ARecordGoesOutInOnePositionedWriteAndIsCommitted) {
    static int pwrites;
    static int plain_writes;
    static int syncs;
    pwrites = plain_writes = syncs = 0;
    host_calls.pwrite = [](int fd, const void* buf, size_t count, off_t offset) {
        ++pwrites;
        return ::pwrite(fd, buf, count, offset);
    };
    host_calls.write = [](int fd, const void* buf, size_t count) {
        ++plain_writes;
        return ::write(fd, buf, count);
    };
    host_calls.fsync = [](int fd) {
        ++syncs;
        return ::fsync(fd);
    };
    const std::string rec(RECORD, 'r');
    write_record("USERS", 3, rec.data(), RECORD);
    host_calls_restore();
    EXPECT_EQ(pwrites, 1);
    EXPECT_EQ(plain_writes, 0);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(dir.read("USERS").substr(3 * RECORD, RECORD), rec);
}

TEST_F(IoChecks, HandleNamesComeFromTheHandleTableForHandlesUpToTen) {
    dir.write("A.DAT", "a");
    dir.write("B.DAT", "b");
    const int16_t a = file_open("A.DAT", FILE_READ);
    const int16_t b = file_open("B.DAT", FILE_READ);
    ASSERT_EQ(a, 5);
    handle_file_name(a);   // the latest name was B.DAT; handle 5 is A.DAT
    EXPECT_EQ(door.message_params.param4, "A.DAT");
    EXPECT_EQ(current_file_name(), "A.DAT");
    set_current_file_name("OTHER");
    handle_file_name(12);
    EXPECT_EQ(door.message_params.param4, "OTHER");
    file_close(a);
    file_close(b);
}

}  // namespace
