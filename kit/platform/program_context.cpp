// The program's context over the host's argv, environment and working directory.
#include "kit/platform/program_context.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Answers a program's questions about its parameters, path, environment and directory from the
// host. program_init has to store the command line before parameters are asked for; the program's
// path is looked up once and then kept.
ProgramState program_state;

void program_init(int argc, char** argv) {
    // A null argv counts as no arguments, which keeps the other functions from indexing it.
    program_state.argc = argc > 0 && argv ? argc : 0;
    program_state.argv = argv;
}

int program_param_count() { return program_state.argc > 1 ? program_state.argc - 1 : 0; }

const char* program_param(int n) {
    if (n == 0) {
        if (!program_state.self_path_read) {
            program_state.self_path_read = true;
            // readlink adds no terminator, so one byte is held back for it.
            ssize_t len = readlink("/proc/self/exe", program_state.self_path, sizeof program_state.self_path - 1);
            if (len > 0) {
                program_state.self_path[len] = '\0';
            } else if (program_state.argc > 0 && program_state.argv[0]) {
                // The buffer starts zeroed and its last byte is never copied over, so the path
                // stays terminated.
                std::strncpy(program_state.self_path, program_state.argv[0], sizeof program_state.self_path - 1);
            }
        }
        return program_state.self_path;
    }
    if (n < 0 || n > program_param_count() || !program_state.argv[n]) return "";
    return program_state.argv[n];
}

const char* program_env(const char* name) { return std::getenv(name); }

bool program_get_cwd(char* buf, size_t size) {
    if (size == 0) return false;
    if (getcwd(buf, size)) return true;
    buf[0] = '\0';
    return false;
}

bool program_set_cwd(const char* path) { return path && *path && chdir(path) == 0; }
