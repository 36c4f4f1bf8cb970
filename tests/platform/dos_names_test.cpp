// DOS names to host paths: drives, separators, case, current directory.
#include "kit/platform/dos_names.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kit/platform/dos_errors.h"
#include "kit/platform/host_calls.h"
#include "tests/support/scratch_dir.h"

namespace {

// Turns a string into capitals, to build names whose case differs from the one on disk. The cast
// to unsigned char is needed because toupper is undefined for negative values other than EOF,
// which a plain char can hold.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Maps C: to a scratch tree with mixed-case names and leaves D: unset, so that both kinds of drive
// can be tried. Tests pass DOS names to resolve and compare the host path, or the error text, with
// the names as they are on disk.
struct DosNames : ::testing::Test {
    ScratchDir dir;
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        setenv("KESDRIVE_C", dir.path.c_str(), 1);
        unsetenv("KESDRIVE_D");
        dir.make_dir("x");
        dir.write("x/Y.txt", "why");
        dir.make_dir("Sub");
        dir.make_dir("Sub/Deep");
        dir.write("Sub/Deep/file.DAT", "data");
        dir.write("plain", "p");
    }
    void TearDown() override { host_calls_restore(); }

    // The host path dos_name resolves to, or "error N".
    std::string resolve(const std::string& dos_name, bool for_create = false) {
        char out[PATH_MAX];
        // Differs from 0, so the check below shows that a success really clears the code.
        uint16_t error = 999;
        if (!dos_resolve_name(dos_name.c_str(), out, sizeof out, for_create, &error)) {
            return "error " + std::to_string(error);
        }
        EXPECT_EQ(error, 0);
        return out;
    }
};

TEST_F(DosNames, DriveAndHostNamesFindTheFileInAnyCase) {
    const std::string y = dir.at("x/Y.txt");
    EXPECT_EQ(resolve("C:\\X\\Y.TXT"), y);
    EXPECT_EQ(resolve(dir.path + "/x\\y.txt"), y);
    EXPECT_EQ(resolve("c:/x/y.TXT"), y);
    EXPECT_EQ(resolve("C:\\\\x//Y.txt"), y);
    EXPECT_EQ(resolve("C:X\\Y.TXT"), y);                    // no separator: from the drive's top
    EXPECT_EQ(resolve("C:\\SUB\\DEEP\\FILE.DAT"), dir.at("Sub/Deep/file.DAT"));
    // The top of the drive comes back without a trailing separator, and so does the directory in
    // the next check.
    EXPECT_EQ(resolve("C:\\"), dir.path);
    EXPECT_EQ(resolve("C:\\Sub\\"), dir.at("Sub"));
}

TEST_F(DosNames, UnsetDriveMapsToTheHostRoot) {
    // D: has no KESDRIVE_D, so D:\TMP\... is /tmp/...; every component is found ignoring case.
    EXPECT_EQ(resolve("D:" + upper(dir.path) + "\\X\\Y.TXT"), dir.at("x/Y.txt"));
    // Without a drive letter the name is taken as a host path, still matched in any case.
    EXPECT_EQ(resolve(upper(dir.path) + "\\SUB\\deep"), dir.at("Sub/Deep"));
}

TEST_F(DosNames, RelativeNamesCountFromTheCurrentDirectory) {
    uint16_t error = 999;
    ASSERT_TRUE(dos_set_cwd("C:\\SUB", &error));
    EXPECT_EQ(error, 0);
    char cwd[PATH_MAX];
    ASSERT_TRUE(dos_get_cwd(cwd, sizeof cwd));
    // The directory is reported as a host path in its case on disk, not as it was typed.
    EXPECT_EQ(std::string(cwd), dir.at("Sub"));
    // A relative name gives a relative host path, so the result is valid only while the current
    // directory stays the same.
    EXPECT_EQ(resolve("deep\\FILE.dat"), "Deep/file.DAT");
    EXPECT_EQ(resolve("..\\X\\y.txt"), "../x/Y.txt");
    // When creating, a missing last component is handed back as typed; without that flag the same
    // situation is error 2, as below.
    EXPECT_EQ(resolve("NEW.TXT", true), "NEW.TXT");
    EXPECT_EQ(resolve("missing.txt"), "error 2");
}

TEST_F(DosNames, MissingFilesAndDirectoriesGiveTheirCodes) {
    EXPECT_EQ(resolve("C:\\X\\NOPE.TXT"), "error 2");
    EXPECT_EQ(resolve("C:\\NODIR\\Y.TXT"), "error 3");
    // Creating excuses only the last component: a missing directory on the way is still error 3.
    EXPECT_EQ(resolve("C:\\NODIR\\Y.TXT", true), "error 3");
    EXPECT_EQ(resolve("C:\\PLAIN\\Y.TXT"), "error 3");        // a file where a directory should be
    EXPECT_EQ(resolve("C:\\X\\Y.TXT\\Z", true), "error 3");
    EXPECT_EQ(resolve(""), "error 3");
    // Here the directory the drive maps to is itself missing, which counts as a missing path.
    setenv("KESDRIVE_E", (dir.path + "/gone").c_str(), 1);
    EXPECT_EQ(resolve("E:\\X\\Y.TXT"), "error 3");
}

TEST_F(DosNames, CreatedNameKeepsItsCaseInAnExistingDirectory) {
    EXPECT_EQ(resolve("C:\\x\\NewFile.Txt", true), dir.at("x/NewFile.Txt"));
    EXPECT_EQ(resolve("C:\\SUB\\deep\\Log.TXT", true), dir.at("Sub/Deep/Log.TXT"));
    // An existing file in another case is the file meant, not a new one.
    EXPECT_EQ(resolve("C:\\X\\y.TXT", true), dir.at("x/Y.txt"));
}

TEST_F(DosNames, NamesDifferingOnlyInCaseResolveToTheFirstInByteOrder) {
    dir.make_dir("dup");
    dir.write("dup/abc", "lower");
    dir.write("dup/ABC", "upper");
    dir.write("dup/Abc", "mixed");
    // No entry is spelled aBC, so byte order decides: ABC, Abc, abc, since capitals sort before
    // small letters.
    EXPECT_EQ(resolve("C:\\DUP\\aBC"), dir.at("dup/ABC"));
    EXPECT_EQ(resolve("C:\\DUP\\abc"), dir.at("dup/abc"));    // an exact match wins
}

TEST_F(DosNames, DirectoryComponentSkipsAFileOfTheSameName) {
    dir.make_dir("mix");
    dir.write("mix/DATA", "a file");
    dir.make_dir("mix/data");
    dir.write("mix/data/in.txt", "inside");
    // Both DATA and data match, and DATA comes first in byte order. As more components follow, the
    // search must pass over the file and take the directory.
    EXPECT_EQ(resolve("C:\\MIX\\Data\\IN.TXT"), dir.at("mix/data/in.txt"));
}

TEST_F(DosNames, ResultThatDoesNotFitFails) {
    // "/x/Y.txt" alone is 8 characters, so with the terminating zero no result can fit, whatever
    // the scratch path is.
    char out[8];
    uint16_t error = 0;
    EXPECT_FALSE(dos_resolve_name("C:\\X\\Y.TXT", out, sizeof out, false, &error));
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
}

TEST_F(DosNames, UnreadableDirectoryIsReportedNotTakenAsMissing) {
    // Makes listing a directory fail, which is what matching a name in another case depends on.
    host_calls.opendir = [](const char*) -> DIR* {
        errno = EACCES;
        return nullptr;
    };
    EXPECT_EQ(resolve("C:\\x\\Y.txt"), dir.at("x/Y.txt"));    // exact names need no listing
    // The code is access denied, because a failed listing does not prove that the name is missing.
    EXPECT_EQ(resolve("C:\\X\\Y.TXT"), "error 5");
}

// The directories a name counts from are searched once: the next names in them cost no
// directory listing, and a remembered directory that is gone is looked up again.
int listings = 0;

TEST_F(DosNames, AFoundDirectoryIsNotSearchedAgain) {
    host_calls.opendir = [](const char* path) -> DIR* {
        ++listings;
        return opendir(path);
    };
    listings = 0;
    EXPECT_EQ(resolve("C:\\SUB\\DEEP\\FILE.DAT"), dir.at("Sub/Deep/file.DAT"));
    const int first = listings;
    EXPECT_GE(first, 3);   // SUB, DEEP and FILE.DAT each in another case
    dir.write("Sub/Deep/OTHER.DAT", "o");
    EXPECT_EQ(resolve("C:\\SUB\\DEEP\\OTHER.DAT"), dir.at("Sub/Deep/OTHER.DAT"));
    EXPECT_EQ(resolve("C:\\SUB\\DEEP\\NEW.DAT", true), dir.at("Sub/Deep/NEW.DAT"));
    EXPECT_EQ(listings, first + 1) << "only the new file's own directory, for NEW.DAT";
    // Host directories spelled as they are on disk are never listed.
    listings = 0;
    EXPECT_EQ(resolve(dir.at("Sub/Deep") + "\\file.DAT"), dir.at("Sub/Deep/file.DAT"));
    EXPECT_EQ(listings, 0);
    // Gone and made again in another case: found again.
    ASSERT_EQ(rename(dir.at("Sub/Deep").c_str(), dir.at("Sub/DEEP2").c_str()), 0);
    dir.make_dir("Sub/dEEP");
    dir.write("Sub/dEEP/file.DAT", "again");
    EXPECT_EQ(resolve("C:\\SUB\\DEEP\\FILE.DAT"), dir.at("Sub/dEEP/file.DAT"));
}

TEST_F(DosNames, HostSpellingShowsTheNameAsTheHostHasIt) {
    struct Case {
        std::string dos_name;
        std::string host;
    };
    const Case cases[] = {
        {"C:\\SUB\\DEEP\\FILE.DAT", dir.at("Sub/Deep/file.DAT")},
        {"C:\\SUB\\DEEP\\MISSING.DAT", dir.at("Sub/Deep/MISSING.DAT")},
        {dir.path + "\\NO\\SUCH\\NAME", dir.path + "/NO/SUCH/NAME"},
        {"D:\\PCB\\USERS", "/PCB/USERS"},
    };
    for (const Case& c : cases) {
        char out[PATH_MAX];
        dos_host_spelling(c.dos_name.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.host) << c.dos_name;
    }
}

TEST_F(DosNames, SetCwdRefusesWhatIsNotADirectory) {
    uint16_t error = 0;
    // A missing last component gives the path code here, where resolving it as a file name gives
    // error 2.
    EXPECT_FALSE(dos_set_cwd("C:\\NOWHERE", &error));
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
    EXPECT_FALSE(dos_set_cwd("C:\\PLAIN", &error));
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
    EXPECT_FALSE(dos_set_cwd("C:\\NOWHERE\\DEEPER", &error));
    EXPECT_EQ(error, DOS_PATH_NOT_FOUND);
    ASSERT_TRUE(dos_set_cwd("c:/x", &error));
    char cwd[PATH_MAX];
    ASSERT_TRUE(dos_get_cwd(cwd, sizeof cwd));
    EXPECT_EQ(std::string(cwd), dir.at("x"));
    // Too small for the scratch path, so the call must fail instead of giving a shortened one.
    char tiny[4];
    EXPECT_FALSE(dos_get_cwd(tiny, sizeof tiny));
}

TEST(DosNameText, LastComponentAndComparison) {
    EXPECT_STREQ(dos_last_component("C:\\PCB\\PCBOARD.SYS"), "PCBOARD.SYS");
    EXPECT_STREQ(dos_last_component("/srv/bbs/users"), "users");
    // The colon after a drive letter ends a component just as a separator does.
    EXPECT_STREQ(dos_last_component("C:USERS"), "USERS");
    EXPECT_STREQ(dos_last_component("USERS"), "USERS");
    // Nothing follows the final separator, so the result is an empty string.
    EXPECT_STREQ(dos_last_component("C:\\PCB\\"), "");
    EXPECT_TRUE(dos_same_name("Users", "USERS"));
    // Checked in both orders, because a comparison that stops at the end of one string would
    // accept a mere prefix.
    EXPECT_FALSE(dos_same_name("USERS", "USERS2"));
    EXPECT_FALSE(dos_same_name("USERS2", "USERS"));
}

}  // namespace
