// Files on the host: whole transfers at an offset, size, identity, flush and close of an
// open file, and write locks on a byte range that other processes on the machine see.
#pragma once

#include <cstdint>

struct HostFile {
    int fd = -1;
    // A copy of another open, lent for a while: closing it only forgets it, and the owner
    // closes the descriptor.
    bool lent = false;
};

struct HostPath;

// Whole transfers at a byte offset: false unless every byte moved (interrupted calls are
// retried, short transfers continued).
bool ReadHostFile(const HostFile& file, void* buffer, uint32_t count, uint64_t offset);
bool WriteHostFile(const HostFile& file, const void* buffer, uint32_t count, uint64_t offset);
bool HostFileSize(const HostFile& file, uint64_t& size);
// Whether two opens reach the same file (false when either cannot be asked).
bool SameHostFile(const HostFile& one, const HostFile& other);
// Whether the host path still names the file that is open (false when either cannot be
// asked): the board may have put a new file in its place since the open.
bool HostFileStillAt(const HostFile& file, const HostPath& path);
bool SyncHostFile(const HostFile& file);
bool CloseHostFile(HostFile& file);

enum class HostLock : uint8_t {
    Granted,  // held now (or, for an unlock, let go)
    NoLocks,  // the file or system takes no locks: nobody can hold one
    Held,     // another process holds a conflicting lock
};
// One attempt, without waiting, to write-lock (lock) or unlock length bytes from offset: an
// open-file-description lock, so closing another descriptor of the file keeps it; a classic
// record lock where the system knows no such locks.
HostLock TryHostLock(const HostFile& file, bool lock, uint64_t offset, uint64_t length);
// The write lock, waiting for a conflicting one up to waitMs (0: one attempt) with tries that
// do not block and short sleeps between them, so that the bound holds on any file system.
HostLock WaitHostLock(const HostFile& file, uint64_t offset, uint64_t length, long waitMs);

// The monotonic clock in milliseconds, the same in every process of the machine.
int64_t HostClockMs();
// Sleeps about that long (a signal may cut it short), blocked in the kernel.
void HostNap(long milliseconds);
// Whether nothing stands at the host path now (the name is missing, not merely unreadable).
bool HostNameMissing(const HostPath& path);
