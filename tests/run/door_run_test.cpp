// The door's start: the command line taken apart, the BBS file names, and the
// choice of serial driver from the kit configuration file.
#include "kit/run/door_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/platform/program_context.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"
#include "tests/support/door_test_env.h"

namespace {

using door_test::DoorTest;

// Each test hands start_with the parameters after the program name. It runs program_init and then
// init_defaults in this process, so a test can start the door several times and read the globals
// after each start.
class DoorStart : public DoorTest {
protected:
    // argv holds pointers into the strings of args. Both are members so that the pointers outlive
    // start_with; changing args afterwards would leave them dangling.
    std::vector<std::string> args;
    std::vector<char*> argv;

    void start_with(std::vector<std::string> params) {
        args = {"quinpick"};
        args.insert(args.end(), params.begin(), params.end());
        // The pointers are taken only once args is complete, since an insert can move the strings.
        // The closing null is not part of the count passed to program_init.
        argv.clear();
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        program_init(static_cast<int>(args.size()), argv.data());
        init_defaults();
    }
};

// The run mode is the third parameter's first character with its case kept, and a G as its second
// turns nonstop on: "NG" gives 'N' and true, "-G" gives '-' and true. "C:\" loses its backslash
// while "/srv/bbs/" keeps its slash.
TEST_F(DoorStart, CommandLinesSetDirectoryRunModeAndPaging) {
    const struct {
        std::vector<std::string> params;
        const char* pcb_dir;
        char run_mode;
        bool nonstop;
        const char* pcbsys_path;
    } cases[] = {
        {{"cfg", "C:\\", "LOCAL"}, "C:", 'L', false, "C:\\PCBOARD.SYS"},
        {{"cfg", "C:\\PCB"}, "C:\\PCB", '-', false, "C:\\PCB\\PCBOARD.SYS"},
        {{"cfg", "C:\\PCB", "-G"}, "C:\\PCB", '-', true, "C:\\PCB\\PCBOARD.SYS"},
        {{"cfg", "c:\\pcb", "local"}, "c:\\pcb", 'l', false, "c:\\pcb\\PCBOARD.SYS"},
        {{"cfg", "/srv/bbs/", "NG"}, "/srv/bbs/", 'N', true, "/srv/bbs/PCBOARD.SYS"},
        {{"cfg", "/srv/Bbs/node7", "NG"}, "/srv/Bbs/node7", 'N', true, "/srv/Bbs/node7\\PCBOARD.SYS"},
    };
    for (const auto& c : cases) {
        // Rows without a third parameter expect '-', so the mode of the row before must not
        // linger.
        door.run_mode = '-';
        start_with(c.params);
        EXPECT_EQ(door_run.pcb_dir, c.pcb_dir);
        EXPECT_EQ(door.run_mode, c.run_mode) << c.pcb_dir;
        EXPECT_EQ(door_run.nonstop_output, c.nonstop) << c.pcb_dir;
        EXPECT_EQ(door_run.pcbsys_path, c.pcbsys_path);
    }
}

TEST_F(DoorStart, DefaultsFillTheRecordsAndTheEnvironmentNames) {
    setenv("DSZLOG", "C:\\LOGS\\DSZ.LOG", 1);
    unsetenv("EXTUSER");
    setenv("PCB", "/bio /x", 1);
    start_with({"cfg", "C:\\PCB"});
    EXPECT_EQ(door.kit_version, "3.50s of 02-21-94");
    EXPECT_EQ(field_text(pcbsys, pcbsys_fields::display), "-1");
    EXPECT_EQ(field_text(pcbsys, pcbsys_fields::connect_speed), "Local");
    EXPECT_EQ(field_text(pcbsys, pcbsys_fields::port_speed), "19200");
    EXPECT_EQ(field_text(pcbsys, pcbsys_fields::full_name), std::string(25, ' '));
    EXPECT_EQ(door_run.dszlog_path, "C:\\LOGS\\DSZ.LOG");
    EXPECT_EQ(door_run.extuser_name, "EXTUSER");
    EXPECT_EQ(door_run.confinfo_name.length() > 0, true);
    EXPECT_EQ(door_run.pcb_options, "/BIO /X");
    EXPECT_EQ(door_run.door_bat_path, "C:\\PCB\\$DOOR.BAT");
    EXPECT_EQ(door_run.pcbsys_length, 144);
    // The log path is settled at the start, so the fallback to $DOOR.LOG shows only after a second
    // start_with.
    unsetenv("DSZLOG");
    start_with({"cfg", "C:\\PCB"});
    EXPECT_EQ(door_run.dszlog_path, "C:\\PCB\\$DOOR.LOG");
    unsetenv("PCB");
}

TEST_F(DoorStart, TheConfigurationFilesFirstLineChoosesTheDriver) {
    const struct {
        const char* first_line;
        bool fossil;
    } cases[] = {{"I", false}, {"ibm uart", false}, {"H", false}, {"h", false},
                 {"F", true},  {"", true},          {" I", true}};
    for (const auto& c : cases) {
        dir.write("DOOR.CNF", std::string(c.first_line) + "\r\nsecond line\r\n");
        start_with({"DOOR.CNF", dir.path});
        read_comm_method();
        EXPECT_EQ(door_run.use_fossil, c.fossil) << "\"" << c.first_line << "\"";
    }
    // NONE needs no file on disk, unlike the missing name in the next test.
    start_with({"NONE", dir.path});
    read_comm_method();
    EXPECT_FALSE(door_run.use_fossil);
}

// EXPECT_EXIT runs the block in a child process and matches its stderr, so the screen dump is
// registered before the call that exits.
TEST_F(DoorStart, AMissingConfigurationFileIsAFatalOpenError) {
    start_with({"MISSING.CNF", dir.path});
    EXPECT_EXIT(
        {
            door_test::dump_screen_at_exit();
            read_comm_method();
        },
        ::testing::ExitedWithCode(99), "params\\|3=MISSING.CNF\\|.*5=10000");
}

// With the directory missing, start_with must still return; the exit is expected from door_open.
TEST_F(DoorStart, TooFewParametersShowTheUsageAndEnd) {
    start_with({"QUINPICK.CNF"});
    EXPECT_EXIT(
        {
            door_test::dump_screen_at_exit();
            door_open();
        },
        ::testing::ExitedWithCode(99), "Usage:   QUINPICK CONFIG_FILE SYSTEM_DIR \\[LOCAL\\]");
}

}  // namespace
