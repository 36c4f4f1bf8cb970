// Host errno to DOS error codes.
#include "kit/platform/dos_errors.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/scratch_dir.h"

// Runs a table of host errno values through dos_error_from_errno. Several errnos share one DOS
// code (EMFILE and ENFILE both give 4), so the mapping cannot be reversed, and 0 has to stay 0.
TEST(DosErrors, HostErrorsBecomeTheirDosCodes) {
    struct Case {
        int err;
        uint16_t code;
    };
    const Case cases[] = {
        {0, 0},       {ENOENT, 2},  {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {EMFILE, 4}, {ENFILE, 4},
        {EACCES, 5},  {EPERM, 5},   {EISDIR, 5},   {EROFS, 5},        {EBADF, 6},  {ENOMEM, 8},
        {EXDEV, 17},  {ENOSPC, 29}, {EDQUOT, 29},  {EIO, 30},         {ETXTBSY, 32}, {EAGAIN, 33},
        {ENOLCK, 36}, {EEXIST, 80}, {EINVAL, 1},   {ENOSYS, 1},       {EPIPE, 31}, {ECONNRESET, 31},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dos_error_from_errno(c.err), c.code) << "errno " << c.err;
    }
}

TEST(DosErrors, NamesForTheCodesTestsMeet) {
    EXPECT_STREQ(dos_error_name(DOS_FILE_NOT_FOUND), "file not found");
    EXPECT_STREQ(dos_error_name(DOS_PATH_NOT_FOUND), "path not found");
    EXPECT_STREQ(dos_error_name(DOS_LOCK_VIOLATION), "lock violation");
    // 999 matches no code in the table above; an unlisted code must still give printable text.
    EXPECT_STREQ(dos_error_name(999), "unknown error");
}

// The host's reason goes with the failure it came with, and a failure that trying again
// cannot mend is told from one that may pass: a directory, a read-only file system, a
// denial on a file of another owner (only that owner may change it).
TEST(DosFailure, TheReasonAndWhetherTryingAgainCanHelp) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("mine", "m"));
    ASSERT_TRUE(dir.write("theirs", "t"));
    ASSERT_EQ(chown(dir.at("theirs").c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);
    dir.make_dir("sub");
    struct Case {
        int err;
        const char* file;
        const char* reason;
        bool lasts;
    };
    const Case cases[] = {
        {EISDIR, "sub", "Is a directory", true},
        {EACCES, "sub", "Permission denied", true},
        {EROFS, "mine", "Read-only file system", true},
        {EACCES, "theirs", "Permission denied", true},
        {EPERM, "theirs", "Operation not permitted", true},
        {EACCES, "mine", "Permission denied", false},
        {EAGAIN, "theirs", "Resource temporarily unavailable", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        dos_error_from_errno(c.err);
        EXPECT_STREQ(dos_failure_reason(), c.reason);
        EXPECT_EQ(dos_failure_lasts(dir.at(c.file).c_str()), c.lasts) << c.file;
    }
    dos_forget_failure();
    EXPECT_STREQ(dos_failure_reason(), "");
    EXPECT_FALSE(dos_failure_lasts(dir.at("theirs").c_str()));
}
