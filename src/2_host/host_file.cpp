/*
 * Wraps the system calls on host files so that a failed open, transfer, size query, flush or close
 * is noted for the report and told to the caller as false. OpenHostPath registers a descriptor
 * with the own-open notes and the path table, transfers work at explicit offsets on it, and
 * CloseHostFile takes it out of both. The identity questions compare device and inode and note no
 * failure, since their answer alone is the result.
 */
#include "2_host/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "2_host/dos_name.h"
#include "2_host/file_watch.h"
#include "2_host/host_failure.h"
#include "2_host/syscalls.h"

namespace {

// Moves count bytes with as many calls as it takes: move(done) transfers what is left from
// done on and gives what the system call gave. Interrupted calls are made again; a call
// that moves nothing ends it (a read at the end of the file, a write the disk takes no
// more of), as it would only do the same again.
template <typename Move>
bool MoveWhole(int fd, const char* what, const char* short_, uint32_t count, Move move) {
    // done counts over all calls, so each one resumes where the last stopped. For 100 bytes at
    // offset 512, a first call that moves 60 is followed by one for 40 at 572. A count of 0
    // succeeds without any call, and after a failure the bytes already moved stay moved.
    uint32_t done = 0;
    while (done < count) {
        const ssize_t moved = RetryInterrupted([&] { return move(done); });
        if (moved <= 0) {
            // errno means something only after a negative result. A result of 0 sets none, so
            // error 0 goes with the text in short_ instead.
            NoteHostFileFailure(what, fd, moved < 0 ? errno : 0, moved < 0 ? nullptr : short_);
            return false;
        }
        done += static_cast<uint32_t>(moved);
    }
    return true;
}

const char* OpenWords(HostAccess access) {
    switch (access) {
        // Read leaves the switch for the final return, which also gives every path through the
        // function a value.
        case HostAccess::Read:
            break;
        case HostAccess::Write:
            return "open for writing";
        case HostAccess::ReadWrite:
            return "open for reading and writing";
    }
    return "open for reading";
}

bool SameInode(const struct stat& one, const struct stat& other) {
    // Inode numbers are unique only within one device, so both must match.
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

void IdOf(const struct stat& status, HostFileId& id, uint64_t& size) {
    id.device = static_cast<uint64_t>(status.st_dev);
    id.inode = static_cast<uint64_t>(status.st_ino);
    size = static_cast<uint64_t>(status.st_size);
}

}  // namespace

bool OpenHostPath(const HostPath& path, HostAccess access, HostFile& file) {
    int flags = O_RDONLY;
    switch (access) {
        case HostAccess::Read:
            flags = O_RDONLY;
            break;
        case HostAccess::Write:
            flags = O_WRONLY;
            break;
        case HostAccess::ReadWrite:
            flags = O_RDWR;
            break;
    }
    // O_NONBLOCK keeps a FIFO or device from holding the open; it is dropped again once the
    // file is known to be a regular one.
    DrainOwnWatch();
    // O_NOCTTY keeps a terminal at that path from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started later.
    const int fd = RetryInterrupted(
        [&] { return Syscalls().open(path.text, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) {
        NoteHostFailure(OpenWords(access), path.text, errno);
        return false;
    }
    struct stat status;
    const bool asked = Syscalls().fstat(fd, &status) == 0;
    if (!asked || !S_ISREG(status.st_mode)) {
        const char* reason = nullptr;
        if (asked) reason = S_ISDIR(status.st_mode) ? "a directory, not a file" : "not a file";
        // When fstat answered, errno says nothing about this refusal, so error 0 and a reason in
        // words are noted. The note comes before the close, which could change errno.
        NoteHostFailure(OpenWords(access), path.text, asked ? 0 : errno, reason);
        Syscalls().close(fd);
        return false;
    }
    const int fileFlags = Syscalls().getFlags(fd);
    // Only the one flag is removed; the others are written back as they were read. If they cannot
    // be read, the open still succeeds with O_NONBLOCK left on.
    if (fileFlags != -1) Syscalls().setFlags(fd, fileFlags & ~O_NONBLOCK);
    NoteOwnOpen(fd, status);
    // file is filled in only here, so a failed open leaves the caller's handle as it was.
    file.fd = fd;
    RememberHostOpen(fd, path.text);
    return true;
}

bool ReadHostFile(const HostFile& file, void* buffer, uint32_t count, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    return MoveWhole(file.fd, "read", "the file ends before the bytes read", count,
                     [&](uint32_t done) {
                         return Syscalls().pread(file.fd, bytes + done, count - done,
                                                 static_cast<off_t>(offset + done));
                     });
}

bool WriteHostFile(const HostFile& file, const void* buffer, uint32_t count, uint64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    return MoveWhole(file.fd, "write", "the disk took no more", count, [&](uint32_t done) {
        return Syscalls().pwrite(file.fd, bytes + done, count - done,
                                 static_cast<off_t>(offset + done));
    });
}

bool HostFileSize(const HostFile& file, uint64_t& size) {
    struct stat status;
    if (Syscalls().fstat(file.fd, &status) != 0) {
        NoteHostFileFailure("size query", file.fd, errno);
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool SameHostFile(const HostFile& one, const HostFile& other) {
    struct stat first, second;
    // No failure is noted, so false may mean two different files or a question that went
    // unanswered.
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

HostFilePlace HostFilePlaceOf(const HostFile& file, const HostPath& path, HostFileId& id,
                              uint64_t& size) {
    struct stat open, named;
    if (file.fd < 0 || Syscalls().fstat(file.fd, &open) != 0) return HostFilePlace::Unasked;
    // A missing name and a name for another inode give the same answer. id and size are written
    // only for Same.
    if (Syscalls().stat(path.text, &named) != 0 || !SameInode(open, named))
        return HostFilePlace::Other;
    IdOf(open, id, size);
    return HostFilePlace::Same;
}

bool HostFileIdOf(const HostFile& file, HostFileId& id, uint64_t& size) {
    struct stat status;
    if (Syscalls().fstat(file.fd, &status) != 0) return false;
    IdOf(status, id, size);
    return true;
}

bool SyncHostFile(const HostFile& file) {
    if (RetryInterrupted([&] { return Syscalls().fdatasync(file.fd); }) == 0) return true;
    // DescribeHostFailure compares against these exact words to add its remark about unconfirmed
    // values; changing them here alone would lose it.
    NoteHostFileFailure("flush to disk", file.fd, errno);
    return false;
}

void StartHostFileWriteback(const HostFile& file, uint64_t offset, uint64_t count) {
    // A count of 0 would reach from offset to the end of the file. The result is dropped, and the
    // call does not replace SyncHostFile, as it neither waits nor writes the file's metadata.
    if (file.fd >= 0)
        ::sync_file_range(file.fd, static_cast<off64_t>(offset), static_cast<off64_t>(count),
                          SYNC_FILE_RANGE_WRITE);
}

bool CloseHostFile(HostFile& file) {
    const int fd = file.fd;
    const bool lent = file.lent;
    // The handle is emptied before anything can fail, so a second close returns false and cannot
    // hit a descriptor number that has since been given to another open. A lent handle stops after
    // this, leaving the owner's descriptor and its remembered path alone.
    file = HostFile{};
    if (fd < 0) return false;
    if (lent) return true;
    DrainOwnWatch();
    NoteOwnClose(fd);
    // A close that is interrupted has still released the descriptor on Linux.
    if (Syscalls().close(fd) == 0 || errno == EINTR) {
        ForgetHostOpen(fd);
        return true;
    }
    // The failure is noted before the entry is forgotten, because the note looks the path up by
    // fd.
    NoteHostFileFailure("close", fd, errno);
    ForgetHostOpen(fd);
    return false;
}

bool HostNameMissing(const HostPath& path) {
    struct stat named;
    // errno is read only once stat has failed. ENOENT also covers a missing directory on the way
    // to the name; other errors, such as a refused permission, give false.
    return Syscalls().stat(path.text, &named) != 0 && errno == ENOENT;
}
