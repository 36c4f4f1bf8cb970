// Opening and closing the door: the command line and the BBS file names at
// program start, the caller (from the BBS or the local sysop) and the line at
// door_open, and the hang-up, write-back and exit at door_close.
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

struct DoorRunState {
    ShortString<50> config_file_name;   // parameter 1: the kit configuration file, or "NONE"
    ShortString<50> pcb_dir;            // parameter 2: the BBS's system directory ("C:\" becomes "C:")
    ShortString<255> parameter3;        // parameter 3 as given; emptied by door_open
    bool nonstop_output;                // parameter 3 is two characters ending in 'G': never page
    bool local_start;                   // the last parameter is "LOCAL": the sysop plays at the console
    ShortString<50> start_directory;    // current directory at door_open, restored after a DOS shell
    ShortString<50> home_directory;     // the door's own directory, for macros and display files
    ShortString<50> door_bat_path;      // the BBS's $DOOR.BAT, deleted when nobody is logged in
    ShortString<50> door_nam_path;      // $DOOR.NAM in the system directory
    ShortString<50> pcbsys_path;        // PCBOARD.SYS in the system directory
    ShortString<50> dszlog_path;        // transfer log: DSZLOG, or $DOOR.LOG in the system directory
    ShortString<50> comspec_path;       // COMSPEC: the command processor
    ShortString<50> extuser_name;       // EXTUSER, or "EXTUSER"
    ShortString<50> confinfo_name;      // CONFINFO, or "CONFINFO"
    ShortString<128> pcb_options;       // PCB, upper case
    bool save_user_on_exit;             // door_close writes the user record back
    bool write_pcbsys_on_exit;          // door_close writes PCBOARD.SYS back
    uint16_t pcbsys_length;             // bytes of PCBOARD.SYS read, and written back (144 until read)
    bool off_hook_wanted;               // take the modem off hook at exit (a scheduled event ran)
    bool use_fossil;                    // the kit configuration file chose the FOSSIL driver
};

extern DoorRunState door_run;

// Runs the kit's start-up initialisations in their order, then init_defaults; the first
// thing main does.
void kit_start(int argc, char** argv);
// Clears every kit record and takes in the command line, the file names and the environment.
void init_defaults();
// Opens the door: the caller's records, the line, the status line and the debug file are
// ready on return. A bad command line or a missing file ends the program (exit code 99).
void door_open();
// The LOCAL branch of door_open: the sysop is the caller, at the local console.
void door_open_local();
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
