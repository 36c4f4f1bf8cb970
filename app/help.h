// The door's answers to --help and --version: usage, the settings table and the version,
// on standard output, before anything of the kit starts.
#pragma once

// True when the command line is a single --help, -h, --version or -V: the answer has been
// written to standard output and the program is to end with exit code 0.
bool answer_help_or_version(int argc, char** argv);
