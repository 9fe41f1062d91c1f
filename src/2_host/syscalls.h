// The system calls behind every file operation and every DOS-name lookup, gathered in one
// table so that tests can make any of them fail, and the one rule for calls a signal breaks.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstddef>

struct FileSyscalls {
    int (*open)(const char* path, int flags);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    // fstat and stat give no times (see syscalls.cpp): which file, its kind and size.
    int (*fstat)(int fd, struct stat* status);
    int (*lock)(int fd, int command, struct flock* lock);  // fcntl with a struct flock
    int (*fdatasync)(int fd);
    int (*close)(int fd);
    int (*stat)(const char* path, struct stat* status);
    int (*getFlags)(int fd);             // fcntl F_GETFL
    int (*setFlags)(int fd, int flags);  // fcntl F_SETFL
    DIR* (*opendir)(const char* path);
    dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    char* (*getcwd)(char* buffer, size_t size);
    char* (*realpath)(const char* path, char* resolved);
    // The sleep between the tries of a lock wait: until wake on the monotonic clock.
    int (*sleepUntil)(const struct timespec* wake);
};

// The table in force; tests replace entries and put the defaults back with ResetSyscalls.
FileSyscalls& Syscalls();
void ResetSyscalls();

// Makes the call again for as long as a signal breaks it before it did anything (it gives a
// negative result with errno EINTR); gives what the last call gave.
template <typename Call>
auto RetryInterrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}
