// cmake --install into a staging directory (DESTDIR), as a package build does: every file
// of the door in its documented place, the recipes naming the installed paths (not the
// staging directory), and a whole call played by the installed door in a door directory
// made from the installed files as the README says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/remote_call.h"

namespace {

constexpr int WAIT_MS = 10000;
constexpr const char* PREFIX = "/usr/local";

TEST(Install, TheDoorRunsFromItsInstalledFiles) {
    ScratchDir stage{make_bbs_temp_dir()};
    const std::string install = "DESTDIR=" + stage.path + " cmake --install " + QUINPICK_BINARY_DIR + " --prefix " +
                                PREFIX + " >/dev/null";
    ASSERT_EQ(system(install.c_str()), 0) << install;
    const std::string root = stage.path + PREFIX;
    struct Installed {
        const char* path;
        bool program;
    };
    for (const Installed& f : {Installed{"bin/quinpick", true}, {"share/man/man1/quinpick.1", false},
                               {"share/quinpick/QUINPICK.CNF", false}, {"share/quinpick/QUINPICK.SCR", false},
                               {"share/quinpick/KESCHAT", false}, {"share/quinpick/KESDUMP", false},
                               {"share/quinpick/recipes/door-login", true},
                               {"share/quinpick/recipes/door-login.conf", false},
                               {"share/quinpick/recipes/quinpick.socket", false},
                               {"share/quinpick/recipes/quinpick@.service", false},
                               {"share/quinpick/recipes/inetd.conf", false}}) {
        SCOPED_TRACE(f.path);
        const std::string path = root + "/" + f.path;
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        EXPECT_EQ((st.st_mode & S_IXUSR) != 0, f.program);
    }
    for (const char* name : {"QUINPICK.CNF", "QUINPICK.SCR", "KESCHAT", "KESDUMP"})
        EXPECT_EQ(file_bytes(root + "/share/quinpick/" + name),
                  file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/door/" + name)) << name;
    // The recipes name where the files will be, not where the package was staged.
    const std::string conf = file_bytes(root + "/share/quinpick/recipes/door-login.conf");
    EXPECT_NE(conf.find("\nQUINPICK=/usr/local/bin/quinpick\n"), std::string::npos) << conf;
    for (const char* recipe : {"door-login.conf", "quinpick@.service", "inetd.conf"}) {
        const std::string text = file_bytes(root + "/share/quinpick/recipes/" + recipe);
        EXPECT_EQ(text.find(stage.path), std::string::npos) << recipe;
        EXPECT_EQ(text.find('@' + std::string("QUINPICK_")), std::string::npos) << recipe << ": a place left unfilled";
    }
    EXPECT_NE(file_bytes(root + "/share/quinpick/recipes/quinpick@.service")
                  .find("ExecStart=/usr/local/share/quinpick/recipes/door-login telnet-stdio"),
              std::string::npos);

    // The door's directory: a writable copy of the installed door files. The installed
    // door checks the set-up, then plays a call in it.
    RemoteCall call(CallPath{"I", LineKind::socket, "Installed"});
    call.prepare();
    const std::string copy = "cp " + root + "/share/quinpick/QUINPICK.CNF " + root + "/share/quinpick/QUINPICK.SCR " +
                             root + "/share/quinpick/KESCHAT " + root + "/share/quinpick/KESDUMP " + call.dirs.door;
    ASSERT_EQ(system(copy.c_str()), 0);
    const std::string door = root + "/bin/quinpick";
    const std::string check = "cd " + call.dirs.door + " && KESCOM1=fd:3 " + door + " --check DOOR.CNF " + call.dirs.bbs +
                              " >/dev/null";
    EXPECT_EQ(system(check.c_str()), 0) << check;
    ASSERT_TRUE(caller_line_socket(call.caller));
    ASSERT_TRUE(pty_start(call.sysop, {door, "DOOR.CNF", call.dirs.bbs}, {TEST_CLOCK, "KESCOM1=fd:3"}, call.dirs.door,
                          call.caller.door_fd));
    close(call.caller.door_fd);
    call.caller.door_fd = -1;
    ASSERT_TRUE(caller_wait_for_text(call.sysop, call.caller, "Written by: ", WAIT_MS)) << screen_dump(call.caller.screen);
    caller_send(call.caller, "6\r");
    ASSERT_TRUE(caller_wait_for_text(call.sysop, call.caller, "Returning you to... The Kestrel Demo BBS", WAIT_MS));
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
    EXPECT_EQ(call.sys().substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
}

}  // namespace
