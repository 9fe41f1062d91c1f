/*
 * Maps DOS-style file opens, positioned reads and writes, and byte-range locks onto POSIX calls
 * made through Syscalls(). SetOpenMode leaves its choice in the global FileOpenMode, which the
 * next OpenHostFile reads, so the mode must be set before the open. Transfers take explicit
 * offsets and share no file position.
 */
#include "data/shared_file.h"

#include <cerrno>
#include <ctime>

#include "platform/posix_file.h"

// OpenHostFile looks at the low three bits alone, so 0x41 opens write-only just as 0x01 does.
uint8_t FileOpenMode = 0x02;

uint8_t DosMajorVersion() { return 7; }

void SetOpenMode(OpenMode mode) {
    const bool sharing = DosMajorVersion() >= 3;
    switch (mode) {
        case ReadWriteCompat:
            FileOpenMode = 0x02;
            break;
        case ReadDenyNone:
            FileOpenMode = sharing ? 0x40 : 0x00;
            break;
        case WriteDenyNone:
            FileOpenMode = sharing ? 0x41 : 0x01;
            break;
    }
}

bool OpenHostFile(const ShortString& dosName, HostFile& file) {
    HostPath path;
    if (!ResolveDosName(dosName, path)) return false;
    int access = O_RDONLY;
    switch (FileOpenMode & 0x07) {
        case 0: access = O_RDONLY; break;
        case 1: access = O_WRONLY; break;
        case 2: access = O_RDWR; break;
        default: errno = EINVAL; return false;
    }
    int fd;
    do {
        fd = Syscalls().open(path.text, access | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat status;
    // Checking the open descriptor, not the path, means the file tested is the one kept;
    // directories and devices are refused.
    if (Syscalls().fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        Syscalls().close(fd);
        return false;
    }
    file.fd = fd;
    return true;
}

bool ReadHostFile(const HostFile& file, void* buffer, uint32_t count, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // Short reads are continued: if 100 of 128 bytes arrive, the next call asks for 28 at offset +
    // 100.
    while (done < count) {
        ssize_t got = Syscalls().pread(file.fd, bytes + done, count - done,
                                       static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file, so a range reaching past it fails even though the buffer may be
        // partly filled.
        if (got <= 0) return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}

bool WriteHostFile(const HostFile& file, const void* buffer, uint32_t count, uint64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = Syscalls().pwrite(file.fd, bytes + done, count - done,
                                        static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        // Stopping on zero avoids an endless loop; bytes from earlier passes stay written.
        if (put <= 0) return false;
        done += static_cast<uint32_t>(put);
    }
    return true;
}

bool HostFileSize(const HostFile& file, uint64_t& size) {
    struct stat status;
    if (Syscalls().fstat(file.fd, &status) != 0) return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool SyncHostFile(const HostFile& file) {
    int result;
    do {
        result = Syscalls().fdatasync(file.fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool CloseHostFile(HostFile& file) {
    const int fd = file.fd;
    // Cleared before closing, so a second call returns false instead of closing a reused
    // descriptor number.
    file.fd = -1;
    if (fd < 0) return false;
    // A close that is interrupted has still released the descriptor on Linux.
    return Syscalls().close(fd) == 0 || errno == EINTR;
}

namespace {

// One attempt; classic record locks stand in where open-file-description locks are unknown.
int TryLock(int fd, short type, uint32_t offset, uint32_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    // These locks belong to the open file, whereas the classic ones below belong to the process
    // and vanish when it closes any descriptor for that file.
    if (Syscalls().lock(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINVAL) return -1;
    lock.l_pid = 0;
    return Syscalls().lock(fd, F_SETLK, &lock);
}

}  // namespace

void LockRegion(const HostFile& handle, uint8_t op, uint32_t offset, uint32_t length) {
    if (length == 0) return;  // a length of 0 would mean "to the end of the file and beyond"
    if (op == UnlockOp) {
        TryLock(handle.fd, F_UNLCK, offset, length);
        return;
    }
    if (op != LockOp) return;
    // The board holds its record locks for one write: wait for it about a second at most.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    for (;;) {
        if (TryLock(handle.fd, F_WRLCK, offset, length) == 0) return;
        // Only these two codes mean another holder; any other error ends the wait at once.
        if (errno != EAGAIN && errno != EACCES) return;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Starting at 10.5 s, the deadline is 11.5 s: 11.49 retries, 11.5 gives up.
        if (now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return;
        timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}
