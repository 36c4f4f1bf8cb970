// The node's run lock: flock on the drop file, held until the process ends.
#include "kit/platform/run_lock.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "kit/platform/dos_names.h"

namespace {

// The descriptor that holds the lock: written by run_lock_take only.
struct RunLockState {
    int fd = -1;   // open for the rest of the run once the lock is taken
};

RunLockState run_lock_state;

}  // namespace

RunLock run_lock_take(const char* dos_name) {
    if (run_lock_state.fd >= 0) return RunLock::taken;
    char path[PATH_MAX];
    uint16_t error = 0;
    if (!dos_resolve_name(dos_name, path, sizeof path, false, &error)) return RunLock::not_possible;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return RunLock::not_possible;
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        run_lock_state.fd = fd;
        return RunLock::taken;
    }
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? RunLock::held : RunLock::not_possible;
}
