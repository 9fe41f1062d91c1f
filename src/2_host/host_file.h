// Files on the host: whole transfers at an offset, size, identity, flush and close of an
// open file. Their locks and the waits for them are in host_lock.h.
#pragma once

#include <cstdint>

struct HostFile {
    int fd = -1;
    // A copy of another open, lent for a while: closing it only forgets it, and the owner
    // closes the descriptor.
    bool lent = false;
};

struct HostPath;

enum class HostAccess : uint8_t { Read, Write, ReadWrite };
// Opens the existing regular file at the host path for access. Never creates, truncates or
// appends; anything but a regular file (a directory, a FIFO, a device) fails without
// blocking.
bool OpenHostPath(const HostPath& path, HostAccess access, HostFile& file);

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
// Which file an open reaches: a file put in the place of another by a rename has another.
struct HostFileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const HostFileId&) const = default;
};

// Which file the open reaches and its size, in one question; false when it cannot be asked.
bool HostFileIdOf(const HostFile& file, HostFileId& id, uint64_t& size);
// Whether the host path still names the open's file, asked with one look at each, telling
// apart an open that cannot be asked about (Unasked) from a name that stands for another file
// or none (Other); with Same, id and size are the open's as that look found them.
enum class HostFilePlace : uint8_t { Same, Other, Unasked };
HostFilePlace HostFilePlaceOf(const HostFile& file, const HostPath& path, HostFileId& id,
                              uint64_t& size);
bool SyncHostFile(const HostFile& file);
// Starts the writing to disk of what was written in the range, and does not wait for it: the
// flush that follows then waits for less. Nothing is told of a failure (the flush tells it).
void StartHostFileWriteback(const HostFile& file, uint64_t offset, uint64_t count);
bool CloseHostFile(HostFile& file);

// Whether nothing stands at the host path now (the name is missing, not merely unreadable).
bool HostNameMissing(const HostPath& path);
