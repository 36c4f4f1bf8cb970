// Host errno to DOS error codes.
#include "kit/platform/dos_errors.h"

#include <cerrno>

#include <gtest/gtest.h>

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
