// The program's context over the host's argv, environment and working directory.
#include "kit/platform/program_context.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Answers a program's questions about its parameters, path, environment and directory from the
// host. program_init has to store the command line before parameters are asked for; the program's
// path is looked up once and then kept.
ProgramState program_state;

namespace {

// Takes one --line value ("COM1=raw-connect:127.0.0.1:2323"); false with the problem kept.
bool take_line_setting(const char* value) {
    if (value == nullptr || *value == '\0') {
        std::snprintf(program_state.option_problem, sizeof program_state.option_problem, "--line needs COMn=VALUE");
        return false;
    }
    const bool com = strncasecmp(value, "COM", 3) == 0 && value[3] >= '1' && value[3] <= '8' && value[4] == '=';
    if (!com || value[5] == '\0') {
        std::snprintf(program_state.option_problem, sizeof program_state.option_problem,
                      "--line %.60s: not COMn=VALUE with n from 1 to 8", value);
        return false;
    }
    program_state.line_settings[value[3] - '1'] = value + 5;
    return true;
}

}  // namespace

void program_init(int argc, char** argv) {
    program_state.argc = argc > 0 && argv ? argc : 0;
    program_state.argv = argv;
    program_state.option_problem[0] = '\0';
    for (const char*& setting : program_state.line_settings) setting = nullptr;
    int kept = program_state.argc > 0 ? 1 : 0;
    for (int i = 1; i < program_state.argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--line") == 0) {
            const char* value = i + 1 < program_state.argc ? argv[++i] : nullptr;
            take_line_setting(value);
        } else if (std::strncmp(arg, "--line=", 7) == 0) {
            take_line_setting(arg + 7);
        } else {
            argv[kept++] = argv[i];
        }
    }
    if (program_state.argc > 0) {
        for (int i = kept; i < program_state.argc; ++i) argv[i] = nullptr;
        program_state.argc = kept;
    }
}

const char* program_option_problem() { return program_state.option_problem; }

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

const char* program_env(const char* name) {
    if (std::strncmp(name, "KESCOM", 6) == 0 && name[6] >= '1' && name[6] <= '8' && name[7] == '\0') {
        if (const char* line = program_state.line_settings[name[6] - '1']) return line;
    }
    return std::getenv(name);
}

bool program_get_cwd(char* buf, size_t size) {
    if (size == 0) return false;
    if (getcwd(buf, size)) return true;
    buf[0] = '\0';
    return false;
}

bool program_set_cwd(const char* path) { return path && *path && chdir(path) == 0; }
