// Running the real door binary for end-to-end tests: a BBS directory written by
// the fixture tools, a door directory with the door's own files, and the door
// started on a pty as the sysop's console.
#pragma once

#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/pty_program.h"
#include "tests/support/scratch_dir.h"
#include "tools/pcb_fixture.h"

// A BBS directory and a door directory in /tmp, removed at the end.
struct DoorDirs {
    ScratchDir bbs_dir{make_bbs_temp_dir()};    // owns the BBS's directory
    ScratchDir door_dir{make_bbs_temp_dir()};   // owns the door's directory
    std::string bbs = bbs_dir.path;     // the BBS's system directory (PCBOARD.DAT, PCBOARD.SYS, USERS, ...)
    std::string door = door_dir.path;   // the door's working directory (QUINPICK.CNF, QUINPICK.SCR)
};

// Writes the BBS files and copies the door's shipped files (QUINPICK.CNF, QUINPICK.SCR)
// into the door directory.
void prepare_door(DoorDirs& dirs, const BbsFixture& bbs);
// Writes a file of the given bytes in the door directory.
void write_door_file(const DoorDirs& dirs, const std::string& name, const std::string& bytes);
// Removes a file from the door directory.
void remove_door_file(const DoorDirs& dirs, const std::string& name);

// The clock the tests run the door on: a fixed morning, ten times as fast, so the door's
// pauses and time-outs pass quickly while a test still types in time.
inline constexpr const char* TEST_CLOCK = "KESCLOCK=2026-12-22 10:00:00*10";

// The door program start_door runs, under the build directory; a test of another door sets it.
inline std::string door_program = "quinpick";

// Starts build/<door_program> with the arguments, in the door directory, with TEST_CLOCK and
// the extra environment entries (later ones win); `line_fd`, when not -1, is the door's
// descriptor 3.
bool start_door(PtyProgram& p, const DoorDirs& dirs, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, int line_fd = -1);
