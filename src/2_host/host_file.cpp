#include "2_host/host_file.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "2_host/dos_name.h"
#include "2_host/syscalls.h"

namespace {

// Moves count bytes with as many calls as it takes: move(done) transfers what is left from
// done on and gives what the system call gave. Interrupted calls are made again; a call
// that moves nothing ends it (a read at the end of the file, a write the disk takes no
// more of), as it would only do the same again.
template <typename Move>
bool MoveWhole(uint32_t count, Move move) {
    uint32_t done = 0;
    while (done < count) {
        const ssize_t moved = RetryInterrupted([&] { return move(done); });
        if (moved <= 0) return false;
        done += static_cast<uint32_t>(moved);
    }
    return true;
}

bool SameInode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

bool ReadHostFile(const HostFile& file, void* buffer, uint32_t count, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    return MoveWhole(count, [&](uint32_t done) {
        return Syscalls().pread(file.fd, bytes + done, count - done,
                                static_cast<off_t>(offset + done));
    });
}

bool WriteHostFile(const HostFile& file, const void* buffer, uint32_t count, uint64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    return MoveWhole(count, [&](uint32_t done) {
        return Syscalls().pwrite(file.fd, bytes + done, count - done,
                                 static_cast<off_t>(offset + done));
    });
}

bool HostFileSize(const HostFile& file, uint64_t& size) {
    struct stat status;
    if (Syscalls().fstat(file.fd, &status) != 0) return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool SameHostFile(const HostFile& one, const HostFile& other) {
    struct stat first, second;
    if (Syscalls().fstat(one.fd, &first) != 0 || Syscalls().fstat(other.fd, &second) != 0)
        return false;
    return SameInode(first, second);
}

bool HostFileStillAt(const HostFile& file, const HostPath& path) {
    struct stat open, named;
    if (Syscalls().fstat(file.fd, &open) != 0 || Syscalls().stat(path.text, &named) != 0)
        return false;
    return SameInode(open, named);
}

bool SyncHostFile(const HostFile& file) {
    return RetryInterrupted([&] { return Syscalls().fdatasync(file.fd); }) == 0;
}

bool CloseHostFile(HostFile& file) {
    const int fd = file.fd;
    const bool lent = file.lent;
    file = HostFile{};
    if (fd < 0) return false;
    if (lent) return true;
    // A close that is interrupted has still released the descriptor on Linux.
    return Syscalls().close(fd) == 0 || errno == EINTR;
}

namespace {

// How often a lock wait tries again. The board holds its record locks for one write, a few
// milliseconds, so a lock it lets go is had within a few milliseconds more.
constexpr long kLockTryEveryMs = 20;

struct LockCommands {
    int set;
    int wait;
};

#ifdef F_OFD_SETLK
constexpr LockCommands kOwnLocks = {F_OFD_SETLK, F_OFD_SETLKW};
#endif
constexpr LockCommands kClassicLocks = {F_SETLK, F_SETLKW};

struct flock Region(short type, uint64_t offset, uint64_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;  // must be 0 for open-file-description locks
    return lock;
}

int CallLock(int fd, int command, short type, uint64_t offset, uint64_t length) {
    return RetryInterrupted([&] {
        struct flock lock = Region(type, offset, length);
        return Syscalls().lock(fd, command, &lock);
    });
}

// One attempt that does not wait. Open-file-description locks first, since closing any
// other descriptor of the file would drop a classic lock; classic ones where the system
// refuses the former as unknown. commands tells which kind the system took.
int TryLock(int fd, short type, uint64_t offset, uint64_t length, LockCommands& commands) {
#ifdef F_OFD_SETLK
    commands = kOwnLocks;
    if (CallLock(fd, commands.set, type, offset, length) == 0) return 0;
    if (errno != EINVAL) return -1;
#endif
    commands = kClassicLocks;
    return CallLock(fd, commands.set, type, offset, length);
}

timespec Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec Later(timespec time, long milliseconds) {
    time.tv_sec += milliseconds / 1000;
    time.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (time.tv_nsec >= 1000000000L) {
        time.tv_nsec -= 1000000000L;
        ++time.tv_sec;
    }
    return time;
}

bool Before(const timespec& one, const timespec& other) {
    return one.tv_sec < other.tv_sec || (one.tv_sec == other.tv_sec && one.tv_nsec < other.tv_nsec);
}

bool Reached(const timespec& deadline) {
    return !Before(Now(), deadline);
}

// Waits for the lock until the deadline; true once it is granted. The wait is made of tries
// that do not block, with short sleeps between, rather than one call that blocks in the
// kernel: on some file systems (a FUSE mount that passes locks on, network file systems) a
// blocked lock call ignores signals and returns only when the other side lets go, and then
// neither the bound of the wait nor a signal that is to end the program would take effect.
bool WaitForLock(int fd, const LockCommands& commands, uint64_t offset, uint64_t length,
                 const timespec& deadline) {
    for (;;) {
        timespec wake = Later(Now(), kLockTryEveryMs);
        if (Before(deadline, wake)) wake = deadline;
        // A signal may cut the sleep short; the next try comes sooner, that is all.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        if (CallLock(fd, commands.set, F_WRLCK, offset, length) == 0) return true;
        if ((errno != EAGAIN && errno != EACCES) || Reached(deadline)) return false;
    }
}

}  // namespace

HostLock TryHostLock(const HostFile& file, bool lock, uint64_t offset, uint64_t length) {
    LockCommands commands;
    if (TryLock(file.fd, lock ? F_WRLCK : F_UNLCK, offset, length, commands) == 0)
        return HostLock::Granted;
    return (errno == EAGAIN || errno == EACCES) ? HostLock::Held : HostLock::NoLocks;
}

HostLock WaitHostLock(const HostFile& file, uint64_t offset, uint64_t length, long waitMs) {
    const timespec deadline = Later(Now(), waitMs);
    LockCommands commands;
    if (TryLock(file.fd, F_WRLCK, offset, length, commands) == 0) return HostLock::Granted;
    // No locks on this file system (ENOLCK, EOPNOTSUPP) or none on this descriptor.
    if (errno != EAGAIN && errno != EACCES) return HostLock::NoLocks;
    if (waitMs <= 0) return HostLock::Held;
    return WaitForLock(file.fd, commands, offset, length, deadline) ? HostLock::Granted
                                                                    : HostLock::Held;
}

int64_t HostClockMs() {
    const timespec now = Now();
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void HostNap(long milliseconds) {
    const timespec wake = Later(Now(), milliseconds);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
}

bool HostNameMissing(const HostPath& path) {
    struct stat named;
    return Syscalls().stat(path.text, &named) != 0 && errno == ENOENT;
}
