// The host system call table with its libc defaults.
#include "kit/platform/host_calls.h"

#include <cstdio>
#include <unistd.h>

namespace {

int host_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int host_fcntl_lock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

int host_rename_noreplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Constant-initialised, so the table is ready before any module's start-up code runs.
constexpr HostCalls libc_host_calls = {
    host_open, ::close, ::read, ::write, ::pread, ::pwrite, ::fsync, ::lseek, ::ftruncate, host_fcntl_lock,
    ::fstat, ::fchmod, ::fchown, ::stat, ::unlink, ::rename, host_rename_noreplace, ::link, ::opendir, ::readdir, ::closedir, ::getcwd, ::chdir,
};

}  // namespace

HostCalls host_calls = libc_host_calls;

void host_calls_restore() { host_calls = libc_host_calls; }
