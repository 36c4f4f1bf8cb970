// Names of the door's work, result and debug files, and $DOOR.CMD.
#include "kit/run/door_files.h"

#include "kit/errors/debug_file.h"
#include "kit/files/file_access.h"
#include "kit/files/text_file.h"
#include "kit/platform/program_context.h"
#include "kit/platform/runtime.h"
#include "kit/run/door_run.h"
#include "kit/run/pcboard_dat.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/heap_string.h"
#include "kit/util/numbers.h"
#include "kit/util/paths.h"
#include "kit/util/texts.h"


void compute_door_file_names() {
    ShortString<50> name = word_text(field_byte(user_record, user_fields::scratch_number));
    name += pcb_config.archive_extension;
    upper_case(name);
    door_files.scratch_file = name;
    door_files.mail_file = name;
    door_files.door_res_file = join_path("", "$DOOR.RES");
    const char* capfile = program_env("CAPFILE");
    ShortString<50> debug = capfile ? capfile : "";
    if (debug.empty()) {
        debug = "DEBUG";
        if (pcb_config.network_mode) debug += heap_view(pcb_config.node_number);
        debug += ".OUT";
    }
    set_debug_file_name(debug.view());
}

void read_door_cmd() {
    door.input_line.clear();
    ShortString<50> name = join_path(door_run.pcb_dir, "$DOOR.CMD");
    if (!file_exists(name.view())) return;
    openfile(name.view());
    // A file that is there but cannot be opened (another program holds it) leaves
    // nothing to read: reading it is an I/O error the door cannot go on after.
    if (!readbas.readbas_ok) runtime_error(IO_NOT_OPEN, 0);
    door.input_line = read_line(255);
    readbas_close();
    file_delete(name.view());
}
