// The door's caller- and node-dependent file names, and $DOOR.CMD.
#include "kit/run/door_files.h"

#include <gtest/gtest.h>

#include "kit/errors/debug_file.h"
#include "kit/files/memory.h"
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
    // A value inherited from the environment would replace the computed debug name.
    unsetenv("CAPFILE");
    pcb_config.network_mode = true;
    savestr(&pcb_config.node_number, "12");
    compute_door_file_names();
    // The scratch number 7 becomes the name, and the extension is put in upper case.
    EXPECT_EQ(door_files.scratch_file, "7.ZIP");
    EXPECT_EQ(door_files.mail_file, "7.ZIP");
    EXPECT_EQ(door_files.door_res_file, "\\$DOOR.RES");
    EXPECT_EQ(debug_file_name(), "DEBUG12.OUT");

    // The node number is still "12" but must not appear in the name outside network mode.
    pcb_config.network_mode = false;
    compute_door_file_names();
    EXPECT_EQ(debug_file_name(), "DEBUG.OUT");
    setenv("CAPFILE", "C:\\LOGS\\CAP.TXT", 1);
    compute_door_file_names();
    // CAPFILE is used whole, in place of the computed name.
    EXPECT_EQ(debug_file_name(), "C:\\LOGS\\CAP.TXT");
    unsetenv("CAPFILE");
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
