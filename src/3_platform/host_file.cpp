#include "3_platform/host_file.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "3_platform/dos_name.h"
#include "3_platform/syscalls.h"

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
    file.fd = -1;
    if (fd < 0) return false;
    // A close that is interrupted has still released the descriptor on Linux.
    return Syscalls().close(fd) == 0 || errno == EINTR;
}

namespace {

// How often a lock wait is broken once its time is up (in case the first break came before
// the wait began).
constexpr long kWakeRepeatMs = 20;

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

void WakeFromLockWait(int) {}

// A timer signal at the deadline, repeated every few milliseconds after it, that breaks
// a blocking lock wait: its handler is installed without SA_RESTART, so the wait returns
// EINTR. Aimed at this thread; everything is put back on destruction.
struct LockWaitTimer {
    int signo = SIGRTMIN + 1;
    struct sigaction savedAction = {};
    sigset_t savedMask;
    timer_t timer = {};
    bool actionSet = false, maskSet = false, armed = false;

    explicit LockWaitTimer(const timespec& deadline) {
        struct sigaction action = {};
        action.sa_handler = WakeFromLockWait;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (sigaction(signo, &action, &savedAction) != 0) return;
        actionSet = true;
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, signo);
        if (pthread_sigmask(SIG_UNBLOCK, &wake, &savedMask) != 0) return;
        maskSet = true;
        struct sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signo;
#ifdef sigev_notify_thread_id
        event.sigev_notify_thread_id = gettid();
#else
        event._sigev_un._tid = gettid();
#endif
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
        itimerspec when = {};
        when.it_value = deadline;
        when.it_interval = Later(timespec{0, 0}, kWakeRepeatMs);
        if (timer_settime(timer, TIMER_ABSTIME, &when, nullptr) != 0) {
            timer_delete(timer);
            return;
        }
        armed = true;
    }

    ~LockWaitTimer() {
        // Once the timer is gone no signal can come: one already raised was delivered, as it
        // was not blocked in this thread, before timer_delete returned.
        if (armed) timer_delete(timer);
        if (maskSet) pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
        if (actionSet) sigaction(signo, &savedAction, nullptr);
    }

    LockWaitTimer(const LockWaitTimer&) = delete;
    LockWaitTimer& operator=(const LockWaitTimer&) = delete;
};

// Waits for the lock in the kernel until the deadline; true once it is granted.
bool WaitForLock(int fd, const LockCommands& commands, uint64_t offset, uint64_t length,
                 const timespec& deadline) {
    LockWaitTimer timer(deadline);
    if (timer.armed) {
        for (;;) {
            struct flock lock = Region(F_WRLCK, offset, length);
            if (Syscalls().lock(fd, commands.wait, &lock) == 0) return true;
            // Anything else (a deadlock the kernel saw, a lock that became unsupported)
            // will not get better by waiting.
            if (errno != EINTR || Reached(deadline)) return false;
        }
    }
    // Without a timer: try again after short sleeps, still blocked in the kernel between.
    for (;;) {
        timespec wake = Later(Now(), kWakeRepeatMs);
        if (Before(deadline, wake)) wake = deadline;
        // clock_nanosleep gives its error instead of setting errno.
        RetryInterrupted([&] {
            errno = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
            return errno == 0 ? 0 : -1;
        });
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
