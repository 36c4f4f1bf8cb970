// The node's run lock: flock on the drop file, held until the process ends.
#include "kit/platform/run_lock.h"

#include <cerrno>
#include <climits>
#include <cstring>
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

namespace {

// Opens the file dos_name names and tries its lock: the descriptor holding it (>= 0), or -1
// with *held telling whether another process holds it.
int try_lock(std::string_view dos_name, bool* held) {
    *held = false;
    char name[PATH_MAX];
    if (dos_name.size() >= sizeof name) return -1;
    memcpy(name, dos_name.data(), dos_name.size());
    name[dos_name.size()] = '\0';
    char path[PATH_MAX];
    uint16_t error = 0;
    if (!dos_resolve_name(name, path, sizeof path, false, &error)) return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return fd;
    *held = errno == EWOULDBLOCK;
    close(fd);
    return -1;
}

}  // namespace

RunLock run_lock_take(std::string_view dos_name) {
    if (run_lock_state.fd >= 0) return RunLock::taken;
    bool held = false;
    const int fd = try_lock(dos_name, &held);
    if (fd < 0) return held ? RunLock::held : RunLock::not_possible;
    run_lock_state.fd = fd;
    return RunLock::taken;
}

bool run_lock_busy(std::string_view dos_name) {
    bool held = false;
    const int fd = try_lock(dos_name, &held);
    if (fd >= 0) close(fd);   // closing the only descriptor of the description drops the lock
    return held;
}
