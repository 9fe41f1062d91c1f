#include "data/user_store.h"

#include <algorithm>

#include "platform/posix_file.h"

namespace {

constexpr uint64_t RecordOffset(RecordNumber n) {
    return uint64_t{n} * kUserRecordSize;
}

bool OpenWithMode(const ShortString& name, OpenMode mode, HostFile& file, HostPath& path) {
    SetOpenMode(mode);
    const bool opened = OpenHostFile(name, file, path);
    SetOpenMode(ReadWriteCompat);
    return opened;
}

bool OpenWithMode(const ShortString& name, OpenMode mode, HostFile& file) {
    HostPath path;
    return OpenWithMode(name, mode, file, path);
}

SaveResult AccessFailure() {
    SaveResult result;
    result.failure = SaveFailure::Access;
    result.readerOpen = false;
    return result;
}

// How often a save starts over on a USER.LST that the board replaced under it.
constexpr int kSaveAttempts = 3;

// Ends a failed save: the lock goes, then the open for writing.
SaveResult FailSave(HostFile& writer, uint32_t offset, SaveFailure failure) {
    LockRegion(writer, UnlockOp, offset, kUserRecordSize);
    SaveResult result;
    result.failure = failure;
    result.closeFailed = !CloseHostFile(writer);
    return result;
}

}  // namespace

bool OpenUserStore(const ShortString& name, UserStore& store) {
    store.name = name;
    return OpenWithMode(name, ReadDenyNone, store.reader);
}

bool ReadUserRecord(const UserStore& store, RecordNumber n, UserRecord& record) {
    return ReadHostFile(store.reader, record.bytes, kUserRecordSize, RecordOffset(n));
}

int32_t HighestRecordNumber(uint64_t fileSize) {
    const uint64_t count = fileSize / kUserRecordSize;
    if (count == 0) return -1;
    // Record numbers are 16 bits wide: in a file of more than 65536 records those past
    // 65535 cannot be addressed, so the editor stops there rather than letting a number wrap
    // round to record 0 or below record 1.
    return static_cast<int32_t>(std::min<uint64_t>(count - 1, 65535));
}

bool UserStoreSize(const UserStore& store, uint64_t& size) {
    return HostFileSize(store.reader, size);
}

bool CloseUserStore(UserStore& store) {
    return CloseHostFile(store.reader);
}

bool SyncUserStore(const UserStore& store) {
    return SyncHostFile(store.reader);
}

SaveResult SaveUserRecord(UserStore& store, RecordNumber n, const UserRecord& edited,
                          SlotMask stored) {
    // Everything is opened before the lock is taken and nothing is closed while it is held:
    // where the system has only per-process record locks, closing any descriptor of the file
    // would drop the lock.
    CloseHostFile(store.reader);              // a read-only descriptor has nothing to flush
    const uint64_t offset = RecordOffset(n);  // at most 65535 * 585, well inside 32 bits
    const auto lockOffset = static_cast<uint32_t>(offset);
    // Every open goes by name, and the board may put a new USER.LST in place of the old one
    // at any moment, the wait for the record's lock included. The save goes into the file
    // that the name stands for once the lock is held, with the record read again from that
    // same file; should the name have moved on meanwhile, the save starts over.
    HostFile writer;
    for (int attempt = 1;; ++attempt) {
        HostPath path;
        if (!OpenWithMode(store.name, WriteDenyNone, writer, path)) return AccessFailure();
        if (!OpenWithMode(store.name, ReadDenyNone, store.reader)) {
            CloseHostFile(writer);
            return AccessFailure();
        }
        if (SameHostFile(writer, store.reader)) {
            LockRegion(writer, LockOp, lockOffset, kUserRecordSize);
            if (HostFileStillAt(writer, path)) break;
            LockRegion(writer, UnlockOp, lockOffset, kUserRecordSize);
        }
        CloseHostFile(store.reader);
        CloseHostFile(writer);
        if (attempt == kSaveAttempts) return AccessFailure();
    }

    uint64_t size = 0;
    if (!HostFileSize(writer, size)) return FailSave(writer, lockOffset, SaveFailure::SizeQuery);
    // A record that the board cut off is not written back: that would grow the file again.
    if (size < offset + kUserRecordSize) return FailSave(writer, lockOffset, SaveFailure::Write);
    // The board may have changed the record since the visit began: start from what the file
    // holds now and lay over it only the slots the operator stored.
    UserRecord merged;
    if (!ReadUserRecord(store, n, merged)) return FailSave(writer, lockOffset, SaveFailure::Read);
    const UserRecord held = merged;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if (stored & SlotBit(slot)) SetCallSpreadSlot(merged, slot, CallSpreadSlot(edited, slot));
    if (!WriteHostFile(writer, merged.bytes, kUserRecordSize, offset)) {
        // Part of the record may have gone out before the write failed: the record as the
        // file held it goes back, so that a failed save leaves no stored slot behind.
        WriteHostFile(writer, held.bytes, kUserRecordSize, offset);
        return FailSave(writer, lockOffset, SaveFailure::Write);
    }
    if (!store.deferSync && !SyncHostFile(writer)) return FailSave(writer, lockOffset, SaveFailure::Write);
    LockRegion(writer, UnlockOp, lockOffset, kUserRecordSize);
    SaveResult result;
    if (!CloseHostFile(writer)) result.failure = SaveFailure::Close;
    return result;
}
