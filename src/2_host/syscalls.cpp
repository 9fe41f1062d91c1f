#include "2_host/syscalls.h"

#include <stdlib.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// open and fcntl are variadic, so these wrappers fit them to the table's fixed-argument pointers.
int DefaultOpen(const char* path, int flags) {
    return ::open(path, flags);
}
int DefaultLock(int fd, int command, struct flock* lock) {
    return ::fcntl(fd, command, lock);
}
int DefaultGetFlags(int fd) {
    return ::fcntl(fd, F_GETFL);
}
int DefaultSetFlags(int fd, int flags) {
    return ::fcntl(fd, F_SETFL, flags);
}

// Every look at a file here asks which file it is, its kind and size: statx without the
// times. Asking for a file's times makes its next change take a time stamp of its own (the
// kernel's fine-grained time stamps), and each read after that change write the file's access
// time back to the disk: beside a save of a stretch of records at a time, a third more work.
constexpr unsigned kLook = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                           STATX_INO | STATX_SIZE | STATX_BLOCKS;

int Look(int dirFd, const char* path, int flags, struct stat* status) {
    struct statx look;
    if (::statx(dirFd, path, flags, kLook, &look) != 0) return -1;
    *status = {};
    status->st_dev = makedev(look.stx_dev_major, look.stx_dev_minor);
    status->st_ino = look.stx_ino;
    status->st_mode = look.stx_mode;
    status->st_nlink = look.stx_nlink;
    status->st_uid = look.stx_uid;
    status->st_gid = look.stx_gid;
    status->st_rdev = makedev(look.stx_rdev_major, look.stx_rdev_minor);
    status->st_size = static_cast<off_t>(look.stx_size);
    status->st_blksize = static_cast<blksize_t>(look.stx_blksize);
    status->st_blocks = static_cast<blkcnt_t>(look.stx_blocks);
    return 0;
}

// A kernel without statx (older than 4.11), or a sandbox that keeps it from the program (EPERM,
// which statx itself never gives), gets the plain calls.
bool NoStatx() {
    return errno == ENOSYS || errno == EPERM;
}
int DefaultFstat(int fd, struct stat* status) {
    const int got = Look(fd, "", AT_EMPTY_PATH, status);
    return got != 0 && NoStatx() ? ::fstat(fd, status) : got;
}
int DefaultStat(const char* path, struct stat* status) {
    const int got = Look(AT_FDCWD, path, 0, status);
    return got != 0 && NoStatx() ? ::stat(path, status) : got;
}

int DefaultSleepUntil(const struct timespec* wake) {
    return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, wake, nullptr);
}

const FileSyscalls kDefaultSyscalls = {
    DefaultOpen, ::pread,     ::pwrite,        DefaultFstat,      DefaultLock, ::fdatasync,
    ::close,     DefaultStat, DefaultGetFlags, DefaultSetFlags,   ::opendir,   ::readdir,
    ::closedir,  ::getcwd,    ::realpath,      DefaultSleepUntil,
};
FileSyscalls theSyscalls = kDefaultSyscalls;

}  // namespace

FileSyscalls& Syscalls() {
    return theSyscalls;
}

void ResetSyscalls() {
    theSyscalls = kDefaultSyscalls;
}
