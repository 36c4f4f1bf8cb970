// The set-up check of a call, on the door's own start-up readers and checks.
#include "kit/run/door_check.h"

#include <cstring>
#include <initializer_list>

#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/files/text_file.h"
#include "kit/platform/dos_names.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/local_console.h"
#include "kit/platform/program_context.h"
#include "kit/platform/run_lock.h"
#include "kit/platform/transport.h"
#include "kit/run/door_run.h"
#include "kit/run/drop_file.h"
#include "kit/run/other_drop_files.h"
#include "kit/run/pcboard_dat.h"
#include "kit/state/caller.h"
#include "kit/state/door_run_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/numbers.h"
#include "kit/util/paths.h"
#include "kit/util/texts.h"

DoorCheckState door_check_state;

namespace {

constexpr const char* PROBE_FILE = "$CHECK$.TMP";   // made and removed again in the door's directory

using Text = ShortString<255>;

// A file the door names in DOS form as the host spells it (the DOS form when not found).
Text host_name(std::string_view dos_name) {
    char name[256];
    char host[1024];
    const size_t n = dos_name.size() < sizeof name - 1 ? dos_name.size() : sizeof name - 1;
    std::memcpy(name, dos_name.data(), n);
    name[n] = '\0';
    uint16_t error = 0;
    if (dos_resolve_name(name, host, sizeof host, false, &error)) return Text(std::string_view(host));
    return Text(dos_name);
}

void report_fatal(std::string_view message) {
    check_line(CheckResult::fail, door_check_state.subject, message);
}

// The caller (their name as the drop file gives it) and their line.
Text caller_text(std::string_view name) {
    Text text = name;
    trim_right(text);
    if (door.local_mode) {
        text += ", a local call";
    } else {
        text += ", remote at ";
        text += caller.connect_speed_text;
    }
    text += door.ansi_mode ? ", ANSI" : ", no ANSI";
    return text;
}

void check_pcboard_sys() {
    check_subject("PCBOARD.SYS");
    read_pcbsys();
    Text where = host_name(door_run.pcbsys_path.view());
    where += ": ";
    if (pcbsys_names_nobody()) {
        where += "nobody is logged in now (the BBS writes its caller in before it starts the door)";
        check_line(CheckResult::note, "PCBOARD.SYS", where.view());
        return;
    }
    take_pcbsys_caller();
    where += caller_text(field_text(pcbsys, pcbsys_fields::full_name));
    check_line(CheckResult::ok, "PCBOARD.SYS", where.view());
}

void check_pcboard_dat() {
    check_subject("PCBOARD.DAT");
    read_pcboard_dat();
    Text text = host_name(join_path(door_run.pcb_dir, "PCBOARD.DAT").view());
    text += ": ";
    if (pcb_config.network_mode) {
        text += "node ";
        text += heap_view(pcb_config.node_number);
        text += " of a network";
    } else {
        text += "one node";
    }
    text += ", ";
    if (pcb_config.port_number == 0) {
        text += "no COM port";
    } else {
        text += "COM";
        text += int_text(pcb_config.port_number);
    }
    check_line(CheckResult::ok, "PCBOARD.DAT", text.view());
}

void check_kit_configuration() {
    check_subject("kit configuration");
    read_comm_method();
    Text text = door_run.config_file_name.view();
    text += door_run.use_fossil ? ": the FOSSIL driver" : ": the UART driver";
    if (door_run.other_bbs_start) {
        text += ", ";
        if (heap_view(pcb_config.board_name).empty()) text += "no BBS name (the door's own is used)";
        else text += heap_view(pcb_config.board_name);
    }
    check_line(CheckResult::ok, "kit configuration", text.view());
}

void check_user_record() {
    if (pcbsys_names_nobody() || field_word(pcbsys, pcbsys_fields::user_number) == pcbsys_fields::NO_CALLER_BLANKS)
        return;
    check_subject("USERS");
    load_user();
    Text text = host_name(heap_view(pcb_config.users_file));
    text += ": record ";
    text += long_text(field_word(pcbsys, pcbsys_fields::user_number));
    text += ", security ";
    text += int_text(static_cast<int16_t>(caller.security_level));
    check_line(CheckResult::ok, "USERS", text.view());
}

void check_caller_line_setting() {
    const int com = caller_line_port(pcb_config.port_number);
    if (com == 0) {
        const char* why = door.local_mode ? "none needed: a local call"
                          : pcb_config.port_number == 0 ? "none: no COM port"
                                                        : "the UART at the sysop's COMBASE";
        check_line(CheckResult::ok, "the caller's line", why);
        return;
    }
    char setting[160];
    Text subject = "the caller's line COM";
    subject += int_text(static_cast<int16_t>(com));
    const bool named = transport_setting(com, setting, sizeof setting);
    check_line(named ? CheckResult::ok : CheckResult::fail, subject.view(), setting);
}

void check_write_back() {
    if (door_run.other_bbs_start) {
        check_line(CheckResult::ok, "write-back", "none: the BBS reads nothing back");
        return;
    }
    check_subject("write-back");
    check_write_back_files();
    const bool user = field_word(pcbsys, pcbsys_fields::user_number) != pcbsys_fields::NO_CALLER_BLANKS;
    Text text = door_run.local_start ? "" : "PCBOARD.SYS";
    if (user) text += door_run.local_start ? "USERS record 1" : " and USERS";
    text += " can be written";
    check_line(CheckResult::ok, "write-back", text.view());
}

// A log line that cannot be written is lost without a word: a note, not a failure.
void check_caller_log() {
    const std::string_view name = heap_view(pcb_config.caller_log_file);
    if (name.empty()) {
        check_line(CheckResult::note, "caller log", "none named: the call leaves no lines in a log");
        return;
    }
    TextFile log;
    assign_text(&log, name);
    const bool opened = text_append(&log) == 0;
    if (opened) text_close(&log);
    text_io_result(&log);
    Text text = host_name(name);
    text += opened ? ": lines can be appended" : ": cannot be opened for appending; its lines would be lost";
    check_line(opened ? CheckResult::ok : CheckResult::note, "caller log", text.view());
}

// $door.err and the debug file go to the door's directory; where they cannot, a fatal
// error's lines reach only standard error.
// A door running on the node now would make the call's door end at once; the check itself
// takes no lock, so it is told as a note (the sysop may check while a call is on).
void check_node() {
    if (door_run.local_start) {
        check_line(CheckResult::ok, "node", "a LOCAL run takes no node lock");
        return;
    }
    const ShortString<128> drop = node_drop_file();
    Text text = host_name(drop.view());
    if (run_lock_busy(drop.view())) {
        text += ": a door is running on this node now; another started meanwhile would end at once";
        check_line(CheckResult::note, "node", text.view());
        return;
    }
    text += ": no door running on this node";
    check_line(CheckResult::ok, "node", text.view());
}

// The console the call will have, as its start and KESCONSOLE choose it. The check runs
// headless, so a local call's need of the sysop's console is told, not tried; a local call
// that KESCONSOLE keeps headless ends as the door would.
void check_console() {
    check_subject("local console");
    const ConsoleSetting setting = local_console_setting();
    if (door.local_mode) {
        if (setting == ConsoleSetting::headless) fatal_error(NO_LOCAL_CONSOLE);
        check_line(CheckResult::note, "local console",
                   "a local call: the door must run with the sysop's console on its terminal (not headless)");
        return;
    }
    const char* text = "on the door's terminal when it has one (KESCONSOLE=headless keeps it off)";
    if (setting == ConsoleSetting::headless) {
        text = "none: KESCONSOLE=headless";
    } else if (setting == ConsoleSetting::terminal) {
        text = "on the door's terminal when it has one: KESCONSOLE=terminal";
    } else if (door_run.other_bbs_start) {
        text = "none: another BBS's drop file (KESCONSOLE=terminal draws it on the door's terminal)";
    }
    check_line(CheckResult::ok, "local console", text);
}

void check_door_directory() {
    char cwd[256];
    Text text = program_get_cwd(cwd, sizeof cwd) ? std::string_view(cwd) : std::string_view(".");
    const int16_t handle = file_create_new(PROBE_FILE);
    if (handle >= 0) {
        file_close(handle);
        file_delete(PROBE_FILE);
        text += ": writable ($door.err)";
        check_line(CheckResult::ok, "door directory", text.view());
        return;
    }
    text += ": cannot be written; $door.err would be lost";
    check_line(CheckResult::note, "door directory", text.view());
}

// Appends part to the n characters of line, as much of it as fits with room for a NUL.
void append_cut(char* line, size_t size, size_t* n, std::string_view part) {
    const size_t room = size - 1 - *n;
    const size_t k = part.size() < room ? part.size() : room;
    std::memcpy(line + *n, part.data(), k);
    *n += k;
}

}  // namespace

void check_start() {
    door_check_state = DoorCheckState{};
    fatal_report_instead(report_fatal);
    // Each check's line names the file and the reason: the file layer's lines would repeat it.
    file_access.quiet_standard_error = true;
}

void check_subject(std::string_view subject) {
    const size_t n = subject.size() < sizeof door_check_state.subject - 1 ? subject.size()
                                                                          : sizeof door_check_state.subject - 1;
    std::memcpy(door_check_state.subject, subject.data(), n);
    door_check_state.subject[n] = '\0';
}

void check_line(CheckResult result, std::string_view subject, std::string_view detail) {
    const char* mark = result == CheckResult::ok ? "ok    " : result == CheckResult::note ? "note  " : "FAIL  ";
    char line[512];
    size_t n = 0;
    for (std::string_view part : {std::string_view(mark), subject, std::string_view(": "), detail, std::string_view("\n")})
        append_cut(line, sizeof line, &n, part);
    host_write_stdout(std::string_view(line, n));
    if (result == CheckResult::note) ++door_check_state.notes;
    if (result == CheckResult::fail) {
        fatal_report_instead(nullptr);
        runtime_halt(FATAL_EXIT_CODE);
    }
}

void door_check() {
    set_program_name(path_base_name(door_run.config_file_name));
    install_hooks();
    take_start_kind();
    check_subject("command line");
    check_start_parameters();
    if (door_run.local_start) {
        check_subject("local run");
        take_local_caller();
        check_line(CheckResult::ok, "local run", "the sysop at the local console, PCBOARD.DAT and USERS record 1 read");
    } else if (door_run.other_bbs_start) {
        check_kit_configuration();
        check_subject("drop file");
        const char* path = program_param(2);
        take_other_drop_file(path, other_drop_kind(path));
        Text text = host_name(path);
        text += ": ";
        text += caller_text(caller.user_full_name.view());
        check_line(CheckResult::ok, "drop file", text.view());
    } else {
        check_pcboard_sys();
        check_pcboard_dat();
        check_kit_configuration();
        check_user_record();
    }
    check_node();
    check_console();
    check_caller_line_setting();
    check_write_back();
    check_caller_log();
    check_door_directory();
}
