#include "4_data/user_store.h"

#include <algorithm>
#include <cstdio>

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
// The spells of a long wait for the board, between which the caller is asked whether to go
// on waiting.
constexpr long kBoardWaitSpellMs = 250;

void Tell(const UserStore& store, const char* format, unsigned record) {
    if (store.hooks.notice == nullptr) return;
    char text[96];
    std::snprintf(text, sizeof text, format, record);
    store.hooks.notice(text);
}

// Ends a failed save: the lock (if it was granted) goes, then the open for writing.
SaveResult FailSave(HostFile& writer, uint32_t offset, bool locked, SaveFailure failure) {
    if (locked) LockRegion(writer, UnlockOp, offset, kUserRecordSize);
    SaveResult result;
    result.failure = failure;
    result.closeFailed = !CloseHostFile(writer);
    return result;
}

// How a save waits for the record's lock.
enum class LockWait : uint8_t {
    Now,    // one attempt: a check of an unconfirmed save in passing
    Board,  // the usual second, then, with a notice, up to the long bound
};

// The lock of record n, waited for as asked.
LockOutcome LockRecord(const UserStore& store, const HostFile& writer, RecordNumber n,
                       LockWait wait) {
    const auto offset = static_cast<uint32_t>(RecordOffset(n));
    if (wait == LockWait::Now) return LockRecordRegion(writer, offset, kUserRecordSize, 0);
    LockOutcome outcome = LockRecordRegion(writer, offset, kUserRecordSize, kUsualLockWaitMs);
    if (outcome != LockOutcome::Held || store.boardHoldWaitMs <= kUsualLockWaitMs) return outcome;
    Tell(store, "The board holds record %u: waiting for it...", n);
    long left = store.boardHoldWaitMs - kUsualLockWaitMs;
    while (outcome == LockOutcome::Held && left > 0) {
        if (store.hooks.stopWaiting != nullptr && store.hooks.stopWaiting()) break;
        const long spell = std::min(left, kBoardWaitSpellMs);
        outcome = LockRecordRegion(writer, offset, kUserRecordSize, spell);
        left -= spell;
    }
    return outcome;
}

// Opens the file for writing and again for reading (the open for reading that the store
// held is closed first) and takes record n's lock, all on the file that the name stands for
// once the lock is taken. Everything is opened before the lock is taken and nothing is closed
// while it is held: where the system has only per-process record locks, closing any
// descriptor of the file would drop the lock.
bool OpenAndLock(UserStore& store, RecordNumber n, LockWait wait, HostFile& writer,
                 LockOutcome& outcome) {
    const auto offset = static_cast<uint32_t>(RecordOffset(n));
    CloseHostFile(store.reader);  // a read-only descriptor has nothing to flush
    // Every open goes by name, and the board may put a new USER.LST in place of the old one
    // at any moment, the wait for the record's lock included. The save goes into the file
    // that the name stands for once the lock is held, with the record read again from that
    // same file; should the name have moved on meanwhile, the save starts over.
    for (int attempt = 1;; ++attempt) {
        HostPath path;
        if (!OpenWithMode(store.name, WriteDenyNone, writer, path)) return false;
        if (!OpenWithMode(store.name, ReadDenyNone, store.reader)) {
            CloseHostFile(writer);
            return false;
        }
        if (SameHostFile(writer, store.reader)) {
            outcome = LockRecord(store, writer, n, wait);
            if (HostFileStillAt(writer, path)) {
                store.path = path;
                return true;
            }
            if (outcome == LockOutcome::Granted)
                LockRegion(writer, UnlockOp, offset, kUserRecordSize);
        }
        CloseHostFile(store.reader);
        CloseHostFile(writer);
        if (attempt == kSaveAttempts) return false;
    }
}

bool HoldsStoredSlots(const UserRecord& record, const UserRecord& edited, SlotMask stored) {
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if ((stored & SlotBit(slot)) &&
            CallSpreadSlot(record, slot) != CallSpreadSlot(edited, slot))
            return false;
    return true;
}

// With the file open and the lock taken (or refused): the record as the file holds it now,
// with the stored slots laid over it, written and flushed, and the lock and the open for
// writing let go. With onlyIfOverwritten a record that holds every stored value already is
// left as it is.
SaveResult WriteMerged(UserStore& store, HostFile& writer, RecordNumber n, const UserRecord& edited,
                       SlotMask stored, bool locked, bool onlyIfOverwritten) {
    const uint64_t offset = RecordOffset(n);  // at most 65535 * 585, well inside 32 bits
    const auto lockOffset = static_cast<uint32_t>(offset);
    uint64_t size = 0;
    if (!HostFileSize(writer, size))
        return FailSave(writer, lockOffset, locked, SaveFailure::SizeQuery);
    // A record that the board cut off is not written back: that would grow the file again.
    if (size < offset + kUserRecordSize)
        return FailSave(writer, lockOffset, locked, SaveFailure::Write);
    // The board may have changed the record since the visit began: start from what the file
    // holds now and lay over it only the slots the operator stored.
    UserRecord merged;
    if (!ReadUserRecord(store, n, merged))
        return FailSave(writer, lockOffset, locked, SaveFailure::Read);
    const bool write = !onlyIfOverwritten || !HoldsStoredSlots(merged, edited, stored);
    const UserRecord held = merged;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if (stored & SlotBit(slot)) SetCallSpreadSlot(merged, slot, CallSpreadSlot(edited, slot));
    if (write && !WriteHostFile(writer, merged.bytes, kUserRecordSize, offset)) {
        // Part of the record may have gone out before the write failed: the record as the
        // file held it goes back, so that a failed save leaves no stored slot behind.
        WriteHostFile(writer, held.bytes, kUserRecordSize, offset);
        return FailSave(writer, lockOffset, locked, SaveFailure::Write);
    }
    if (write && !store.deferSync && !SyncHostFile(writer))
        return FailSave(writer, lockOffset, locked, SaveFailure::Write);
    if (locked) LockRegion(writer, UnlockOp, lockOffset, kUserRecordSize);
    SaveResult result;
    if (!CloseHostFile(writer)) result.failure = SaveFailure::Close;
    return result;
}

UnconfirmedSave* FindUnconfirmed(UserStore& store, RecordNumber n) {
    for (int i = 0; i < store.unconfirmedCount; ++i)
        if (store.unconfirmed[i].n == n) return &store.unconfirmed[i];
    return nullptr;
}

void DropUnconfirmed(UserStore& store, const UnconfirmedSave* entry) {
    const auto i = static_cast<int>(entry - store.unconfirmed);
    for (int j = i + 1; j < store.unconfirmedCount; ++j)
        store.unconfirmed[j - 1] = store.unconfirmed[j];
    --store.unconfirmedCount;
}

// A later save of a record stands in for what an earlier, unconfirmed one stored in the same
// slots.
void Supersede(UserStore& store, RecordNumber n, SlotMask stored) {
    UnconfirmedSave* entry = FindUnconfirmed(store, n);
    if (entry == nullptr) return;
    entry->stored &= static_cast<SlotMask>(~stored);
    if (entry->stored == 0) DropUnconfirmed(store, entry);
}

void KeepUnconfirmed(UserStore& store, RecordNumber n, const UserRecord& edited, SlotMask stored) {
    UnconfirmedSave* entry = FindUnconfirmed(store, n);
    if (entry == nullptr) {
        if (store.unconfirmedCount == kMaxUnconfirmedSaves) {
            Tell(store, "Record %u was written while the board held it; it cannot be checked!", n);
            return;
        }
        entry = &store.unconfirmed[store.unconfirmedCount++];
        *entry = UnconfirmedSave{};
        entry->n = n;
    }
    entry->stored |= stored;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if (stored & SlotBit(slot)) entry->slots[slot - 1] = CallSpreadSlot(edited, slot);
}

}  // namespace

bool OpenUserStore(const ShortString& name, UserStore& store) {
    store.name = name;
    return OpenWithMode(name, ReadDenyNone, store.reader, store.path);
}

bool FollowUserStore(UserStore& store) {
    if (HostFileStillAt(store.reader, store.path)) return true;
    CloseHostFile(store.reader);
    return OpenWithMode(store.name, ReadDenyNone, store.reader, store.path);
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
    Supersede(store, n, stored);
    HostFile writer;
    LockOutcome outcome = LockOutcome::NoLocks;
    if (!OpenAndLock(store, n, LockWait::Board, writer, outcome)) return AccessFailure();
    const bool locked = outcome == LockOutcome::Granted;
    const SaveResult result = WriteMerged(store, writer, n, edited, stored, locked,
                                          /*onlyIfOverwritten=*/false);
    // Written while the board still holds the record: the board's older copy may yet land
    // on top, so the stored slots are checked again once it lets go.
    if (result.failure == SaveFailure::None && outcome == LockOutcome::Held) {
        KeepUnconfirmed(store, n, edited, stored);
        Tell(store, "Record %u written while the board held it; it is checked again later.", n);
    }
    return result;
}

SaveResult ConfirmSaves(UserStore& store, bool waitForBoard) {
    for (int i = 0; i < store.unconfirmedCount;) {
        const UnconfirmedSave entry = store.unconfirmed[i];
        UserRecord edited;
        for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
            SetCallSpreadSlot(edited, slot, entry.slots[slot - 1]);
        HostFile writer;
        LockOutcome outcome = LockOutcome::NoLocks;
        const LockWait wait = waitForBoard ? LockWait::Board : LockWait::Now;
        if (!OpenAndLock(store, entry.n, wait, writer, outcome)) return AccessFailure();
        if (outcome == LockOutcome::Held) {
            CloseHostFile(writer);
            if (waitForBoard)
                Tell(store, "The board still holds record %u: its stored values are not confirmed!",
                     entry.n);
            ++i;
            continue;
        }
        const SaveResult result = WriteMerged(store, writer, entry.n, edited, entry.stored,
                                              outcome == LockOutcome::Granted,
                                              /*onlyIfOverwritten=*/true);
        if (result.failure != SaveFailure::None) return result;
        DropUnconfirmed(store, &store.unconfirmed[i]);
    }
    return SaveResult{};
}
