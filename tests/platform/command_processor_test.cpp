// The command processor: DOS switches, exit status, COMSPEC, signals in the
// child, reaping, and the interactive shell on the sysop's terminal.
#include "kit/platform/command_processor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/scratch_dir.h"

namespace {

// Starts real shell children through run_command_processor and checks the returned status, the
// error code and the files the commands write. After a run, no_children_left asks for any child at
// all and expects ECHILD, so a child still running or not yet reaped fails the test. COMSPEC,
// signal settings, the shell terminal and the console hooks belong to the whole process, so each
// test sets those it depends on before its first run.
bool no_children_left() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace

TEST(CommandProcessor, DosSwitchesInFrontAreDroppedAndSlashCRunsTheRest) {
    unsetenv("COMSPEC");
    ScratchDir dir;
    const std::string out = dir.at("out");
    const char* forms[] = {"/e:1000 /c ", "/c ", "/C ", "  /E:512   /C   ", "/c /e:1000 "};
    const char* expect[] = {"hi\n", "hi\n", "hi\n", "hi\n", ""};   // after /c everything is the command
    for (size_t i = 0; i < sizeof forms / sizeof *forms; ++i) {
        SCOPED_TRACE(forms[i]);
        // Removes the output of the form before, which could otherwise pass for this one's.
        unlink(out.c_str());
        std::string tail = std::string(forms[i]) + "echo hi > " + out;
        // Starts at a value no run here should give, so the 0 expected later must have been
        // written by the call.
        uint16_t error = 99;
        int status = run_command_processor(tail.c_str(), &error);
        if (expect[i][0]) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(file_bytes(out), expect[i]);
        } else {
            EXPECT_EQ(status, 127);   // "/e:1000" went to sh as the command name
            EXPECT_EQ(file_bytes(out), "");
        }
    }
    EXPECT_TRUE(no_children_left());
}

TEST(CommandProcessor, ExitStatusPassesThrough) {
    unsetenv("COMSPEC");
    // A command killed by a signal gives 128 plus its number, so kill -9 gives 137. $$ is the
    // shell's own process, so the shell itself dies. An empty command after /c counts as success.
    struct Case {
        const char* tail;
        int status;
    } cases[] = {
        {"/e:1000 /c exit 7", 7},
        {"/c true", 0},
        {"/c", 0},
        {"/c exit 255", 255},
        {"/c kill -9 $$", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(run_command_processor(c.tail), c.status);
    }
    EXPECT_TRUE(no_children_left());
}

TEST(CommandProcessor, ComspecIsHonoured) {
    ScratchDir dir;
    const std::string script = dir.at("comspec");
    const std::string args = dir.at("args");
    // The script puts each argument in its own brackets, which shows where one ends and the next
    // begins. Its status 4 proves that it ran and not sh.
    ASSERT_TRUE(write_file_bytes(script, "#!/bin/sh\nprintf '[%s]' \"$@\" > " + args + "\nexit 4\n"));
    chmod(script.c_str(), 0755);
    setenv("COMSPEC", script.c_str(), 1);
    EXPECT_EQ(run_command_processor("/e:1000 /c LOGOFF.BAT  3 \"a b\""), 4);
    // /e:1000 is gone, /c has become -c, and the rest is one argument with its double space and
    // quotes untouched.
    EXPECT_EQ(file_bytes(args), "[-c][LOGOFF.BAT  3 \"a b\"]");

    setenv("COMSPEC", dir.at("missing").c_str(), 1);
    uint16_t error = 0;
    // A missing processor is an error; there is no falling back to sh, which would have run the
    // echo and given 0.
    EXPECT_EQ(run_command_processor("/c echo hi", &error), -1);
    EXPECT_EQ(error, 2);
    unsetenv("COMSPEC");
    EXPECT_TRUE(no_children_left());
}

TEST(CommandProcessor, TheChildStartsWithDefaultSignals) {
    unsetenv("COMSPEC");
    ScratchDir dir;
    const std::string out = dir.at("survived");
    // The door ignores or catches these; the command must not inherit that.
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // Ignored signals and the blocked mask both survive fork and exec. INT and PIPE test the
    // first, TERM the second.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    struct Case {
        const char* signal_name;
        int status;
    } cases[] = {{"INT", 128 + SIGINT}, {"PIPE", 128 + SIGPIPE}, {"TERM", 128 + SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal_name);
        // A shell that outlived its signal would go on to the echo, giving status 0 and creating
        // the file.
        std::string tail = std::string("/c kill -") + c.signal_name + " $$; echo yes > " + out;
        EXPECT_EQ(run_command_processor(tail.c_str()), c.status);
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
    sigprocmask(SIG_UNBLOCK, &block, nullptr);
}

namespace {

int hook_calls[2];   // suspend, resume
int hook_order;      // 1 when suspend came before resume
void on_suspend() {
    ++hook_calls[0];
    // Judged at the moment of suspending, so it holds only if both counts were zero before the
    // run.
    hook_order = hook_calls[1] == 0;
}
void on_resume() { ++hook_calls[1]; }

}  // namespace

TEST(CommandProcessor, WithoutSlashCTheShellRunsOnTheSysopsTerminal) {
    unsetenv("COMSPEC");
    // The test holds the master side and plays the sysop; the shell gets the slave side. O_NOCTTY
    // keeps either from becoming the test's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    command_set_shell_terminal(slave);
    command_set_console_hooks(on_suspend, on_resume);
    // The sysop types at the shell: it answers on the terminal and exits.
    const char typed[] = "echo from-the-shell\nexit 3\n";
    // The terminal keeps the input until the shell reads it, so typing before the shell starts
    // needs no second thread.
    ASSERT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    EXPECT_EQ(run_command_processor("/e:1000"), 3);
    EXPECT_EQ(hook_calls[0], 1);
    EXPECT_EQ(hook_calls[1], 1);
    EXPECT_EQ(hook_order, 1);
    std::string seen;
    char buf[512];
    int flags = fcntl(master, F_GETFL);
    // The slave is still open here, so a blocking read would wait for ever once the output was
    // drained.
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
    EXPECT_NE(seen.find("from-the-shell\r\n"), std::string::npos) << seen;
    EXPECT_TRUE(no_children_left());
    close(slave);
    close(master);
}

TEST(CommandProcessor, NoSysopsTerminalMeansNoInteractiveShell) {
    command_set_shell_terminal(SHELL_TERMINAL_NONE);
    command_set_console_hooks(on_suspend, on_resume);
    // The counts may still hold the calls of the test before, and the zeros expected below need a
    // fresh start.
    hook_calls[0] = hook_calls[1] = 0;
    uint16_t error = 0;
    EXPECT_EQ(run_command_processor("", &error), -1);
    // Error 5 means there is no terminal to use, where a missing processor gave 2. The hooks stay
    // uncalled, so the console is not suspended for a shell that never starts.
    EXPECT_EQ(error, 5);
    EXPECT_EQ(hook_calls[0], 0);
    EXPECT_EQ(hook_calls[1], 0);
    EXPECT_EQ(run_command_processor("/c exit 2"), 2);   // commands still run
}
