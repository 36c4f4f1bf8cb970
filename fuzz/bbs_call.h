// What the targets of the BBS's caller files share: the fixture BBS written
// into the scratch directory, one whole call of the door on it (start-up,
// the values it takes from the caller's records, the time limit, the close
// with its write-back), and the checks of what the BBS finds afterwards.
#pragma once

#include <string>

#include "fuzz/harness.h"
#include "tools/pcb_fixture.h"

// The fixture BBS of the call targets: default_bbs in the scratch directory (a local call
// of JOHN DOE, record 3 of 3, no network, port NONE), built once.
BbsFixture& fuzz_bbs();
// Writes every file of bbs into the scratch directory and keeps PCBOARD.SYS's and the USERS
// file's bytes as written, for fuzz_check_write_back.
void fuzz_write_bbs(const BbsFixture& bbs);
// Replaces the scratch PCBOARD.SYS (and the bytes kept of it) with these.
void fuzz_replace_pcbsys(const uint8_t* data, size_t size);
// Replaces the scratch USERS file (and the bytes kept of it) with these.
void fuzz_replace_users(const uint8_t* data, size_t size);
// One call: door_open on the scratch directory, texts that show every value the door takes
// from PCBOARD.SYS and the USERS record, the derived values, the time limit, then
// door_close (which ends the process through the harness's trap).
void fuzz_call_door();
// What the BBS must find after the call. A fatal end writes nothing back: PCBOARD.SYS and
// the USERS file are as they were. A normal end writes back exactly as many bytes of
// PCBOARD.SYS as were read (at most 144), and the caller's USERS record in its place with
// every other record and the file's length as they were. Anything else is a finding.
void fuzz_check_write_back(const FuzzOutcome& outcome);
