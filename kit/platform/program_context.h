// What DOS tells a program about itself: its command-line parameters, its own
// path, the environment and the current directory.
//
// `--line COMn=VALUE` (or `--line=COMn=VALUE`), anywhere on the command line, sets the
// line of COM port n as KESCOMn=VALUE would, and wins over the environment's KESCOMn: a
// BBS that passes a port only as a command-line placeholder can fill it. The option and
// its value are taken out, so the parameters count as if they were not there.
#pragma once

#include <climits>
#include <cstddef>

constexpr int PROGRAM_LINE_SETTINGS = 8;            // --line COM1 .. COM8
constexpr int PROGRAM_OPTION_PROBLEM_SIZE = 120;    // room for what is wrong with a --line

struct ProgramState {
    int argc;                   // host argument count, the program name included, --line options taken out;
                                // 0 before program_init
    char** argv;                // host arguments without the --line options, kept for the whole run
    const char* line_settings[PROGRAM_LINE_SETTINGS];  // COM1..COM8: the value a --line gave, nullptr none
    char option_problem[PROGRAM_OPTION_PROBLEM_SIZE];  // what is wrong with a --line, "" when nothing
    bool self_path_read;        // self_path has been looked up
    char self_path[PATH_MAX];   // the program's own file (/proc/self/exe), or argv[0] when that fails
};

// The one instance; zeroed when the program loads.
extern ProgramState program_state;

// Takes the host command line, and the --line options out of it; the strings must live
// for the whole run (argv's array is reordered in place).
void program_init(int argc, char** argv);
// What is wrong with a --line option ("--line needs COMn=VALUE", "--line COM9=...: ..."),
// "" when every one was good.
const char* program_option_problem();
// The number of parameters after the program name (DOS ParamCount).
int program_param_count();
// Parameter n counted from 1; "" past the end or below 0; 0 gives the program's
// own full path (DOS ParamStr).
const char* program_param(int n);
// The value of environment variable name; nullptr when it is not set. KESCOMn answers
// with the value of a --line COMn= option first.
const char* program_env(const char* name);
// Writes the current directory into buf (size bytes, NUL included); false when
// it cannot be read or does not fit (buf then holds "").
bool program_get_cwd(char* buf, size_t size);
// Changes the current directory; false when the directory cannot be entered.
bool program_set_cwd(const char* path);
