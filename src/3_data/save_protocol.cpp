#include "3_data/save_protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "1_base/program_end.h"
#include "2_host/host_failure.h"

namespace {

SaveResult Failure(SaveFailure failure, RecordNumber n) {
    SaveResult result;
    result.outcome = SaveOutcome::Failed;
    result.failure = failure;
    result.record = n;
    return result;
}

SaveResult AccessFailure(RecordNumber n) {
    SaveResult result = Failure(SaveFailure::Access, n);
    result.readerOpen = false;
    return result;
}

SaveResult Ended(SaveOutcome outcome, RecordNumber n) {
    SaveResult result;
    result.outcome = outcome;
    result.record = n;
    return result;
}

// How often a save starts over on a USER.LST that the board replaced under it, or on a user
// who moved again while the save followed.
constexpr int kSaveAttempts = 3;
void Tell(const UserStore& store, const char* format, unsigned record) {
    if (store.hooks.notice == nullptr) return;
    char text[96];
    std::snprintf(text, sizeof text, format, record);
    store.hooks.notice(text);
}

uint64_t RecordsLength(int count) {
    return uint64_t{static_cast<uint32_t>(count)} * kUserRecordSize;
}

// Lets go of the lock of count records from n (if it was granted) and the open for writing.
bool Release(HostFile& writer, RecordNumber n, bool locked, int count = 1) {
    if (locked) LockRegion(writer, UnlockOp, UserRecordOffset(n), RecordsLength(count));
    return CloseHostFile(writer);
}

// Ends a failed save: the lock (if it was granted) goes, then the open for writing.
SaveResult FailSave(HostFile& writer, RecordNumber n, bool locked, SaveFailure failure) {
    SaveResult result = Failure(failure, n);
    result.closeFailed = !Release(writer, n, locked);
    return result;
}

// The record whose lock a save waits for, for the notice and the caller's hooks.
struct RecordWait {
    const UserStore* store;
    RecordNumber n;
};

// The lock of record n, waiting up to waitMs in all: the usual second, as for any write, and
// past it, with a notice, in short spells between which the caller is asked whether to go on.
HostLock LockRecord(const UserStore& store, const HostFile& writer, RecordNumber n, long waitMs,
                    int count) {
    RecordWait wait = {&store, n};
    LongLockWait caller;
    caller.context = &wait;
    caller.begun = [](void* context) {
        const auto* waiting = static_cast<const RecordWait*>(context);
        Tell(*waiting->store, "The board holds record %u: waiting for it...", waiting->n);
    };
    caller.stop = [](void* context) {
        const SaveHooks& hooks = static_cast<const RecordWait*>(context)->store->hooks;
        return hooks.stopWaiting != nullptr && hooks.stopWaiting();
    };
    return WaitHostLockLong(writer, UserRecordOffset(n), RecordsLength(count), waitMs, caller);
}

// Opens the file for writing and again for reading (the open for reading that the store
// held is closed first) and takes the lock of count records from n, all on the file that the
// name stands for once the lock is taken. Everything is opened before the lock is taken and
// nothing is closed while it is held: where the system has only per-process record locks,
// closing any descriptor of the file would drop the lock. With standing, the file as the
// last look at it found it (given only by a bulk save that goes on in an open lent to it;
// else not known).
bool OpenAndLock(UserStore& store, RecordNumber n, long waitMs, HostFile& writer, HostLock& outcome,
                 int count = 1, FileStanding* standing = nullptr) {
    if (standing != nullptr) *standing = FileStanding{};
    // A bulk save goes on in the open for writing of the record before, lent to this one,
    // while the name still stands for its file once the lock is taken.
    if (store.holdWriter && store.writer.fd >= 0) {
        writer = store.writer;
        writer.lent = true;
        outcome = LockRecord(store, writer, n, waitMs, count);
        // The open for reading may have followed a new file meanwhile: both must be the file
        // the name stands for. One look at each open and at the name, for every stretch.
        FileStanding now, read;
        if (HostFilePlaceOf(writer, store.path, now.file, now.size) == HostFilePlace::Same &&
            HostFileIdOf(store.reader, read.file, read.size) && read.file == now.file) {
            now.known = true;
            if (standing != nullptr) *standing = now;
            return true;
        }
        Release(writer, n, outcome == HostLock::Granted, count);
        CloseHostFile(store.writer);
    }
    CloseHostFile(store.reader);  // a read-only descriptor has nothing to flush
    // Every open goes by name, and the board may put a new USER.LST in place of the old one
    // at any moment, the wait for the record's lock included. The save goes into the file
    // that the name stands for once the lock is held, with the record read again from that
    // same file; should the name have moved on meanwhile, the save starts over.
    for (int attempt = 1;; ++attempt) {
        HostPath path;
        if (!OpenInSession(store, WriteDenyNone, writer, path)) return false;
        if (!OpenInSession(store, ReadDenyNone, store.reader)) {
            CloseHostFile(writer);
            return false;
        }
        if (SameHostFile(writer, store.reader)) {
            outcome = LockRecord(store, writer, n, waitMs, count);
            if (HostFileStillAt(writer, path)) {
                store.path = path;
                if (store.holdWriter) {
                    store.writer = writer;
                    writer.lent = true;
                }
                return true;
            }
            Release(writer, n, outcome == HostLock::Granted, count);
        } else {
            CloseHostFile(writer);
        }
        CloseHostFile(store.reader);
        if (attempt == kSaveAttempts) {
            NoteHostFailure("open", store.path.text, 0,
                            "another file stood at the name at every try (the board replaced it)");
            return false;
        }
    }
}

KeptSave* FindKept(UserStore& store, RecordNumber n, const VisitIdentity& who) {
    for (KeptSave& kept : store.saves)
        if (kept.n == n && SameIdentity(kept.who, who)) return &kept;
    return nullptr;
}

void CountUnconfirmed(UserStore& store) {
    store.unconfirmedCount = static_cast<int>(std::count_if(
        store.saves.begin(), store.saves.end(), [](const KeptSave& k) { return k.unconfirmed; }));
}

// Keeps a save that went into record n over what the file held there (before): a later save
// of a slot takes the place of an earlier one. The base of a slot still unconfirmed stays
// what it was when this write, too, was made without the lock: the board's older copy still
// holds that value.
void KeepSave(UserStore& store, RecordNumber n, const UserRecord& before, const UserRecord& edited,
              SlotMask stored, bool held, const FileStanding& now) {
    VisitIdentity who = IdentityOf(before);
    who.seen = now;
    KeptSave* kept = FindKept(store, n, who);
    if (kept == nullptr) {
        store.saves.push_back(KeptSave{});
        kept = &store.saves.back();
        kept->n = n;
    }
    // Its user as the record holds him now, in the file as it stands now: the next check
    // finds him in place unless the board packed or changed the record since.
    kept->who = who;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
        const SlotMask bit = SlotBit(slot);
        if (!(stored & bit)) continue;
        if (!(held && (kept->unconfirmed & bit)))
            kept->base[slot - 1] = CallSpreadSlot(before, slot);
        kept->values[slot - 1] = CallSpreadSlot(edited, slot);
        kept->stored |= bit;
        if (held)
            kept->unconfirmed |= bit;
        else
            kept->unconfirmed &= static_cast<SlotMask>(~bit);
    }
    CountUnconfirmed(store);
}

// Where a visit's user stands now, with record n's lock held (or refused) on the open for
// writing, by the rule of who a record holds: Written means n holds the user (record read
// into current); Moved gives the one record that holds the user now, with the lock let go;
// any other outcome writes nothing.
struct Located {
    SaveOutcome outcome = SaveOutcome::Written;
    RecordNumber moved = 0;
    SaveFailure failure = SaveFailure::None;
    UserPlacing placing;
    FileStanding now;  // the file as it stood when the user was looked for
};

Located LocateUser(UserStore& store, HostFile& writer, RecordNumber n, const VisitIdentity* who,
                   bool locked, UserRecord& current) {
    Located located;
    // The writer and the reader reach the same file here (see OpenAndLock): one question
    // gives its size and which file it is.
    uint64_t size = 0;
    if (!HostFileIdOf(writer, located.now.file, size)) {
        located.failure = SaveFailure::SizeQuery;
        located.outcome = SaveOutcome::Failed;
        return located;
    }
    // A record that the board cut off is not written back: that would grow the file again.
    const bool inFile = size >= UserRecordOffset(n) + kUserRecordSize;
    if (inFile && !ReadUserRecord(store, n, current)) {
        located.failure = SaveFailure::Read;
        located.outcome = SaveOutcome::Failed;
        return located;
    }
    located.now.size = size;
    located.now.known = true;
    if (who == nullptr) {
        located.outcome = inFile ? SaveOutcome::Written : SaveOutcome::RecordGone;
        return located;
    }
    UserSearch search(*who, n, SinceSeen(who->seen, located.now), inFile ? &current : nullptr);
    if (!search.Decided() && !SearchUserStore(store, search)) {
        located.failure = SaveFailure::Read;
        located.outcome = SaveOutcome::Failed;
        return located;
    }
    located.placing = PlacingOf(search.Result(), *who, inFile ? &current : nullptr);
    const UserHolder& holder = located.placing.holder;
    switch (holder.kind) {
        case UserHolder::One:
            if (holder.record == n) return located;
            located.moved = holder.record;
            Release(writer, n, locked);
            located.outcome = SaveOutcome::Moved;
            return located;
        case UserHolder::None:
            located.outcome = inFile ? SaveOutcome::UserNotFound : SaveOutcome::RecordGone;
            return located;
        case UserHolder::Several:
            located.outcome = SaveOutcome::UserAmbiguous;
            return located;
    }
    return located;
}

// Writes merged at n and flushes it as asked; on a failed write the record as the file held
// it goes back, so that a failed save leaves no stored slot behind.
SaveFailure WriteRecord(const HostFile& writer, RecordNumber n, const UserRecord& merged,
                        const UserRecord& held, bool sync) {
    const uint64_t offset = UserRecordOffset(n);
    if (!WriteHostFile(writer, merged.bytes, kUserRecordSize, offset)) {
        WriteHostFile(writer, held.bytes, kUserRecordSize, offset);
        return SaveFailure::Write;
    }
    if (sync && !SyncHostFile(writer)) return SaveFailure::Write;
    return SaveFailure::None;
}

bool InScope(const KeptSave& kept, const ConfirmScope& scope) {
    if (scope.onlyRecord >= 0 && kept.n != scope.onlyRecord) return false;
    return scope.all ? kept.stored != 0 : kept.unconfirmed != 0;
}

ConfirmReport Report(ConfirmReport::Kind kind, const KeptSave& kept, RecordNumber record) {
    ConfirmReport report;
    report.kind = kind;
    report.n = kept.n;
    report.record = record;
    report.who = kept.who;
    return report;
}

// Whether a confirmed save can be let be without its record's lock: read as the file holds
// it now, the record holds its user and no stored slot is back at its base. A newer value
// found on the way stands, and is reported. What the board wrote is read from a new open:
// the old one may show this program's own write from a cache (see ReopenUserStore).
bool StillInPlace(UserStore& store, KeptSave& kept, std::vector<ConfirmReport>& reports) {
    if (!ReopenUserStore(store)) return false;
    UserRecord current;
    FileStanding now;
    if (!StandingOf(store, now) || !ReadUserRecord(store, kept.n, current)) return false;
    const UserSearch search(kept.who, kept.n, SinceSeen(kept.who.seen, now), &current);
    if (!search.Decided() || search.Result().kind != UserHolder::One) return false;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if ((kept.stored & SlotBit(slot)) &&
            CallSpreadSlot(current, slot) != kept.values[slot - 1] &&
            CallSpreadSlot(current, slot) == kept.base[slot - 1])
            return false;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
        const uint8_t found = CallSpreadSlot(current, slot);
        if (!(kept.stored & SlotBit(slot)) || found == kept.values[slot - 1]) continue;
        ConfirmReport report = Report(ConfirmReport::NewerStands, kept, kept.n);
        report.slot = slot;
        report.ours = kept.values[slot - 1];
        report.found = found;
        reports.push_back(report);
        kept.stored &= static_cast<SlotMask>(~SlotBit(slot));
    }
    return true;
}

// Checks one kept save (see ConfirmSaves); false drops it. failure is set on a file failure.
bool ConfirmOne(UserStore& store, KeptSave& kept, const SaveOptions& options, bool all,
                std::vector<ConfirmReport>& reports, SaveResult& failure) {
    // A save written under its lock is looked at again without taking the lock, which is
    // needed only to write it again.
    if (kept.unconfirmed == 0 && StillInPlace(store, kept, reports)) return kept.stored != 0;
    const RecordNumber first = kept.n;
    for (int attempt = 1;; ++attempt) {
        HostFile writer;
        HostLock outcome = HostLock::NoLocks;
        if (!OpenAndLock(store, kept.n, options.waitMs, writer, outcome)) {
            failure = AccessFailure(kept.n);
            return true;
        }
        // A check never writes without the lock, also when the lock call failed.
        if (outcome == HostLock::Held || outcome == HostLock::Failed) {
            CloseHostFile(writer);
            if (kept.unconfirmed) reports.push_back(Report(ConfirmReport::StillHeld, kept, kept.n));
            return true;
        }
        const bool locked = outcome == HostLock::Granted;
        UserRecord current;
        SaveFailure why = SaveFailure::None;
        const Located located = LocateUser(store, writer, kept.n, &kept.who, locked, current);
        if (located.outcome == SaveOutcome::Moved) {
            kept.n = located.moved;
            if (attempt < kSaveAttempts) continue;
            // The user kept moving: he cannot be placed.
            ConfirmReport report = Report(ConfirmReport::UserNotFound, kept, first);
            report.placing.holder = located.placing.holder;
            reports.push_back(report);
            return false;
        }
        if (located.outcome == SaveOutcome::Failed) {
            failure = FailSave(writer, kept.n, locked, located.failure);
            return true;
        }
        if (located.outcome != SaveOutcome::Written) {
            Release(writer, kept.n, locked);
            ConfirmReport report = Report(
                located.outcome == SaveOutcome::RecordGone      ? ConfirmReport::RecordGone
                : located.outcome == SaveOutcome::UserAmbiguous ? ConfirmReport::UserAmbiguous
                                                                : ConfirmReport::UserNotFound,
                kept, kept.n);
            report.placing = located.placing;
            reports.push_back(report);
            return false;
        }
        // Found where the file stands now: the next check looks there first.
        kept.who.seen = located.now;
        if (kept.n != first) reports.push_back(Report(ConfirmReport::Moved, kept, kept.n));
        // What the check finds is told only once it is done: a repair that cannot be written
        // was not made.
        const size_t toldBefore = reports.size();
        const SlotMask looked = all ? kept.stored : kept.unconfirmed;
        const UserRecord held = current;
        bool repaired = false;
        bool told = false;
        for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
            const SlotMask bit = SlotBit(slot);
            if (!(looked & bit)) continue;
            const uint8_t found = CallSpreadSlot(current, slot);
            const uint8_t ours = kept.values[slot - 1];
            if (found == ours) continue;
            ConfirmReport report = Report(ConfirmReport::NewerStands, kept, kept.n);
            report.slot = slot;
            report.ours = ours;
            report.found = found;
            if (found == kept.base[slot - 1]) {
                // The board wrote its older copy back over ours: ours goes in again.
                SetCallSpreadSlot(current, slot, ours);
                report.kind = ConfirmReport::Repaired;
                report.lockless = !(kept.unconfirmed & bit);
                repaired = true;
            } else {
                // Set after ours, by the board or another program: it stands, and is not
                // looked at again.
                kept.stored &= static_cast<SlotMask>(~bit);
            }
            reports.push_back(report);
            told = true;
        }
        if (repaired) {
            why = WriteRecord(writer, kept.n, current, held, options.sync);
            if (why != SaveFailure::None) {
                reports.erase(reports.begin() + static_cast<std::ptrdiff_t>(toldBefore),
                              reports.end());
                failure = FailSave(writer, kept.n, locked, why);
                return true;
            }
        }
        const bool wasUnconfirmed = kept.unconfirmed != 0;
        kept.unconfirmed = 0;
        if (!told && wasUnconfirmed)
            reports.push_back(Report(ConfirmReport::Confirmed, kept, kept.n));
        if (!Release(writer, kept.n, locked)) failure = Failure(SaveFailure::Close, kept.n);
        return kept.stored != 0;
    }
}

}  // namespace

bool UnconfirmedMayBeFree(const UserStore& store) {
    if (store.reader.fd < 0) return true;
    for (const KeptSave& kept : store.saves)
        if (kept.unconfirmed != 0 &&
            TestHostLock(store.reader, UserRecordOffset(kept.n), kUserRecordSize) != HostLock::Held)
            return true;
    return false;
}

bool SearchUserStore(const UserStore& store, UserSearch& search) {
    uint64_t size = 0;
    if (!HostFileSize(store.reader, size)) return false;
    const int32_t highest = HighestRecordNumber(size);
    // Read a stretch of records at a time: a file may hold tens of thousands.
    constexpr int kStretch = 64;
    UserRecord stretch[kStretch];
    for (int32_t first = 1; first <= highest; first += kStretch) {
        const int32_t records = std::min<int32_t>(kStretch, highest - first + 1);
        if (!ReadHostFile(store.reader, stretch, static_cast<uint32_t>(records) * kUserRecordSize,
                          UserRecordOffset(static_cast<RecordNumber>(first))))
            return false;
        for (int32_t i = 0; i < records; ++i)
            search.Look(static_cast<RecordNumber>(first + i), stretch[i]);
    }
    return true;
}

SaveResult SaveRecord(UserStore& store, RecordNumber n, const VisitIdentity* who,
                      const UserRecord& edited, SlotMask stored, const SaveOptions& options) {
    RecordNumber target = n;
    for (int attempt = 1;; ++attempt) {
        HostFile writer;
        HostLock outcome = HostLock::NoLocks;
        if (!OpenAndLock(store, target, options.waitMs, writer, outcome))
            return AccessFailure(target);
        const bool locked = outcome == HostLock::Granted;
        const bool held = outcome == HostLock::Held;
        if (held && !options.forceWhenHeld) {
            CloseHostFile(writer);
            return Ended(SaveOutcome::Held, target);
        }
        // Forced, a failed lock call is written past as the board's own writes are; else the
        // record is not written without its lock.
        if (outcome == HostLock::Failed && !options.forceWhenHeld) {
            CloseHostFile(writer);
            return Failure(SaveFailure::Lock, target);
        }
        // The board may have changed the record since the visit began: start from what the
        // file holds now and lay over it only the slots the operator stored.
        UserRecord current;
        const Located located = LocateUser(store, writer, target, who, locked, current);
        if (located.outcome == SaveOutcome::Moved) {
            target = located.moved;
            if (attempt < kSaveAttempts) continue;
            SaveResult result = Ended(SaveOutcome::UserNotFound, n);  // the user kept moving
            result.placing.holder = located.placing.holder;
            return result;
        }
        if (located.outcome == SaveOutcome::Failed)
            return FailSave(writer, target, locked, located.failure);
        if (located.outcome != SaveOutcome::Written) {
            Release(writer, target, locked);
            SaveResult result = Ended(located.outcome, target);
            result.placing = located.placing;
            return result;
        }
        UserRecord merged = current;
        CopySlots(merged, edited, stored);
        const SaveFailure why = WriteRecord(writer, target, merged, current, options.sync);
        if (why != SaveFailure::None) return FailSave(writer, target, locked, why);
        // Written while the board still holds the record: the board's older copy may yet
        // land on top, so the stored slots are checked again once it lets go.
        if (options.keep) KeepSave(store, target, current, edited, stored, held, located.now);
        SaveResult result = Ended(held          ? SaveOutcome::WrittenHeld
                                  : target != n ? SaveOutcome::Moved
                                                : SaveOutcome::Written,
                                  target);
        result.moved = target != n;
        if (!Release(writer, target, locked)) {
            result.outcome = SaveOutcome::Failed;
            result.failure = SaveFailure::Close;
        }
        return result;
    }
}

StretchResult SaveStretch(UserStore& store, RecordNumber first, int count,
                          const StretchVisit& visit) {
    StretchResult result;
    const auto fail = [&](SaveFailure failure) {
        result.outcome = StretchOutcome::Failed;
        result.failure = failure;
        return result;
    };
    HostFile writer;
    HostLock outcome = HostLock::NoLocks;
    FileStanding now;
    if (!OpenAndLock(store, first, 0, writer, outcome, count, &now)) {
        result.readerOpen = false;
        return fail(SaveFailure::Access);
    }
    const bool locked = outcome == HostLock::Granted;
    // A lock call that failed is left to the saves of one record, which tell why.
    if (outcome == HostLock::Held || outcome == HostLock::Failed) {
        CloseHostFile(writer);
        result.outcome = StretchOutcome::Held;
        return result;
    }
    const auto failAndRelease = [&](SaveFailure failure) {
        result.closeFailed = !Release(writer, first, locked, count);
        return fail(failure);
    };
    // The writer and the reader reach the same file here (see OpenAndLock).
    if (!now.known) {
        if (!HostFileIdOf(writer, now.file, now.size))
            return failAndRelease(SaveFailure::SizeQuery);
        now.known = true;
    }
    const uint64_t size = now.size;
    // Records the board cut off are left to the caller: writing them would grow the file.
    const uint64_t whole = size / kUserRecordSize;
    result.inFile = static_cast<int>(std::clamp<int64_t>(
        static_cast<int64_t>(std::min<uint64_t>(whole, 65536)) - first, 0, count));
    UserRecord read[kStretchRecords], records[kStretchRecords];
    const auto bytes = [](int many) { return static_cast<uint32_t>(many) * kUserRecordSize; };
    if (result.inFile > 0 &&
        !ReadHostFile(store.reader, read, bytes(result.inFile), UserRecordOffset(first)))
        return failAndRelease(SaveFailure::Read);
    bool write[kStretchRecords] = {};
    for (int i = 0; i < result.inFile; ++i) {
        records[i] = read[i];
        const auto n = static_cast<RecordNumber>(first + i);
        write[i] = visit.choose(visit.context, n, records[i], now) == StretchChoice::Write;
    }
    // One write for each run of neighbouring records to write; a write that fails puts the
    // run back as the file held it, so that no stored slot of it is left behind.
    for (int i = 0; i < result.inFile;) {
        if (!write[i]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < result.inFile && write[end]) ++end;
        const uint64_t offset = UserRecordOffset(static_cast<RecordNumber>(first + i));
        if (!WriteHostFile(writer, records + i, bytes(end - i), offset)) {
            WriteHostFile(writer, read + i, bytes(end - i), offset);
            return failAndRelease(SaveFailure::Write);
        }
        result.written += end - i;
        i = end;
    }
    if (!Release(writer, first, locked, count)) return fail(SaveFailure::Close);
    return result;
}

SaveResult ConfirmSaves(UserStore& store, const SaveOptions& options, const ConfirmScope& scope,
                        std::vector<ConfirmReport>& reports) {
    SaveResult result;
    SaveOptions waiting = options;
    for (size_t i = 0; i < store.saves.size();) {
        if (!InScope(store.saves[i], scope)) {
            ++i;
            continue;
        }
        const size_t told = reports.size();
        const bool keep = ConfirmOne(store, store.saves[i], waiting, scope.all, reports, result);
        // Once the board held one record past the wait, the others are tried without it:
        // the wait is one bound for them all.
        for (size_t r = told; r < reports.size(); ++r)
            if (reports[r].kind == ConfirmReport::StillHeld) waiting.waitMs = 0;
        if (keep)
            ++i;
        else
            store.saves.erase(store.saves.begin() + static_cast<std::ptrdiff_t>(i));
        CountUnconfirmed(store);
        if (result.failure != SaveFailure::None) return result;
    }
    return result;
}

SaveResult SaveUserRecord(UserStore& store, RecordNumber n, const UserRecord& edited,
                          SlotMask stored) {
    SaveOptions options;
    options.waitMs = store.boardHoldWaitMs;
    options.sync = !store.deferSync;
    const SaveResult result = SaveRecord(store, n, nullptr, edited, stored, options);
    if (result.outcome == SaveOutcome::WrittenHeld)
        Tell(store, "Record %u written while the board held it; it is checked again later.", n);
    if (result.outcome == SaveOutcome::RecordGone) return Failure(SaveFailure::Write, n);
    return result;
}

SaveResult ConfirmSaves(UserStore& store, bool waitForBoard) {
    SaveOptions options;
    options.waitMs = waitForBoard ? store.boardHoldWaitMs : 0;
    options.sync = !store.deferSync;
    std::vector<ConfirmReport> reports;
    const SaveResult result = ConfirmSaves(store, options, ConfirmScope{}, reports);
    for (const ConfirmReport& report : reports)
        if (report.kind == ConfirmReport::StillHeld && waitForBoard)
            Tell(store, "The board still holds record %u: its stored values are not confirmed!",
                 report.n);
    return result;
}

SaveFailureReport ReportOfSaveFailure(SaveFailure failure) {
    switch (failure) {
        case SaveFailure::None:
            break;
        case SaveFailure::Access:
            return {kUserFileAccessFailed, 0};
        case SaveFailure::SizeQuery:
            return {nullptr, kRuntimeDiskRead};
        case SaveFailure::Read:
            return {kUserFileReadFailed, 0};
        case SaveFailure::Write:
            return {kUserFileWriteFailed, 0};
        case SaveFailure::Close:
            return {kUserFileCloseFailed, 0};
        case SaveFailure::Lock:
            return {kUserFileLockFailed, 0};
    }
    return {};
}
