/*
 * Puts the file layer's settings back around a scope and counts how write locks fare. CountingLock
 * passes each request on to fcntl and follows one wait at a time in theLockCounts.
 */
#include "support/syscalls_guard.h"

#include <fcntl.h>

#include <cerrno>

#include "2_host/dos_name.h"
#include "2_host/syscalls.h"
#include "3_data/dos_sharing.h"
#include "support/host_files.h"

namespace {

void PutDefaultsBack() {
    ResetSyscalls();
    SetOpenMode(ReadWriteCompat);
    SetDriveRootHint("");
}

int CountingLock(int fd, int command, struct flock* lock) {
    // Read before the call, because a lock query overwrites l_type with its answer.
    const int type = lock->l_type;
    const int result = ::fcntl(fd, command, lock);
    if (type == F_UNLCK) ++theLockCounts.unlocks;
    if (type != F_WRLCK) return result;
    // Kept because the clock calls below may change errno, which the caller needs as fcntl left
    // it.
    const int error = errno;
    if (command != F_OFD_SETLK && command != F_OFD_SETLKW) return result;
    LockCounts& counts = theLockCounts;
    // A retry of the same wait: three refusals and then a grant count as one conflict and one
    // granted wait.
    const bool waiting = counts.waitingFd == fd && counts.waitingStart == lock->l_start;
    if (result != 0 && (error == EAGAIN || error == EACCES) && !waiting) {
        ++counts.conflicts;
        counts.refusedAt = MonotonicNs();
        counts.waitingFd = fd;
        counts.waitingStart = lock->l_start;
    } else if (result == 0) {
        if (waiting) {
            ++counts.waitsGranted;
            counts.waitNs.push_back(MonotonicNs() - counts.refusedAt);
        }
        counts.waitingFd = -1;
    }
    errno = error;
    return result;
}

}  // namespace

SyscallsGuard::SyscallsGuard() {
    PutDefaultsBack();
}

SyscallsGuard::~SyscallsGuard() {
    PutDefaultsBack();
}

LockCounts theLockCounts;

void CountLocks() {
    theLockCounts = LockCounts{};
    Syscalls().lock = CountingLock;
}
