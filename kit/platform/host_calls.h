// The host system calls that the door's file layer makes, in one table, so a
// test can swap one entry to make a particular call fail the way a sick disk
// or a network share would.
#pragma once

#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// Every entry starts as the libc function of the same name; open and fcntl
// are variadic in libc, so their entries are thin wrappers with fixed
// arguments, and rename_noreplace wraps renameat2 with RENAME_NOREPLACE.
struct HostCalls {
    int (*open)(const char* path, int flags, mode_t mode);         // open(2)
    int (*close)(int fd);                                          // close(2)
    ssize_t (*read)(int fd, void* buf, size_t count);              // read(2)
    ssize_t (*write)(int fd, const void* buf, size_t count);       // write(2)
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);         // pread(2)
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);  // pwrite(2)
    int (*fsync)(int fd);                                          // fsync(2): the file's bytes reach the disk
    off_t (*lseek)(int fd, off_t offset, int whence);              // lseek(2)
    int (*ftruncate)(int fd, off_t length);                        // ftruncate(2)
    int (*fcntl_lock)(int fd, int command, struct flock* lock);    // fcntl(2) with a lock command
    int (*fstat)(int fd, struct stat* st);                         // fstat(2)
    int (*fchmod)(int fd, mode_t mode);                            // fchmod(2)
    int (*fchown)(int fd, uid_t owner, gid_t group);               // fchown(2)
    int (*stat)(const char* path, struct stat* st);                // stat(2)
    int (*unlink)(const char* path);                               // unlink(2)
    int (*rename)(const char* from, const char* to);               // rename(2): replaces an existing target
    int (*rename_noreplace)(const char* from, const char* to);     // renameat2(2) that refuses an existing target
    int (*link)(const char* from, const char* to);                 // link(2): a second name, never over an existing one
    DIR* (*opendir)(const char* path);                             // opendir(3)
    struct dirent* (*readdir)(DIR* dir);                           // readdir(3)
    int (*closedir)(DIR* dir);                                     // closedir(3)
    char* (*getcwd)(char* buf, size_t size);                       // getcwd(3)
    int (*chdir)(const char* path);                                // chdir(2)
};

// The one table the file layer calls through.
extern HostCalls host_calls;

// Puts every entry back to its libc function (tests call it after swapping entries).
void host_calls_restore();
