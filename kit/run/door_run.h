// Opening and closing the door: the command line and the BBS file names at
// program start, the caller (from the BBS or the local sysop) and the line at
// door_open, and the hang-up, write-back and exit at door_close.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/state/door_run_state.h"
#include "kit/util/short_string.h"

// Every module that handles events of the floors below registers for them, in this
// order, lowest floor first: the diagnostics (errors), the local screen, the macros, the
// caller log's lines and the console core (console), help (display), the node file and
// the status line (sysop), the sysop's keys (input), then the caller log, the time limits,
// the answer translation and the door's fatal end (run). kit_start runs it first, before
// anything can report; safe to run again.
void kit_register_events();
// Runs the kit's start-up initialisations in their order, then init_defaults; the first
// thing main does. A command line of `attach ...` runs the sysop's attach command instead
// (another door's screen on this terminal, or the list of doors) and ends the program.
void kit_start(int argc, char** argv);
// Clears every kit record and takes in the command line, the file names and the environment.
void init_defaults();
// Opens the door: the caller's records, the line, the status line and the debug file are
// ready on return. A bad command line or a missing file ends the program (exit code 99).
void door_open();
// The name the door goes by in its messages: the name part of the kit configuration
// file, or the program's own name when the command line gives no such file ("NONE").
ShortString<20> door_program_name();
// Two doors on one node would both write the caller back, the last one winning: the door
// holds a lock on the node's drop file (PCBOARD.SYS, or the other BBS's drop file) for its
// run, and a door that finds it held says so and ends through fatal_error. A LOCAL run
// takes no lock.
void check_node_free();
// The file whose lock marks the node busy: the other BBS's drop file, or PCBOARD.SYS.
ShortString<128> node_drop_file();
// A local call (LOCAL, a local connection in the drop file) needs the sysop's console:
// run headless, nobody could see or type; ends the door through fatal_error.
void check_local_console();
// A headless door opens its attach point for the sysop, named by the node's number; with a
// console nothing happens.
void open_attach_point();
// check_local_console's message.
constexpr const char* NO_LOCAL_CONSOLE =
    "no local console for a local call: the caller is local, but the door runs headless "
    "(KESCONSOLE=headless or no terminal)";
// The files and the directory the door writes back at the end of the call (PCBOARD.SYS
// and the new file that replaces it, the caller's USERS record) take writing now, before
// the caller plays; ends the door through fatal_error naming the file and the reason.
void check_write_back_files();
// The part of check_write_back_files for PCBOARD.SYS's directory: a new file can be made there.
void check_write_back_directory();
// The LOCAL branch of door_open: the sysop is the caller, at the local console.
void door_open_local();
// door_open_local without its caller-log line: the sysop as the caller, PCBOARD.DAT and
// the sysop's USERS record read.
void take_local_caller();
// The BBS's name the door keeps in its own configuration file: @BOARDNAME@ when neither
// PCBOARD.DAT nor the kit configuration file gave one.
void take_door_board_name(std::string_view name);
// COM port com (0 none, 1..8) if the call needs its line (the door ends at start when
// its line setting gives none); 0 when not: a local caller, no port, or the UART at the
// sysop's COMBASE.
int caller_line_port(int com);
// Which start the command line asks for, from the parameters' names alone: LOCAL as the
// last parameter (local_start), another BBS's drop file as parameter 2 (other_bbs_start,
// the file not yet read), else the PCBoard start. kit_start takes it before the console
// opens; door_open and the set-up check take it again.
void take_start_kind();
// Ends the door on a --line option that names no port, on a KESCONSOLE that is neither
// "headless" nor "terminal", and on a parameter 2 that is a file but no drop file the door
// reads (naming it and the kinds it reads); run once the LOCAL and other-BBS starts are known.
void check_start_parameters();
// door_open for a caller from another BBS's drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, parameter 2).
void door_open_other_bbs();
// Reads the kit configuration file's first line to choose the UART or the FOSSIL driver.
void read_comm_method();
// Ctrl-Break off, the run-time error exit installed, critical errors left to the system.
void install_hooks();
// Ends the call as the BBS expects (hang-up when the call ended, write-back) and ends the
// process with exit code 0; `banner` adds the sign-off line.
[[noreturn]] void door_close(bool banner);
// Writes the user record back (unless switched off).
void save_user();
// Writes PCBOARD.SYS back with the caller's current conference (unless switched off).
void save_pcbsys();
// Blanks the caller's part of PCBOARD.SYS and writes it back, so the BBS finds nobody on the node.
void clear_pcbsys_user();
