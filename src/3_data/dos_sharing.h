// Opening the board's files with a DOS access-and-sharing mode and locking a record's bytes
// while it is written, beside a running board.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"
#include "2_host/host_lock.h"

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
// Locks (LockOp) or unlocks (UnlockOp) exactly length bytes from offset as DOS locks a
// record's region: the host's write lock (host_lock.h), none where it has no locks at all.
// A conflicting lock of another process is waited for up to the usual second. Whether the
// lock is granted is not reported, and the caller writes either way. A length of 0 does
// nothing.
void LockRegion(const HostFile& handle, uint8_t op, uint64_t offset, uint64_t length);

// True when the name is not empty and the file opens (in the current open mode) and closes.
bool FileExists(const ShortString& name);
