// The names and switches the door runs with: the command line and the BBS's file
// names fixed at start-up (written by door_run), and the caller's work file names
// (written by door_files). Read by the macros, the port layer and the door itself.
#pragma once

#include <cstdint>

#include "kit/util/short_string.h"

// Set at program start and by door_open, both in door_run; the lines below name the
// other files that write a field. Written by door_run.
struct DoorRunState {
    ShortString<50> config_file_name;   // parameter 1: the kit configuration file, or "NONE"
    ShortString<50> pcb_dir;            // parameter 2: the BBS's system directory ("C:\" becomes "C:")
    ShortString<255> parameter3;        // parameter 3 as given; emptied by door_open
    bool nonstop_output;                // parameter 3 is two characters ending in 'G': never page
    bool local_start;                   // the last parameter is "LOCAL": the sysop plays at the console (written by door_run)
    bool other_bbs_start;               // parameter 2 names another BBS's drop file, DOOR32.SYS, DOOR.SYS or DORINFOn.DEF (written by door_run)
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
    bool save_user_on_exit;             // door_close writes the user record back (written by door_run and other_drop_files)
    bool write_pcbsys_on_exit;          // door_close writes PCBOARD.SYS back (written by door_run and other_drop_files)
    uint16_t pcbsys_length;             // bytes of PCBOARD.SYS read, and written back, 144 until read (written by door_run and drop_file)
    bool off_hook_wanted;               // take the modem off hook at exit: a scheduled event ran (written by door_run and time_limits)
    bool use_fossil;                    // the kit configuration file chose the FOSSIL driver
};

extern DoorRunState door_run;

// Set once at start-up, after the user record is loaded. Written by door_files.
struct DoorFilesState {
    ShortString<50> scratch_file;   // the caller's work archive: scratch number + archive extension ($SCRATCH$)
    ShortString<50> mail_file;      // the caller's mail archive, named the same way ($MAIL$)
    ShortString<64> door_res_file;  // this node's $DOOR.RES: a result another program may leave for the door ($R$)
};

extern DoorFilesState door_files;
