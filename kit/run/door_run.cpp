// Start-up and exit of the door.
#include "kit/run/door_run.h"

#include <cstring>

#include "kit/console/colours.h"
#include "kit/console/console_io.h"
#include "kit/console/line_input.h"
#include "kit/console/local_screen.h"
#include "kit/console/log_lines.h"
#include "kit/console/macros.h"
#include "kit/console/paging.h"
#include "kit/display/display_file.h"
#include "kit/display/help.h"
#include "kit/errors/debug_file.h"
#include "kit/errors/error_events.h"
#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/files/text_file.h"
#include "kit/input/sysop_keys.h"
#include "kit/platform/attach_client.h"
#include "kit/platform/attach_point.h"
#include "kit/platform/dos_files.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/local_console.h"
#include "kit/platform/program_context.h"
#include "kit/platform/run_lock.h"
#include "kit/platform/runtime.h"
#include "kit/platform/transport.h"
#include "kit/run/caller_log.h"
#include "kit/run/door_files.h"
#include "kit/run/drop_file.h"
#include "kit/run/other_drop_files.h"
#include "kit/run/pcboard_dat.h"
#include "kit/run/time_limits.h"
#include "kit/run/translation.h"
#include "kit/serial/port.h"
#include "kit/serial/port_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/sysop/node_status.h"
#include "kit/sysop/status_line.h"
#include "kit/util/dates.h"
#include "kit/util/paths.h"
#include "kit/util/texts.h"


namespace {

constexpr const char* KIT_VERSION = "3.50s of 02-21-94";
constexpr const char* KIT_SHORT_VERSION = "3.5";
constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;
constexpr uint8_t CTRL_BREAK_VECTOR = 0x23;

struct StartState {
    InterruptVector critical_error_at_load;   // vector 24h as the program found it
    ShortString<20> logged_name;              // the door's name in the caller log's line of its start (door_open)
};

StartState start_state;

// An environment value as a ShortString; empty when unset.
ShortString<128> env_text(const char* name) {
    // An unset variable comes back as null, which must not reach the ShortString constructor.
    // Callers therefore see unset and set-but-empty as the same thing and test only empty().
    const char* value = program_env(name);
    return ShortString<128>(value ? value : "");
}

// A failed lookup gives an empty string instead of ending the door.
ShortString<50> current_directory() {
    char cwd[256];
    if (!program_get_cwd(cwd, sizeof cwd)) return ShortString<50>();
    return ShortString<50>(cwd);
}

// The sysop's console on the door's terminal. A caller on standard input must not find it
// on the same terminal.
void start_local_console() {
    local_console_start(transport_config_uses_stdio() ? STDIN_HANDLE : -1);
    host_set_headless(!local_console.active);
}

// Started from another BBS's drop file, the terminal the door inherited is the BBS's, and
// every door the BBS starts shares it: the door draws nothing on it and reads no keys from
// it unless KESCONSOLE=terminal asks, or the drop file's caller turns out to be local
// (connect_console_for_local_call). The PCBoard and LOCAL starts take it when there is one.
void connect_local_console() {
    if (door_run.other_bbs_start && local_console_setting() == ConsoleSetting::unset) {
        host_set_headless(true);
        return;
    }
    start_local_console();
}

// A local caller in another BBS's drop file is the sysop at the door's terminal: the
// console left off at the start is wanted after all, unless KESCONSOLE said otherwise.
void connect_console_for_local_call() {
    if (!door.local_mode || local_console.active || local_console_setting() != ConsoleSetting::unset) return;
    start_local_console();
}

// KESCONSOLE knows two values; any other would leave the sysop guessing which console
// the door took.
void check_console_setting() {
    if (local_console_setting() != ConsoleSetting::unknown) return;
    set_message_param3(std::string_view(program_env("KESCONSOLE")).substr(0, 40));
    fatal_error("KESCONSOLE=$3$ is neither headless nor terminal");
}

// A line setting that gives the caller no line is the sysop's configuration, not a caller
// who hung up: the door ends here, before anything of the call is written back. A hang-up
// asked for while a telnet line waited for its caller is a call that never came.
void check_caller_line() {
    // Before the port is opened: a line that is not there must not be taken for a caller
    // who hung up (a pause, then "Carrier Lost ..." in the caller log).
    const int com = caller_line_port(pcb_config.port_number);
    if (com == 0 || transport_attached(com) || host_hangup_requested()) return;
    const char* problem = transport_problem(com);
    if (*problem == '\0') return;
    ShortString<128> message = "The caller's line COM";
    message += static_cast<char>('0' + com);
    message += " cannot be opened: ";
    message += problem;
    set_message_param3(message);
    fatal_error("$3$");
}

// The files the door writes back at the end of the call must take writing now, before the
// caller plays: found only at the end, the caller's time would be lost.
void check_writable(std::string_view name, uint16_t place) {
    if (name.empty()) return;
    const int16_t handle = file_open(name, 2);
    if (handle >= 0) {
        file_close(handle);
        return;
    }
    set_message_param3(shown_file_name(name));
    set_message_param5(place);
    ShortString<128> message = "[$5W$] Can't open for writing: $3$ (";
    message += open_failure_reason();
    message += ")";
    fatal_error(message.view());
}

// Under another BBS the BBS's own log knows nothing of the door: the caller log gets the
// door's start and end of each call, who and on which node, in its fixed-width lines.
// The caller's name comes from @USER@, so a name that looks like a macro stays a name.
void log_other_bbs_call(std::string_view what) {
    if (!door_run.other_bbs_start) return;
    ShortString<255> line = "@SYSDATE@ (@SYSTIME@) ";
    // The date, the time and the node take 17 and 3 to 6 columns: what is cut to fit the line.
    int used = 17 + caller.user_full_name.length() + 1;
    const std::string_view node = heap_view(pcb_config.node_number);
    if (!node.empty()) {
        line += "($NODE$) ";
        used += static_cast<int>(node.size()) + 3;
    }
    line += "@USER@ ";
    const int room = CALLER_LOG_WIDTH - used;
    line += what.substr(0, room > 0 ? static_cast<size_t>(room) : 0);
    log_line(line.view());
}

// How the call ended, for the caller log.
std::string_view call_end_text() {
    if (!door.call_ended) return "Returned to the BBS";
    if (!line_carrier()) return "Ended: carrier lost";
    if (static_cast<int16_t>(field_word(pcbsys, pcbsys_fields::minutes_left)) <= 0) return "Ended: time used up";
    return "Ended: dropped by the door";
}

// Parameter 2 that names a file, not a directory, is some BBS's drop file: one the door
// does not read is said so, by name, with the kinds it does read, rather than looked for
// as a PCBoard directory with a PCBOARD.SYS in it.
void check_not_unknown_drop_file(std::string_view path) {
    if (path.empty() || path.find_first_of("*?") != std::string_view::npos) return;
    ShortString<255> name = path;
    char dos_name[256];
    std::memcpy(dos_name, name.view().data(), name.length());
    dos_name[name.length()] = '\0';
    DosFindResult found;
    uint16_t error = 0;
    constexpr uint16_t EVERY_ENTRY = 63;   // hidden, system and directory entries too
    if (!dos_find_first(dos_name, EVERY_ENTRY, &found, &error) || (found.attribute & DOS_ATTR_DIRECTORY) != 0) return;
    const size_t cut = path.find_last_of("/\\");
    set_message_param3(cut == std::string_view::npos ? path : path.substr(cut + 1));
    append_message_param3(": the door reads ");
    append_message_param3(OTHER_DROP_KINDS);
    fatal_error("Unknown drop file $3$");
}

}  // namespace

ShortString<128> node_drop_file() {
    return door_run.other_bbs_start ? ShortString<128>(program_param(2)) : ShortString<128>(door_run.pcbsys_path.view());
}

void check_node_free() {
    // The sysop's LOCAL run hands no caller over and writes no drop file back: it may run
    // beside the node's door.
    if (door_run.local_start) return;
    const ShortString<128> drop = node_drop_file();
    if (run_lock_take(drop.view()) != RunLock::held) return;
    set_message_param3(shown_file_name(drop.view()));
    fatal_error("another door is running on this node: $3$ is in use; this door ends without touching it");
}

void check_local_console() {
    if (!door.local_mode || !host_headless()) return;
    fatal_error(NO_LOCAL_CONSOLE);
}

void open_attach_point() {
    // A headless door can be attached to by the sysop from here on, under its node's number
    // (nothing happens with a console).
    ShortString<16> node(heap_view(pcb_config.node_number));
    trim_left(node);
    trim_right(node);
    attach_point_start(node.view());
}

void check_write_back_directory() {
    if (door_run.local_start || !door_run.write_pcbsys_on_exit) return;
    // PCBOARD.SYS is written back as a new file beside it that then takes its place: the
    // directory must take a new file, not only the file itself its writes.
    ShortString<64> temp;
    const int16_t handle = file_create_temp(door_run.pcbsys_path.view(), &temp);
    if (handle >= 0) {
        file_close(handle);
        file_delete(temp.view());
        return;
    }
    set_message_param3(shown_file_name(temp.view()));
    set_message_param5(9995);
    ShortString<128> message = "[$5W$] Can't write a new file in the BBS's directory: $3$ (";
    message += open_failure_reason();
    message += ")";
    fatal_error(message.view());
}

int caller_line_port(int com) {
    if (door.local_mode || com < 1 || com > TRANSPORT_LINES || !env_text("COMBASE").empty()) return 0;
    return com;
}

void check_write_back_files() {
    if (!door_run.local_start && door_run.write_pcbsys_on_exit) check_writable(door_run.pcbsys_path.view(), 9994);
    if (door_run.save_user_on_exit &&
        field_word(pcbsys, pcbsys_fields::user_number) != pcbsys_fields::NO_CALLER_BLANKS)
        check_writable(heap_view(pcb_config.users_file), 9993);
    check_write_back_directory();
}

namespace {

// Text on the sysop's screen as a line of its own.
void sysop_line(std::string_view text) {
    local_console_write(text);
    local_console_write("\r\n");
}

// The fatal end's parts that belong to the call: the header shown, the message logged
// and shown, a remote caller told, the line released.
void end_door_part(FatalEndingPart part, std::string_view header, std::string_view message) {
    switch (part) {
        case FATAL_ENDING_SHOW_HEADER:
            emit_newline();
            sysop_line(header);
            break;
        case FATAL_ENDING_LOG_MESSAGE:
            log_message(message, true);
            sysop_line("");
            break;
        case FATAL_ENDING_TELL_CALLER:
            if (!door.local_mode) emit_unexpanded_line("Fatal Error!  Returning to system...");
            break;
        case FATAL_ENDING_RELEASE_LINE:
            port_close();
            break;
    }
}

}  // namespace

void kit_register_events() {
    diagnostics_register_events();
    local_screen_register_events();
    macros_register_events();
    log_lines_register_events();
    console_io_register_events();
    help_register_events();
    node_status_register_events();
    status_line_register_events();
    sysop_keys_register_events();
    caller_log_register_events();
    time_limits_register_events();
    translation_register_events();
    error_events_register({.ending_door = end_door_part});
}

void kit_start(int argc, char** argv) {
    kit_register_events();
    platform_init(argc, argv);
    // `attach` is the sysop's end of another door's attach socket: no door runs here.
    if (attach_requested(argc, argv)) runtime_halt(attach_command(argc, argv));
    start_state.critical_error_at_load = get_interrupt_vector(CRITICAL_ERROR_VECTOR);
    take_start_kind();
    connect_local_console();
    local_screen_init();
    diagnostics_init();
    file_access_init();
    init_defaults();
    display_file_init();
}

void init_defaults() {
    door.kit_version = KIT_VERSION;
    door.kit_short_version = KIT_SHORT_VERSION;
    // Blanks rather than zeros: two blanks in the user number read as NO_CALLER_BLANKS, which
    // load_user and store_user_record take as "no record". The field defaults below must follow
    // this fill or they would be wiped.
    memset(pcbsys.bytes, ' ', sizeof pcbsys.bytes);
    memset(user_record.bytes, 0, sizeof user_record.bytes);
    pcb_config = PcbConfig{};
    pcb_config.archive_extension = ".ZIP";
    pcb_config.default_attributes = "0";
    caller = CallerState{};
    set_field_text(pcbsys, pcbsys_fields::display, "-1");
    set_field_text(pcbsys, pcbsys_fields::connect_speed, "Local");
    set_field_text(pcbsys, pcbsys_fields::port_speed, "19200");
    time_limits.current_time_category = '0';

    door_run.config_file_name = program_param(1);
    door_run.pcb_dir = program_param(2);
    if (door_run.pcb_dir.length() == 3) door_run.pcb_dir.set_length(2);
    door_run.parameter3 = program_param(3);
    // Positions count from 1, so this is the first character. Nonstop output needs exactly two
    // characters with G as the second: "NG" gives run mode N with nonstop on, while "N" alone
    // leaves it off.
    if (!door_run.parameter3.empty()) door.run_mode = door_run.parameter3.at(1);
    door_run.nonstop_output = door_run.parameter3.length() == 2 && door_run.parameter3.at(2) == 'G';
    savestr(&caller_log.file_name, "");

    // These paths are built from pcb_dir, so they must come after its shortening above.
    door_run.door_bat_path = join_path(door_run.pcb_dir, "$DOOR.BAT");
    door_run.door_nam_path = join_path(door_run.pcb_dir, "$DOOR.NAM");
    door_run.pcbsys_path = join_path(door_run.pcb_dir, "PCBOARD.SYS");
    door_run.dszlog_path = env_text("DSZLOG");
    if (door_run.dszlog_path.empty()) door_run.dszlog_path = join_path(door_run.pcb_dir, "$DOOR.LOG");
    door_run.comspec_path = env_text("COMSPEC");
    door_run.extuser_name = env_text("EXTUSER");
    if (door_run.extuser_name.empty()) door_run.extuser_name = "EXTUSER";
    door_run.confinfo_name = env_text("CONFINFO");
    if (door_run.confinfo_name.empty()) door_run.confinfo_name = "CONFINFO";
    door_run.pcb_options = env_text("PCB");
    upper_case(door_run.pcb_options);
    door_run.save_user_on_exit = true;
    door_run.write_pcbsys_on_exit = true;
    // The full size stands until read_pcbsys replaces it with the count it really read.
    // write_pcbsys writes that many bytes, so a 128-byte PCBOARD.SYS goes back as 128 bytes.
    door_run.pcbsys_length = PcbSysRecord::SIZE;
    door_run.off_hook_wanted = false;
}

void install_hooks() {
    dos_set_break_check(false);
    set_interrupt_vector(CTRL_BREAK_VECTOR, ignore_break);
    install_runtime_error_exit();
    // Kept last so that the handler found at load is the one in force, whatever
    // install_runtime_error_exit did to this vector.
    set_interrupt_vector(CRITICAL_ERROR_VECTOR, start_state.critical_error_at_load);
}

void read_comm_method() {
    // Taken before the early return below, because door_open copies it to home_directory for every
    // kind of start.
    door_run.start_directory = current_directory();
    door_run.use_fossil = false;
    // NONE, in capitals, means no configuration file: the driver choice stays at the UART and
    // nothing is opened.
    if (door_run.config_file_name == "NONE") return;
    TextFile file;
    assign_text(&file, door_run.config_file_name.view());
    if (text_reset(&file) != 0) fatal_open_error(10000);
    ShortString<255> line;
    text_read_line(&file, &line);
    text_io_result(&file);
    upper_case(line);
    if (line.at(1) != 'I' && line.at(1) != 'H') door_run.use_fossil = true;
    // Started from another BBS's drop file, there is no PCBOARD.DAT: the file's second
    // line names the BBS (@BOARDNAME@), its third the caller log, both optional.
    if (door_run.other_bbs_start) {
        // The end-of-file test comes first, so a missing line leaves the configured value
        // untouched instead of replacing it with an empty one.
        if (!text_eof(&file) && text_read_line(&file, &line)) {
            trim_right(line);
            savestr(&pcb_config.board_name, line.view());
        }
        if (!text_eof(&file) && text_read_line(&file, &line)) {
            trim_right(line);
            savestr(&pcb_config.caller_log_file, line.view());
        }
        text_io_result(&file);
    }
    text_close(&file);
}

ShortString<20> door_program_name() {
    // Without a kit configuration file of its own ("NONE", or none given) the door goes by
    // the name it was started under.
    const bool own_file = !door_run.config_file_name.empty() && door_run.config_file_name != "NONE";
    std::string_view path = own_file ? door_run.config_file_name.view() : std::string_view(program_param(0));
    const size_t slash = path.find_last_of('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const ShortString<50> name = path_base_name(ShortString<128>(path));
    return ShortString<20>(name.view());
}

void take_door_board_name(std::string_view name) {
    if (heap_view(pcb_config.board_name).empty()) savestr(&pcb_config.board_name, name);
}

void take_start_kind() {
    door_run.local_start = strcmp(program_param(program_param_count()), "LOCAL") == 0;
    door_run.other_bbs_start = !door_run.local_start && other_drop_kind(program_param(2)) != OtherDropKind::none;
}

void check_start_parameters() {
    if (const char* problem = program_option_problem(); *problem != '\0') {
        set_message_param3(problem);
        fatal_error("$3$");
    }
    check_console_setting();
    if (!door_run.local_start && !door_run.other_bbs_start) check_not_unknown_drop_file(program_param(2));
}

// Parameter 2 is the drop file itself here, not a directory. The configuration file is read first,
// so the board name and caller log are in place before the caller is taken.
void door_open_other_bbs() {
    const char* path = program_param(2);
    read_comm_method();
    take_other_drop_file(path, other_drop_kind(path));
}

void take_local_caller() {
    door.run_mode = 'K';
    door_run.start_directory = current_directory();
    ShortString<8> logon = time_text();
    set_field_text(pcbsys, pcbsys_fields::logon_time, logon.view());
    set_field_text(pcbsys, pcbsys_fields::caller_alarm, "-1");
    set_field_word(pcbsys, pcbsys_fields::user_number, 1);
    set_field_word(pcbsys, pcbsys_fields::credit_minutes, 0);
    set_field_word(pcbsys, pcbsys_fields::logon_minute, now_minutes());
    set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 120);
    set_field_word(pcbsys, pcbsys_fields::conference_add_minutes, 0);
    set_field_word(pcbsys, pcbsys_fields::minutes_used, 0);
    set_field_byte(pcbsys, pcbsys_fields::conference, field_byte(user_record, user_fields::last_conference));
    set_field_text(pcbsys, pcbsys_fields::graphics, "N");
    set_field_text(pcbsys, pcbsys_fields::full_name, "SYSOP");
    take_local_sysop();
    read_pcboard_dat();
    load_user();
    if (pcb_config.local_graphics) {
        set_ansi_mode(true);
        set_field_text(pcbsys, pcbsys_fields::graphics, "Y");
    }
}

void door_open_local() {
    take_local_caller();
    ShortString<255> entry = "@SYSDATE@ (@SYSTIME@) ";
    if (pcb_config.network_mode) entry += "($NODE$)";
    entry += " SYSOP (Local) ";
    entry += door.program_name;
    entry += " ";
    entry += program_param(0);
    log_line(entry.view());
}

void door_open() {
    set_program_name(door_program_name());
    install_hooks();
    if (program_param_count() < 2) {
        ShortString<128> usage = "\r\nUsage:   ";
        usage += door.program_name;
        usage += " CONFIG_FILE SYSTEM_DIR [LOCAL]\r\n";
        local_console_write(usage.view());
        local_console_write("Example: vantex vantex.cnf c:\\pcb2 LOCAL\r\n");
        if (host_headless()) {
            usage.set_length(usage.length() - 2);   // without its CR LF
            host_error_line(usage.view().substr(2));
        }
        fatal_error(" Invalid command parameters");
    }
    take_start_kind();
    check_start_parameters();
    if (door_run.local_start) {
        door_open_local();
    } else if (door_run.other_bbs_start) {
        door_open_other_bbs();
        connect_console_for_local_call();
    } else {
        check_caller();
        read_pcboard_dat();
        read_comm_method();
        load_user();
    }
    check_node_free();
    check_local_console();
    check_write_back_files();
    local_attr_bright();
    check_caller_line();
    port_open();
    // After the line, so that no descriptor a line setting names can be the attach socket's.
    open_attach_point();
    check_carrier();
    open_status_line();
    door_run.home_directory = door_run.start_directory;
    compute_door_file_names();
    if (trace_enabled()) debug_file_open();
    clear_answer_line();
    door_run.parameter3.clear();
    disable_flag_choice();
    if (debug_file_is_open()) {
        ShortString<255> line = today_text();
        line += " ";
        line += time_text();
        line += " (";
        line += caller.connect_speed_text;
        line += ") ";
        line += caller.user_full_name;
        line += "\r\n";
        debug_file_write(line.view());
    }
    check_event_limit(1);
    start_state.logged_name = door.program_name;
    ShortString<64> entered = "in ";
    entered += start_state.logged_name;
    log_other_bbs_call(entered.view());
}

void save_user() {
    if (door_run.save_user_on_exit) store_user_record();
}

void save_pcbsys() {
    if (!door_run.write_pcbsys_on_exit) return;
    // Both the byte and the word form are copied, since load_user uses the byte unless it is 0 or
    // 255 and then falls back on the word. The user record must be loaded by now.
    set_field_byte(pcbsys, pcbsys_fields::conference, field_byte(user_record, user_fields::last_conference));
    set_field_word(pcbsys, pcbsys_fields::conference_number, field_word(user_record, user_fields::last_conference_word));
    write_pcbsys();
}

void clear_pcbsys_user() {
    set_field_text(pcbsys, pcbsys_fields::caller_part, "");
    if (door_run.write_pcbsys_on_exit) write_pcbsys();
}

void door_close(bool banner) {
    if (banner) {
        emit_newline();
        ShortString<255> sign_off = "$GRAY$<Vantex ";
        sign_off += KIT_SHORT_VERSION;
        sign_off += ", the door is closed>$WHITE$";
        emit_line(sign_off.view());
        emit_newline();
    }
    if (!door_run.local_start) {
        if (door.call_ended) {
            // Another BBS logs its caller off itself once the door has returned.
            if (!door_run.other_bbs_start) hangup_logoff();
            drop_carrier();
            if (door_run.off_hook_wanted || pcb_config.off_hook_on_exit) modem_off_hook();
        } else if (banner) {
            emit_unexpanded_line("Returning to system.  Please wait...");
        }
    }
    ShortString<64> left = "left ";
    left += start_state.logged_name;
    log_other_bbs_call(left.view());
    if (door_run.other_bbs_start) log_message(call_end_text(), false);
    save_user();
    if (door_run.local_start) close_status_line();
    else if (door.call_ended) clear_pcbsys_user();
    else save_pcbsys();
    // The node's record is the BBS's around a door: it is left as the BBS, the sysop's chat
    // or the help viewer wrote it (another node's chat request in it stays for the BBS).
    port_close();
    debug_file_close();
    runtime_halt(0);
}
