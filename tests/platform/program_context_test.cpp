// Program context: parameters, own path, environment, current directory.
#include "kit/platform/program_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/scratch_dir.h"

// Checks the program-context calls against the real process: arguments handed to program_init, the
// kernel's own link to the executable, environment variables, and the working directory. The
// argument calls depend on the last program_init, while the environment and the working directory
// belong to the whole process, so the tests that change them undo their changes. Out-of-range
// parameters read as an empty text, never as null.
TEST(ProgramContext, ParametersCountFromOneAndEndInEmptyTexts) {
    char a0[] = "quinpick", a1[] = "NONE", a2[] = "/srv/bbs", a3[] = "LOCAL";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    program_init(4, argv);
    EXPECT_EQ(program_param_count(), 3);
    EXPECT_STREQ(program_param(1), "NONE");
    EXPECT_STREQ(program_param(3), "LOCAL");
    EXPECT_STREQ(program_param(4), "");
    EXPECT_STREQ(program_param(-1), "");
    // Parameter 0 is the program's own file, not what argv[0] said.
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    // readlink writes no terminator, which is why one byte of the buffer was kept back for it.
    self[len] = '\0';
    EXPECT_STREQ(program_param(0), self);
    // A second init replaces the first: with a count of 1, parameter 1 reads empty although
    // argv[1] still holds "NONE".
    program_init(1, argv);
    EXPECT_EQ(program_param_count(), 0);
    EXPECT_STREQ(program_param(1), "");
}

TEST(ProgramContext, NothingBeforeInit) {
    EXPECT_EQ(program_param_count(), 0);
    EXPECT_STREQ(program_param(1), "");
    EXPECT_NE(program_param(0)[0], '\0');
}

TEST(ProgramContext, EnvironmentByName) {
    setenv("KES_TEST_VALUE", "on", 1);
    EXPECT_STREQ(program_env("KES_TEST_VALUE"), "on");
    unsetenv("KES_TEST_VALUE");
    // An unset variable gives null, unlike a missing parameter, so callers must tell the two
    // apart.
    EXPECT_EQ(program_env("KES_TEST_VALUE"), nullptr);
}

TEST(ProgramContext, CurrentDirectoryReadAndChanged) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const char* dir = scratch.path.c_str();
    char start[PATH_MAX];
    ASSERT_TRUE(program_get_cwd(start, sizeof start));
    ASSERT_TRUE(program_set_cwd(dir));
    char now[PATH_MAX];
    ASSERT_TRUE(program_get_cwd(now, sizeof now));
    EXPECT_STREQ(now, dir);
    char tiny[4];
    EXPECT_FALSE(program_get_cwd(tiny, sizeof tiny));   // does not fit
    EXPECT_STREQ(tiny, "");
    EXPECT_FALSE(program_set_cwd("/nonexistent/dir"));
    EXPECT_FALSE(program_set_cwd(""));
    EXPECT_TRUE(program_get_cwd(now, sizeof now));
    EXPECT_STREQ(now, dir);   // a failed change leaves it where it was
    // Without this, later tests in the same process would start in the scratch directory.
    ASSERT_TRUE(program_set_cwd(start));
}
