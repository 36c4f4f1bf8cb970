// The KESFAULTS test switch: denied opens, full disks, dropped carrier.
#include "kit/platform/faults.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kit/platform/dos_errors.h"
#include "kit/platform/dos_files.h"
#include "tests/support/scratch_dir.h"

namespace {

// Runs the file calls and the fault queries with KESFAULTS set, and checks the error codes, byte
// counts and file contents that come back. The switch is read once, on first use, so each test
// sets it before its first call, and needs a process in which nothing has consulted it yet. The
// fixture points drive C: at a scratch directory through KESDRIVE_C and puts two small files
// there. The later tests need no files: they ask the fault functions directly, some after
// faults_load, which replaces whatever was loaded before.
struct FaultsOnFiles : ::testing::Test {
    ScratchDir dir;
    // Starts non-zero, so a check for 0 can pass only if a call has cleared it.
    uint16_t error = 999;
    void SetUp() override {
        // A failure here skips the test body, so no test runs with C: mapped to an empty path.
        ASSERT_FALSE(dir.path.empty());
        setenv("KESDRIVE_C", dir.path.c_str(), 1);
        dir.write("USERS", "record");
        dir.write("other", "x");
    }
};

TEST_F(FaultsOnFiles, DeniedOpenTwiceThenSuccess) {
    // The lower-case name still matches USERS. The two denials go to the C: open and the host-path
    // open; the open of OTHER between them uses none up.
    setenv("KESFAULTS", "deny-open:users:2", 1);
    EXPECT_EQ(dos_open("C:\\USERS", DOS_OPEN_READ_WRITE | DOS_DENY_NONE, &error), -1);
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    int16_t other = dos_open("C:\\OTHER", DOS_OPEN_READ, &error);   // other files are not touched
    EXPECT_GE(other, DOS_FIRST_HANDLE);
    EXPECT_EQ(dos_open(dir.at("USERS").c_str(), DOS_OPEN_READ, &error), -1);   // host form too
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    int16_t h = dos_open("C:\\USERS", DOS_OPEN_READ_WRITE | DOS_DENY_NONE, &error);
    EXPECT_GE(h, DOS_FIRST_HANDLE);
    EXPECT_EQ(error, 0);
}

TEST_F(FaultsOnFiles, DeniedCreateLeavesTheFileAlone) {
    setenv("KESFAULTS", "deny-open:USERS:1", 1);
    EXPECT_EQ(dos_create("C:\\USERS", 0, &error), -1);
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    // A create that went through would have emptied the file, so the denial has to come before the
    // file is touched.
    EXPECT_EQ(dir.read("USERS"), "record");
    // A missing file is still missing, and a missing directory still reported as one.
    EXPECT_EQ(dos_open("C:\\NODIR\\USERS", DOS_OPEN_READ, &error), -1);
    // The single denial went to the create above, so this error comes from the missing directory
    // itself.
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
}

// A read-only file: reads go through, opens that write and creates are denied.
TEST_F(FaultsOnFiles, DeniedWritingLetsReadingThrough) {
    // The count of 2 is spent by the read-write open and the create; the read-only open before
    // them costs nothing.
    setenv("KESFAULTS", "deny-write:USERS:2", 1);
    int16_t h = dos_open("C:\\USERS", DOS_OPEN_READ | DOS_DENY_NONE, &error);
    EXPECT_GE(h, DOS_FIRST_HANDLE);
    EXPECT_TRUE(dos_close(h, &error));
    EXPECT_EQ(dos_open("C:\\USERS", DOS_OPEN_READ_WRITE | DOS_DENY_NONE, &error), -1);
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_create("C:\\USERS", 0, &error), -1);
    EXPECT_EQ(error, DOS_ACCESS_DENIED);
    EXPECT_EQ(dir.read("USERS"), "record");
    h = dos_open("C:\\USERS", DOS_OPEN_READ_WRITE | DOS_DENY_NONE, &error);   // the two are used up
    EXPECT_GE(h, DOS_FIRST_HANDLE);
    EXPECT_EQ(error, 0);
}

TEST_F(FaultsOnFiles, FullDiskCutsWritesShortPerHandle) {
    setenv("KESFAULTS", "disk-full:LOG.TXT:100", 1);
    std::string block(60, 'a');
    int16_t h = dos_create("C:\\log.txt", 0, &error);
    ASSERT_GE(h, DOS_FIRST_HANDLE);
    // The handle has room for 100 new bytes: this write leaves 40, the next gets just those and
    // the third gets none. A short count comes with error 0, so only the count tells the caller
    // that the disk is full.
    EXPECT_EQ(dos_write(h, block.data(), 60, &error), 60);
    EXPECT_EQ(dos_write(h, block.data(), 60, &error), 40);   // short: the disk is full
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dos_write(h, block.data(), 60, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(dos_close(h, &error));
    EXPECT_EQ(dir.read("log.txt").size(), 100u);

    // A new handle starts counting again; other files have no limit.
    h = dos_open("C:\\LOG.TXT", DOS_OPEN_WRITE, &error);
    ASSERT_GE(h, DOS_FIRST_HANDLE);
    // Moves past the 100 bytes already there, so the next 60 are new and count against this
    // handle's room. Written at offset 0 they would be overwrites and prove nothing about the
    // limit.
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_END, &error), 100);
    EXPECT_EQ(dos_write(h, block.data(), 60, &error), 60);
    int16_t other = dos_open("C:\\OTHER", DOS_OPEN_WRITE, &error);
    std::string big(500, 'b');
    EXPECT_EQ(dos_write(other, big.data(), 500, &error), 500);
}

// A full disk has no room for new bytes, but bytes written over the file's own
// go, as on a real disk; "*" makes the disk full for every file.
TEST_F(FaultsOnFiles, FullDiskStillTakesOverwritesAndStarMeansEveryFile) {
    setenv("KESFAULTS", "disk-full:*:10", 1);
    dir.write("big.dat", std::string(100, 'o'));
    int16_t h = dos_open("C:\\BIG.DAT", DOS_OPEN_READ_WRITE, &error);
    ASSERT_GE(h, DOS_FIRST_HANDLE);
    std::string block(60, 'n');
    EXPECT_EQ(dos_write_at(h, 20, block.data(), 60, &error), 60);   // all inside the file
    EXPECT_EQ(dos_write_at(h, 80, block.data(), 60, &error), 30);   // 20 inside, 10 of room
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_END, &error), 110);
    EXPECT_EQ(dos_write(h, block.data(), 60, &error), 0);           // the room is used up
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_START, &error), 0);
    EXPECT_EQ(dos_write(h, block.data(), 60, &error), 60);          // overwriting still goes
    EXPECT_TRUE(dos_close(h, &error));
    // The writes covered 20 to 79, 80 to 109 and 0 to 59, so no 'o' is left and the file has grown
    // by just the 10 bytes of room.
    EXPECT_EQ(dir.read("big.dat"), std::string(110, 'n'));
    // The new handle gets 10 bytes of room of its own, although the first one has spent its share.
    int16_t other = dos_create("C:\\OTHER.NEW", 0, &error);
    EXPECT_EQ(dos_write(other, block.data(), 60, &error), 10);
    EXPECT_TRUE(dos_close(other, &error));
}

TEST(Faults, CarrierDropIsStoredForItsPort) {
    // One list can hold several entries; the port name matches in either case and may have two
    // digits. A port without an entry answers -1.
    setenv("KESFAULTS", "drop-carrier:COM2:500,drop-carrier:com10:7", 1);
    EXPECT_EQ(fault_carrier_drop_after(2), 500);
    EXPECT_EQ(fault_carrier_drop_after(10), 7);
    EXPECT_EQ(fault_carrier_drop_after(1), -1);
    EXPECT_EQ(fault_carrier_drop_after(0), -1);
}

TEST(Faults, SwitchIsReadOnceOnFirstUse) {
    setenv("KESFAULTS", "disk-full:A.TXT:5", 1);
    // This query is what reads the variable, so the change to 9 below comes too late.
    EXPECT_EQ(fault_write_limit("C:\\A.TXT"), 5);
    setenv("KESFAULTS", "disk-full:A.TXT:9", 1);
    EXPECT_EQ(fault_write_limit("C:\\A.TXT"), 5);
}

TEST(Faults, UnsetSwitchMeansNoFaults) {
    unsetenv("KESFAULTS");
    EXPECT_FALSE(fault_open_denied("C:\\USERS"));
    EXPECT_EQ(fault_write_limit("C:\\USERS"), -1);
    EXPECT_EQ(fault_carrier_drop_after(1), -1);
}

TEST(Faults, MalformedEntriesAreIgnoredAndGoodOnesKept) {
    // The bad entries have no count, no name, a count that is not a number, is negative or is too
    // large, an unknown kind, a kind in capitals, a field too many or an overlong name. Each is
    // dropped alone, and GOOD and SIZED after them still load.
    faults_load(
        ",deny-open:A,deny-open::3,deny-open:B:x,deny-open:C:-1,explode:D:1,DENY-OPEN:E:1,"
        "disk-full:F:99999999999,deny-open:G:1:extra,"
        "deny-open:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:1,"
        "deny-open:GOOD:1,disk-full:SIZED:0,");
    for (const char* name : {"A", "B", "C", "D", "E", "G", ""}) {
        EXPECT_FALSE(fault_open_denied(name)) << name;
    }
    EXPECT_EQ(fault_write_limit("F"), -1);
    EXPECT_TRUE(fault_open_denied("C:\\DIR\\good"));
    EXPECT_FALSE(fault_open_denied("C:\\DIR\\good"));   // its one denial is used up
    // A limit of 0 is a real limit, a disk with no room, while -1 means no limit. The entry's name
    // is compared with the last part of the path, after either kind of slash.
    EXPECT_EQ(fault_write_limit("/srv/bbs/sized"), 0);
    EXPECT_FALSE(fault_open_denied(nullptr));
    // Null text leaves the table empty.
    faults_load(nullptr);
    EXPECT_EQ(fault_write_limit("/srv/bbs/sized"), -1);
}

TEST(Faults, ExtraEntriesBeyondTheTableAreIgnored) {
    std::string text;
    // Of the forty entries the first sixteen, F0 to F15, are kept.
    for (int i = 0; i < 40; ++i) text += "deny-open:F" + std::to_string(i) + ":1,";
    faults_load(text.c_str());
    EXPECT_TRUE(fault_open_denied("F0"));
    EXPECT_TRUE(fault_open_denied("F15"));
    EXPECT_FALSE(fault_open_denied("F16"));
}

}  // namespace

TEST(Faults, AStarAndAnExtensionDenyEveryFileOfThatExtension) {
    faults_load("deny-write:*.$$$:2");
    EXPECT_TRUE(fault_write_open_denied("/tmp/bbs/AB12CD34.$$$"));
    EXPECT_FALSE(fault_write_open_denied("/tmp/bbs/PCBOARD.SYS"));
    EXPECT_FALSE(fault_write_open_denied("/tmp/bbs/$$$"));
    EXPECT_TRUE(fault_write_open_denied("C:\\PCB\\zz99yy88.$$$"));
    EXPECT_FALSE(fault_write_open_denied("/tmp/bbs/AB12CD34.$$$"));   // both denials used
    faults_load("");
}
