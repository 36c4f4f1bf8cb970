// The lock a door holds on its node's drop file for its whole run, so that a second door
// started on the same node finds the first one still running. It is a lock of the open
// file description (flock): closing other handles of the file does not drop it, the end
// of the process does, however the process ends.
#pragma once

#include <string_view>

enum class RunLock {
    taken,          // this door holds the node now
    held,           // another process holds it: a door is running on the node
    not_possible,   // the file cannot be opened or the file system takes no locks
};

// Takes the lock on the file dos_name names (a DOS or host name) and keeps it until the
// process ends; a second call for the same run does nothing and answers taken.
RunLock run_lock_take(std::string_view dos_name);
// Whether a door holds the lock on the file dos_name names right now; the lock is tried and
// let go at once, so a door starting meanwhile still takes it.
bool run_lock_busy(std::string_view dos_name);
