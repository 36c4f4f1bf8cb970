// What DOS tells a program about itself: its command-line parameters, its own
// path, the environment and the current directory.
#pragma once

#include <climits>
#include <cstddef>

struct ProgramState {
    int argc;                   // host argument count, the program name included; 0 before program_init
    char** argv;                // host arguments, kept for the whole run
    bool self_path_read;        // self_path has been looked up
    char self_path[PATH_MAX];   // the program's own file (/proc/self/exe), or argv[0] when that fails
};

// The one instance; zeroed when the program loads.
extern ProgramState program_state;

// Takes the host command line; the strings must live for the whole run.
void program_init(int argc, char** argv);
// The number of parameters after the program name (DOS ParamCount).
int program_param_count();
// Parameter n counted from 1; "" past the end or below 0; 0 gives the program's
// own full path (DOS ParamStr).
const char* program_param(int n);
// The value of environment variable name; nullptr when it is not set.
const char* program_env(const char* name);
// Writes the current directory into buf (size bytes, NUL included); false when
// it cannot be read or does not fit (buf then holds "").
bool program_get_cwd(char* buf, size_t size);
// Changes the current directory; false when the directory cannot be entered.
bool program_set_cwd(const char* path);
