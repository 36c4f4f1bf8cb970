// Program context: parameters, own path, environment, current directory.
#include "kit/platform/program_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/scratch_dir.h"

TEST(ProgramContext, ParametersCountFromOneAndEndInEmptyTexts) {
    // The texts are arrays because argv holds writable char pointers, which string literals cannot
    // give. Four entries less the program's own name leave three parameters.
    char a0[] = "quinpick", a1[] = "NONE", a2[] = "/srv/bbs", a3[] = "LOCAL";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    program_init(4, argv);
    EXPECT_EQ(program_param_count(), 3);
    EXPECT_STREQ(program_param(1), "NONE");
    EXPECT_STREQ(program_param(3), "LOCAL");
    // Numbers outside 1 to 3 on either side give an empty text rather than null, so a caller can
    // compare the result without checking the count first.
    EXPECT_STREQ(program_param(4), "");
    EXPECT_STREQ(program_param(-1), "");
    // Parameter 0 is the program's own file, not what argv[0] said.
    char self[PATH_MAX];
    // readlink adds no terminator, hence the byte kept free for the one stored below. It returns
    // -1 on failure, which must be caught before len serves as an index.
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = '\0';
    EXPECT_STREQ(program_param(0), self);
    // The same argv with a count of 1: the count given decides, not the null at the end, and a
    // second call replaces the parameters of the first.
    program_init(1, argv);
    EXPECT_EQ(program_param_count(), 0);
    EXPECT_STREQ(program_param(1), "");
}

// This also holds after the test above in one process, because its last program_init leaves no
// parameters. A test that leaves some behind must not run before it.
TEST(ProgramContext, NothingBeforeInit) {
    EXPECT_EQ(program_param_count(), 0);
    EXPECT_STREQ(program_param(1), "");
    EXPECT_NE(program_param(0)[0], '\0');
}

TEST(ProgramContext, EnvironmentByName) {
    setenv("KES_TEST_VALUE", "on", 1);
    EXPECT_STREQ(program_env("KES_TEST_VALUE"), "on");
    unsetenv("KES_TEST_VALUE");
    // An unset variable is null, unlike a missing parameter, which is an empty text.
    EXPECT_EQ(program_env("KES_TEST_VALUE"), nullptr);
}

TEST(ProgramContext, CurrentDirectoryReadAndChanged) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const char* dir = scratch.path.c_str();
    // The current directory belongs to the whole process, so the starting one is kept and restored
    // at the end.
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
    ASSERT_TRUE(program_set_cwd(start));
}

// --line COMn=VALUE (or --line=COMn=VALUE) anywhere on the command line is the line of COM
// port n: KESCOMn answers with it before the environment, and the parameters count as if
// the option were not there.
TEST(ProgramContext, LineOptionsAreTakenOutAndWinOverTheEnvironment) {
    // COM1 is set in both places, COM2 only on the command line and COM3 only in the environment,
    // so each source is seen alone and in conflict.
    setenv("KESCOM1", "stdio", 1);
    setenv("KESCOM3", "tty:/dev/ttyS2", 1);
    char a0[] = "quinpick", o1[] = "--line", v1[] = "COM1=raw-connect:127.0.0.1:2323", a1[] = "KIT.CNF",
         o2[] = "--line=com2=fd:5", a2[] = "/srv/bbs/node1/DOOR32.SYS";
    char* argv[] = {a0, o1, v1, a1, o2, a2, nullptr};
    // Of six entries, the program name, --line with its value, and the joined --line= entry drop
    // out, leaving two.
    program_init(6, argv);
    EXPECT_STREQ(program_option_problem(), "");
    EXPECT_EQ(program_param_count(), 2);
    EXPECT_STREQ(program_param(1), "KIT.CNF");
    EXPECT_STREQ(program_param(2), "/srv/bbs/node1/DOOR32.SYS");
    EXPECT_STREQ(program_param(3), "");
    EXPECT_STREQ(program_env("KESCOM1"), "raw-connect:127.0.0.1:2323");
    EXPECT_STREQ(program_env("KESCOM2"), "fd:5");
    EXPECT_STREQ(program_env("KESCOM3"), "tty:/dev/ttyS2") << "a port without --line keeps its setting";
    EXPECT_EQ(program_env("KESCOM12"), nullptr);
}

TEST(ProgramContext, ALineOptionThatNamesNoPortIsAProblem) {
    struct Case {
        std::vector<std::string> args;
        const char* problem;
    };
    const Case cases[] = {
        {{"--line"}, "--line needs COMn=VALUE"},
        {{"--line="}, "--line needs COMn=VALUE"},
        {{"--line", "COM9=stdio"}, "--line COM9=stdio: not COMn=VALUE with n from 1 to 8"},
        {{"--line", "raw-connect:127.0.0.1:23"}, "--line raw-connect:127.0.0.1:23: not COMn=VALUE with n from 1 to 8"},
        {{"--line", "COM1="}, "--line COM1=: not COMn=VALUE with n from 1 to 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        // The option goes last so that a bare --line has nothing after it; placed earlier, it
        // would have KIT.CNF following it.
        std::vector<std::string> args = {"quinpick", "KIT.CNF", "/srv/bbs"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must not grow or change from here on.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        program_init(static_cast<int>(args.size()), argv.data());
        EXPECT_STREQ(program_option_problem(), c.problem);
        EXPECT_EQ(program_param_count(), 2);
    }
}
