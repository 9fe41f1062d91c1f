// Opening the board's files with a DOS access-and-sharing mode and locking a record's bytes
// while it is written, beside a running board.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"
#include "2_host/host_file.h"

enum OpenMode : uint8_t {
    ReadWriteCompat = 2,  // read and write; no sharing rule (the default between opens)
    ReadDenyNone = 3,     // read only; others may go on reading and writing
    WriteDenyNone = 4,    // write only; others may go on reading and writing
};

constexpr uint8_t LockOp = 0;
constexpr uint8_t UnlockOp = 1;

// The DOS access-and-sharing byte that the next open uses.
extern uint8_t FileOpenMode;

// Stands in for the DOS version query; the sharing modes need 3 or later.
uint8_t DosMajorVersion();
void SetOpenMode(OpenMode mode);

// Opens an existing regular file by its DOS name in the way FileOpenMode asks: access 0
// reads only, 1 writes only, 2 reads and writes; the sharing bits ask nothing of the host.
// Never creates, truncates or appends; anything but a regular file (a directory, a FIFO, a
// device) fails without blocking.
bool OpenHostFile(const ShortString& dosName, HostFile& file);
// The same, and the host path the name resolved to (valid only when the open succeeded).
bool OpenHostFile(const ShortString& dosName, HostFile& file, HostPath& hostPath);
// Locks (LockOp) or unlocks (UnlockOp) exactly length bytes from offset with a write lock
// that other processes on the machine see: an open-file-description lock, so closing
// another descriptor of the file keeps it; a classic record lock where the system knows no
// such locks; none where it has no locks at all. A conflicting lock of another process is
// waited for up to about a second, with tries that do not block and short sleeps between. Whether
// the lock is granted is not reported, and the caller writes either way. A length of 0 does
// nothing.
void LockRegion(const HostFile& handle, uint8_t op, uint32_t offset, uint32_t length);

// How a lock request went (the host's answer as it stands): Granted, held now (unlock it with
// LockRegion(UnlockOp)); NoLocks, the file or system takes none (or a length of 0), so nobody
// can hold one; Held, another process holds a conflicting lock still, after the wait.
using LockOutcome = HostLock;
// How long LockRegion waits for a lock of the board's: the board holds its record locks for
// one write, a few milliseconds; after about a second the caller writes without the lock.
constexpr long kUsualLockWaitMs = 1000;
// The lock of LockRegion(LockOp), waiting up to waitMs (0: one attempt) for a conflicting
// lock, and saying how it went.
LockOutcome LockRecordRegion(const HostFile& handle, uint32_t offset, uint32_t length, long waitMs);

// True when the name is not empty and the file opens (in the current open mode) and closes.
bool FileExists(const ShortString& name);
