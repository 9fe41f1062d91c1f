// Write locks on a byte range of a host file that other processes on the machine see, and
// the waits for them. How long a save can block on the board's lock, and why, in one place:
// - Every wait is made of tries that do not block, kLockTryEveryMs apart, never of one call
//   that blocks in the kernel: on some file systems (a FUSE mount that passes locks on,
//   network file systems) such a call ignores signals and returns only once the other side
//   lets go, and then neither the bound nor a signal would end the wait.
// - A lock for one write waits up to kUsualLockWaitMs (about a second): the board holds its
//   record locks for one write of its own, a few milliseconds.
// - A save beside a board at work on the user goes on waiting past that, in spells of
//   kLockWaitSpellMs between which its caller may end the wait (a signal came), up to the
//   save's own bound: kBoardHoldWaitMs in the editor, --wait in nurvak-slots (at most an
//   hour). So a save blocks at most its bound and one try more, and a signal ends the wait
//   within a spell.
#pragma once

#include <cstdint>

#include "2_host/host_file.h"

constexpr long kLockTryEveryMs = 20;
constexpr long kUsualLockWaitMs = 1000;
constexpr long kLockWaitSpellMs = 250;
// How long a save waits in all for a board that holds the record's lock, before it writes
// anyway; the board's own holds last milliseconds, but a board at work on a user may keep
// the record for seconds.
constexpr int kBoardHoldWaitMs = 5000;

enum class HostLock : uint8_t {
    Granted,  // held now (or, for an unlock, let go)
    NoLocks,  // the file or system takes no locks (or the range is empty): nobody can hold one
    Held,     // another process holds a conflicting lock
    Failed,   // the lock call itself failed (no lock left for it, an I/O error, a deadlock):
              // whether another process holds the range is not known
};
// One attempt, without waiting, to write-lock (lock) or unlock length bytes from offset: an
// open-file-description lock, so closing another descriptor of the file keeps it; a classic
// record lock where the system knows no such locks. A length of 0 does nothing (NoLocks).
HostLock TryHostLock(const HostFile& file, bool lock, uint64_t offset, uint64_t length);
// Whether another process holds a lock on any of length bytes from offset, asked on file
// whatever its open mode, in one system call and taking nothing: Held, NoLocks (none holds
// one), or Failed (it cannot be asked; whether one is held is not known).
HostLock TestHostLock(const HostFile& file, uint64_t offset, uint64_t length);
// The write lock, waiting for a conflicting one up to waitMs (0: one attempt).
HostLock WaitHostLock(const HostFile& file, uint64_t offset, uint64_t length, long waitMs);

// The caller's part in a long wait: told once when the usual wait is over and the wait goes
// on (begun), asked between spells whether to end it (stop). Either may be null.
struct LongLockWait {
    void (*begun)(void* context) = nullptr;
    bool (*stop)(void* context) = nullptr;
    void* context = nullptr;
};
// The write lock, waiting up to waitMs in all: the usual wait, and past it in spells.
HostLock WaitHostLockLong(const HostFile& file, uint64_t offset, uint64_t length, long waitMs,
                          const LongLockWait& caller);

// The monotonic clock in milliseconds, the same in every process of the machine.
int64_t HostClockMs();
// Sleeps about that long (a signal may cut it short), blocked in the kernel.
void HostNap(long milliseconds);
