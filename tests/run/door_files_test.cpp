// The door's caller- and node-dependent file names, and $DOOR.CMD.
#include "kit/run/door_files.h"

#include <gtest/gtest.h>

#include "kit/errors/debug_file.h"
#include "kit/files/memory.h"
#include "kit/platform/program_context.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "tests/support/door_test_env.h"

namespace {

using door_test::DoorTest;

class DoorFiles : public DoorTest {};

TEST_F(DoorFiles, NamesFollowTheScratchNumberAndTheNode) {
    set_field_byte(user_record, user_fields::scratch_number, 7);
    pcb_config.archive_extension = ".zip";
    unsetenv("CAPFILE");
    pcb_config.network_mode = true;
    savestr(&pcb_config.node_number, "12");
    compute_door_file_names();
    EXPECT_EQ(door_files.scratch_file, "7.ZIP");
    EXPECT_EQ(door_files.mail_file, "7.ZIP");
    EXPECT_EQ(debug_file_name(), "DEBUG12.OUT");

    pcb_config.network_mode = false;
    compute_door_file_names();
    EXPECT_EQ(debug_file_name(), "DEBUG.OUT");
    setenv("CAPFILE", "C:\\LOGS\\CAP.TXT", 1);
    compute_door_file_names();
    EXPECT_EQ(debug_file_name(), "C:\\LOGS\\CAP.TXT");
    unsetenv("CAPFILE");
}

// Every node of a BBS on one host has a result file of its own: a node of a network in its
// PCBoard directory, a door started from another BBS's drop file in that file's directory
// (the node's own), a single node in the root of the current drive. The name is the file's
// host path, which a program told it through $R$ can write as it stands: the directories as
// they are on disk, relative ones made absolute. A directory that is not there leaves the
// DOS name.
TEST_F(DoorFiles, EachNodeHasAResultFileOfItsOwn) {
    dir.make_dir("node3");
    dir.make_dir("Node4");
    ASSERT_TRUE(dir.write("Node4/DOOR32.SYS", ""));
    struct Case {
        const char* what;
        bool network;
        std::string pcb_dir;   // parameter 2 as the BBS gave it
        bool other_bbs;
        std::string expected;
    };
    const Case cases[] = {
        {"network", true, dir.path + "/NODE3", false, dir.path + "/node3/$DOOR.RES"},
        {"network, a drive's directory", true, "C:\\NODE3", false, dir.path + "/node3/$DOOR.RES"},
        {"network, relative", true, "node3", false, dir.path + "/node3/$DOOR.RES"},
        {"another BBS's drop file", false, dir.path + "/NODE4/door32.sys", true, dir.path + "/Node4/$DOOR.RES"},
        {"a single node", false, dir.path + "/NODE3", false, "/$DOOR.RES"},
        {"network, no such directory", true, "C:\\MISSING", false, "C:\\MISSING\\$DOOR.RES"},
    };
    setenv("KESDRIVE_C", dir.path.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char program[] = "quinpick";
        char config[] = "NONE";
        std::string second = c.pcb_dir;
        char* argv[] = {program, config, second.data(), nullptr};
        program_init(3, argv);
        pcb_config.network_mode = c.network;
        door_run.pcb_dir = c.pcb_dir;
        door_run.other_bbs_start = c.other_bbs;
        compute_door_file_names();
        EXPECT_EQ(door_files.door_res_file, c.expected);
    }
    unsetenv("KESDRIVE_C");
}

TEST_F(DoorFiles, TheCommandFilesFirstLineBecomesTheNextAnswer) {
    door_run.pcb_dir = dir.path;
    dir.write("$DOOR.CMD", "3;4 Q\r\nsecond line\r\n");
    door.input_line = "old";
    read_door_cmd();
    EXPECT_EQ(door.input_line, "3;4 Q");
    // The file is removed once read, so the same answer is not given twice.
    EXPECT_FALSE(dir.exists("$DOOR.CMD"));
    read_door_cmd();   // no file: the pending line is emptied, nothing else
    // Without a file the old answer must not stay behind as the next input.
    EXPECT_EQ(door.input_line, "");
}

}  // namespace
