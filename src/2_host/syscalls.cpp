#include "2_host/syscalls.h"

#include <stdlib.h>
#include <unistd.h>

namespace {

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

int DefaultSleepUntil(const struct timespec* wake) {
    return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, wake, nullptr);
}

const FileSyscalls kDefaultSyscalls = {
    DefaultOpen, ::pread,  ::pwrite,        ::fstat,           DefaultLock, ::fdatasync,
    ::close,     ::stat,   DefaultGetFlags, DefaultSetFlags,   ::opendir,   ::readdir,
    ::closedir,  ::getcwd, ::realpath,      DefaultSleepUntil,
};
FileSyscalls theSyscalls = kDefaultSyscalls;

}  // namespace

FileSyscalls& Syscalls() {
    return theSyscalls;
}

void ResetSyscalls() {
    theSyscalls = kDefaultSyscalls;
}
