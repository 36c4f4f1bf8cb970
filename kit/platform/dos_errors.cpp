// Host errno to DOS error code.
#include "kit/platform/dos_errors.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/platform/host_calls.h"

namespace {

// The last host failure: written by dos_error_from_errno only.
struct DosErrorState {
    int last_errno;   // errno of the last failure turned into a DOS code, 0 before the first
};

DosErrorState dos_error_state;

}  // namespace

const char* dos_failure_reason() {
    return dos_error_state.last_errno == 0 ? "" : strerror(dos_error_state.last_errno);
}

void dos_forget_failure() { dos_error_state.last_errno = 0; }

bool dos_failure_lasts(const char* host_path) {
    const int err = dos_error_state.last_errno;
    if (err == EISDIR || err == EROFS) return true;
    struct stat st;
    if (host_path == nullptr || host_path[0] == '\0' || host_calls.stat(host_path, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    return (err == EACCES || err == EPERM) && st.st_uid != geteuid();
}

uint16_t dos_error_from_errno(int err) {
    if (err != 0) dos_error_state.last_errno = err;
    switch (err) {
    case 0:
        return DOS_OK;
    case ENOENT:
        return DOS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOS_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ENOTEMPTY:
        return DOS_ACCESS_DENIED;
    case EBADF:
        return DOS_INVALID_HANDLE;
    case ENOMEM:
        return DOS_NOT_ENOUGH_MEMORY;
    case EXDEV:
        return DOS_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DOS_WRITE_FAULT;
    case EIO:
        return DOS_READ_FAULT;
    case ETXTBSY:
    case EBUSY:
        // A program that is running, or a mount point: the closest DOS has is a file in use.
        return DOS_SHARING_VIOLATION;
    case EAGAIN:
        // The only call here that answers EAGAIN is a lock attempt on a range held elsewhere.
        return DOS_LOCK_VIOLATION;
    case ENOLCK:
        return DOS_SHARING_BUFFER_EXCEEDED;
    case EEXIST:
        return DOS_FILE_EXISTS;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
    case EOVERFLOW:
        // A method or range this host cannot do; for locks DOS's "invalid
        // function" means locking is not available, which is what a file
        // system without lock support tells us.
        return DOS_INVALID_FUNCTION;
    default:
        return DOS_GENERAL_FAILURE;
    }
}

const char* dos_error_name(uint16_t code) {
    switch (code) {
    case DOS_OK: return "no error";
    case DOS_INVALID_FUNCTION: return "invalid function";
    case DOS_FILE_NOT_FOUND: return "file not found";
    case DOS_PATH_NOT_FOUND: return "path not found";
    case DOS_TOO_MANY_OPEN_FILES: return "too many open files";
    case DOS_ACCESS_DENIED: return "access denied";
    case DOS_INVALID_HANDLE: return "invalid handle";
    case DOS_NOT_ENOUGH_MEMORY: return "not enough memory";
    case DOS_INVALID_ACCESS: return "invalid access code";
    case DOS_NOT_SAME_DEVICE: return "not same device";
    case DOS_NO_MORE_FILES: return "no more files";
    case DOS_WRITE_FAULT: return "write fault";
    case DOS_READ_FAULT: return "read fault";
    case DOS_GENERAL_FAILURE: return "general failure";
    case DOS_SHARING_VIOLATION: return "sharing violation";
    case DOS_LOCK_VIOLATION: return "lock violation";
    case DOS_SHARING_BUFFER_EXCEEDED: return "sharing buffer exceeded";
    case DOS_FILE_EXISTS: return "file exists";
    default: return "unknown error";
    }
}
