#include "support/syscalls_guard.h"

#include <fcntl.h>

#include <cerrno>

#include "3_platform/dos_name.h"
#include "3_platform/syscalls.h"
#include "4_data/shared_file.h"
#include "support/host_files.h"

namespace {

void PutDefaultsBack() {
    ResetSyscalls();
    SetOpenMode(ReadWriteCompat);
    SetDriveRootHint("");
}

int CountingLock(int fd, int command, struct flock* lock) {
    const int type = lock->l_type;
    const int result = ::fcntl(fd, command, lock);
    if (type == F_UNLCK) ++theLockCounts.unlocks;
    if (type != F_WRLCK) return result;
    if (command == F_OFD_SETLK && result != 0 && (errno == EAGAIN || errno == EACCES)) {
        ++theLockCounts.conflicts;
        theLockCounts.refusedAt = MonotonicNs();
    }
    if (command == F_OFD_SETLKW && result == 0) {
        ++theLockCounts.waitsGranted;
        theLockCounts.waitNs.push_back(MonotonicNs() - theLockCounts.refusedAt);
    }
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
