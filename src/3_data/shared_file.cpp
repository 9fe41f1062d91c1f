#include "3_data/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "2_host/dos_name.h"
#include "2_host/syscalls.h"

uint8_t FileOpenMode = 0x02;

// There is no DOS underneath; the host gives what DOS 3.3 and later give (sharing modes and
// region locks), so the sharing values are always the ones in force.
uint8_t DosMajorVersion() {
    return 7;
}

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

bool OpenHostFile(const ShortString& dosName, HostFile& file, HostPath& path) {
    if (!ResolveDosName(dosName, path)) return false;
    int access = O_RDONLY;
    switch (FileOpenMode & 0x07) {
        case 0:
            access = O_RDONLY;
            break;
        case 1:
            access = O_WRONLY;
            break;
        case 2:
            access = O_RDWR;
            break;
        default:
            errno = EINVAL;
            return false;
    }
    // The sharing bits ask for nothing a deny-none or compatibility open could show on the
    // host. O_NONBLOCK keeps a FIFO or device from holding the open; it is dropped again
    // once the file is known to be a regular one.
    const int fd = RetryInterrupted(
        [&] { return Syscalls().open(path.text, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) return false;
    struct stat status;
    if (Syscalls().fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        Syscalls().close(fd);
        return false;
    }
    const int flags = Syscalls().getFlags(fd);
    if (flags != -1) Syscalls().setFlags(fd, flags & ~O_NONBLOCK);
    file.fd = fd;
    return true;
}

bool OpenHostFile(const ShortString& dosName, HostFile& file) {
    HostPath path;
    return OpenHostFile(dosName, file, path);
}

LockOutcome LockRecordRegion(const HostFile& handle, uint32_t offset, uint32_t length,
                             long waitMs) {
    // A length of 0 would mean "to the end of the file and beyond".
    if (length == 0 || handle.fd < 0) return LockOutcome::NoLocks;
    return WaitHostLock(handle, offset, length, waitMs);
}

void LockRegion(const HostFile& handle, uint8_t op, uint32_t offset, uint32_t length) {
    if (length == 0 || handle.fd < 0) return;
    if (op == UnlockOp) {
        TryHostLock(handle, /*lock=*/false, offset, length);
        return;
    }
    if (op == LockOp) LockRecordRegion(handle, offset, length, kUsualLockWaitMs);
}

bool FileExists(const ShortString& name) {
    if (name.length == 0) return false;
    HostFile file;
    if (!OpenHostFile(name, file)) return false;
    return CloseHostFile(file);
}
