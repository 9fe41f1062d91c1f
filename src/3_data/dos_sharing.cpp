#include "3_data/dos_sharing.h"

#include <cerrno>

#include "2_host/dos_name.h"
#include "2_host/host_failure.h"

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

namespace {

bool OpenByName(const ShortString& dosName, HostFile& file, HostPath& path) {
    if (!ResolveDosName(dosName, path)) return false;
    HostAccess access = HostAccess::Read;
    switch (FileOpenMode & 0x07) {
        case 0:
            access = HostAccess::Read;
            break;
        case 1:
            access = HostAccess::Write;
            break;
        case 2:
            access = HostAccess::ReadWrite;
            break;
        default:
            errno = EINVAL;
            return false;
    }
    // The sharing bits ask for nothing a deny-none or compatibility open could show on the
    // host.
    return OpenHostPath(path, access, file);
}

}  // namespace

bool OpenHostFile(const ShortString& dosName, HostFile& file, HostPath& path) {
    if (OpenByName(dosName, file, path)) return true;
    NoteFailedDosName(dosName.chars, dosName.length);
    return false;
}

bool OpenHostFile(const ShortString& dosName, HostFile& file) {
    HostPath path;
    return OpenHostFile(dosName, file, path);
}

void LockRegion(const HostFile& handle, uint8_t op, uint64_t offset, uint64_t length) {
    if (op == UnlockOp) {
        TryHostLock(handle, /*lock=*/false, offset, length);
        return;
    }
    if (op == LockOp) WaitHostLock(handle, offset, length, kUsualLockWaitMs);
}

bool FileExists(const ShortString& name) {
    if (name.length == 0) return false;
    HostFile file;
    if (!OpenHostFile(name, file)) return false;
    return CloseHostFile(file);
}
