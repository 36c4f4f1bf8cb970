// Names of the door's work, result and debug files, and $DOOR.CMD.
#include "kit/run/door_files.h"

#include <cstring>

#include "kit/console/line_input.h"
#include "kit/errors/debug_file.h"
#include "kit/files/file_access.h"
#include "kit/files/text_file.h"
#include "kit/platform/dos_names.h"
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

namespace {

constexpr char RESULT_FILE[] = "$DOOR.RES";

// This node's result file. On DOS every node was a PC of its own, and the root of its
// current drive held that node's file; on one host every node's drive is the same host
// directory, so that file would be every node's, one node's result shown to another's
// caller. A node of a network keeps it in its own PCBoard directory, beside $DOOR.CMD; a
// door started from another BBS's drop file, in the drop file's directory, which is the
// node's own; a single node in the root of the current drive as before. The name is the
// one a program run by the door knows the file by (its host path), so the program told it
// through $R$ writes the very file the door then shows; where the directory cannot be
// found or that name is too long, the DOS name.
ShortString<64> result_file_name() {
    ShortString<128> directory = "\\";
    if (pcb_config.network_mode) {
        directory = door_run.pcb_dir;
    } else if (door_run.other_bbs_start) {
        const std::string_view drop_file = program_param(2);
        const size_t cut = drop_file.find_last_of("/\\");
        directory = cut == std::string_view::npos ? std::string_view() : drop_file.substr(0, cut + 1);
    }
    ShortString<255> dos = directory;
    if (!dos.empty() && dos.at(dos.length()) != '\\' && dos.at(dos.length()) != '/' && dos.at(dos.length()) != ':')
        dos += "\\";
    dos += RESULT_FILE;
    char text[256];
    std::memcpy(text, dos.data(), static_cast<size_t>(dos.length()));
    text[dos.length()] = '\0';
    char host[ShortString<64>::capacity() + 1];
    if (dos_host_name(text, host, sizeof host)) return ShortString<64>(host);
    return ShortString<64>(dos.view());
}

}  // namespace

void compute_door_file_names() {
    ShortString<50> name = word_text(field_byte(user_record, user_fields::scratch_number));
    name += pcb_config.archive_extension;
    upper_case(name);
    door_files.scratch_file = name;
    door_files.mail_file = name;
    door_files.door_res_file = result_file_name();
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
    clear_answer_line();
    ShortString<50> name = join_path(door_run.pcb_dir, "$DOOR.CMD");
    if (!file_exists(name.view())) return;
    openfile(name.view());
    // A file that is there but cannot be opened (another program holds it) leaves
    // nothing to read: reading it is an I/O error the door cannot go on after.
    if (!readbas.readbas_ok) runtime_error(IO_NOT_OPEN, 0);
    set_answer_line(read_line(255).view());
    readbas_close();
    file_delete(name.view());
}
