#include "2_host/host_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "2_host/host_failure.h"
#include "2_host/syscalls.h"

namespace {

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

}  // namespace

HostLock TestHostLock(const HostFile& file, uint64_t offset, uint64_t length) {
    if (length == 0) return HostLock::NoLocks;
    struct flock lock = Region(F_WRLCK, offset, length);
#ifdef F_OFD_GETLK
    // Open-file-description and classic locks both conflict with the one asked about.
    int result = RetryInterrupted([&] { return Syscalls().lock(file.fd, F_OFD_GETLK, &lock); });
    if (result != 0 && errno == EINVAL) {
        lock = Region(F_WRLCK, offset, length);
        result = RetryInterrupted([&] { return Syscalls().lock(file.fd, F_GETLK, &lock); });
    }
#else
    const int result = RetryInterrupted([&] { return Syscalls().lock(file.fd, F_GETLK, &lock); });
#endif
    if (result != 0) return HostLock::Failed;
    return lock.l_type == F_UNLCK ? HostLock::NoLocks : HostLock::Held;
}

namespace {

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

// What a refused lock call means: another's lock; a file or system that takes no locks at
// all (nobody can hold one there); or a failure of the call, noted for a lock (an unlock
// that fails leaves nothing to report: the close that follows lets go).
HostLock Refusal(int fd, bool lock) {
    const int error = errno;
    if (error == EAGAIN || error == EACCES) return HostLock::Held;
    if (error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL)
        return HostLock::NoLocks;
    if (lock) NoteHostFileFailure("lock a record of", fd, error);
    return HostLock::Failed;
}

// Waits for the lock until the deadline, in tries that do not block (see host_lock.h):
// Granted once it is granted, Held at the deadline, else what a failed call means. The board lets
// go of a record within milliseconds of its write, so a lock it lets go is had within a try or two.
HostLock WaitForLock(int fd, const LockCommands& commands, uint64_t offset, uint64_t length,
                     const timespec& deadline) {
    for (;;) {
        timespec wake = Later(Now(), kLockTryEveryMs);
        if (Before(deadline, wake)) wake = deadline;
        // A signal may cut the sleep short; the next try comes sooner, that is all.
        Syscalls().sleepUntil(&wake);
        if (CallLock(fd, commands.set, F_WRLCK, offset, length) == 0) return HostLock::Granted;
        const HostLock refused = Refusal(fd, true);
        if (refused != HostLock::Held || Reached(deadline)) return refused;
    }
}

}  // namespace

HostLock TryHostLock(const HostFile& file, bool lock, uint64_t offset, uint64_t length) {
    // A length of 0 would mean "to the end of the file and beyond".
    if (length == 0 || file.fd < 0) return HostLock::NoLocks;
    LockCommands commands;
    if (TryLock(file.fd, lock ? F_WRLCK : F_UNLCK, offset, length, commands) == 0)
        return HostLock::Granted;
    return Refusal(file.fd, lock);
}

HostLock WaitHostLock(const HostFile& file, uint64_t offset, uint64_t length, long waitMs) {
    if (length == 0 || file.fd < 0) return HostLock::NoLocks;
    const timespec deadline = Later(Now(), waitMs);
    LockCommands commands;
    if (TryLock(file.fd, F_WRLCK, offset, length, commands) == 0) return HostLock::Granted;
    const HostLock refused = Refusal(file.fd, true);
    if (refused != HostLock::Held || waitMs <= 0) return refused;
    return WaitForLock(file.fd, commands, offset, length, deadline);
}

HostLock WaitHostLockLong(const HostFile& file, uint64_t offset, uint64_t length, long waitMs,
                          const LongLockWait& caller) {
    const int64_t deadline = HostClockMs() + waitMs;
    HostLock outcome = WaitHostLock(file, offset, length, std::min(waitMs, kUsualLockWaitMs));
    if (outcome != HostLock::Held || waitMs <= kUsualLockWaitMs) return outcome;
    if (caller.begun != nullptr) caller.begun(caller.context);
    for (;;) {
        const int64_t left = deadline - HostClockMs();
        if (outcome != HostLock::Held || left <= 0) return outcome;
        if (caller.stop != nullptr && caller.stop(caller.context)) return outcome;
        outcome = WaitHostLock(file, offset, length,
                               static_cast<long>(std::min<int64_t>(left, kLockWaitSpellMs)));
    }
}

int64_t HostClockMs() {
    const timespec now = Now();
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void HostNap(long milliseconds) {
    const timespec wake = Later(Now(), milliseconds);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
}
