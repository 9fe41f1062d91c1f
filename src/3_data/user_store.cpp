#include "3_data/user_store.h"

#include <algorithm>

namespace {

bool OpenWithMode(const ShortString& name, OpenMode mode, HostFile& file, HostPath& path) {
    SetOpenMode(mode);
    const bool opened = OpenHostFile(name, file, path);
    SetOpenMode(ReadWriteCompat);
    return opened;
}

// How often an open looks again for a USER.LST name that is missing for the moment.
constexpr long kMissingNameNapMs = 5;

}  // namespace

bool OpenInSession(const UserStore& store, OpenMode mode, HostFile& file, HostPath& path) {
    const int64_t deadline = HostClockMs() + store.missingNameWaitMs;
    for (;;) {
        if (OpenWithMode(store.name, mode, file, path)) return true;
        if (!HostNameMissing(store.path) || HostClockMs() >= deadline) return false;
        if (store.hooks.stopWaiting != nullptr && store.hooks.stopWaiting()) return false;
        HostNap(kMissingNameNapMs);
    }
}

bool OpenInSession(const UserStore& store, OpenMode mode, HostFile& file) {
    HostPath path;
    return OpenInSession(store, mode, file, path);
}

bool OpenUserStore(const ShortString& name, UserStore& store) {
    store.name = name;
    return OpenWithMode(name, ReadDenyNone, store.reader, store.path);
}

bool FollowUserStore(UserStore& store, FileStanding* standing) {
    if (standing != nullptr) *standing = FileStanding{};
    FileStanding now;
    const HostFilePlace place = HostFilePlaceOf(store.reader, store.path, now.file, now.size);
    // An open that cannot be asked about is kept: the size query or read that follows says
    // what went wrong.
    if (place == HostFilePlace::Unasked && store.reader.fd >= 0) return true;
    if (place == HostFilePlace::Same) {
        now.known = true;
        if (standing != nullptr) *standing = now;
        return true;
    }
    CloseHostFile(store.reader);
    return OpenInSession(store, ReadDenyNone, store.reader, store.path);
}

bool ReopenUserStore(UserStore& store) {
    HostFile fresh;
    HostPath path;
    if (!OpenInSession(store, ReadDenyNone, fresh, path)) {
        CloseHostFile(store.reader);
        return false;
    }
    CloseHostFile(store.reader);
    store.reader = fresh;
    store.path = path;
    return true;
}

bool ReadUserRecord(const UserStore& store, RecordNumber n, UserRecord& record) {
    return ReadHostFile(store.reader, record.bytes, kUserRecordSize, UserRecordOffset(n));
}

int32_t HighestRecordNumber(uint64_t fileSize) {
    const uint64_t count = fileSize / kUserRecordSize;
    if (count == 0) return -1;
    // Record numbers are 16 bits wide: in a file of more than 65536 records those past
    // 65535 cannot be addressed, so the editor stops there rather than letting a number wrap
    // round to record 0 or below record 1.
    return static_cast<int32_t>(std::min<uint64_t>(count - 1, 65535));
}

bool StandingOf(const UserStore& store, FileStanding& now) {
    now = FileStanding{};
    if (!HostFileIdOf(store.reader, now.file, now.size)) return false;
    now.known = true;
    return true;
}

bool UserStoreSize(const UserStore& store, uint64_t& size) {
    return HostFileSize(store.reader, size);
}

bool CloseUserStore(UserStore& store) {
    // A save whose open failed has left nothing open: nothing is there to fail to close.
    const bool writerClosed = store.writer.fd < 0 || CloseHostFile(store.writer);
    return (store.reader.fd < 0 || CloseHostFile(store.reader)) && writerClosed;
}

bool SyncUserStore(const UserStore& store) {
    return SyncHostFile(store.reader);
}

void StartUserStoreWriteback(const UserStore& store, RecordNumber first, int32_t end) {
    if (end > first)
        StartHostFileWriteback(store.reader, UserRecordOffset(first),
                               uint64_t{static_cast<uint32_t>(end - first)} * kUserRecordSize);
}
