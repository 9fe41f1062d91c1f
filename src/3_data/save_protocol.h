// Saving a record beside a running board: the user followed, the save kept and checked again.
#pragma once

#include <vector>

#include "3_data/user_identity.h"
#include "3_data/user_store.h"

enum class SaveFailure : uint8_t {
    None,
    Access,     // an open failed, or USER.LST was replaced under the save at every try
    SizeQuery,  // the size of the file could not be learnt under the lock
    Read,       // the record could not be read again under the lock
    Write,      // the write or flush failed
    Close,      // the open for writing did not close
    Lock,       // the lock call failed, and the save was not to write without the lock
};

// How a failed save is told, the same in both front ends: its message, or for a size query
// (a failure not expected in use) the run-time error it stands for.
struct SaveFailureReport {
    const char* message = nullptr;
    int runtimeError = 0;
};
SaveFailureReport ReportOfSaveFailure(SaveFailure failure);

// How a save (or the check of one) ended.
enum class SaveOutcome : uint8_t {
    Written,        // written in place, under the record's lock (or where no locks exist)
    Moved,          // the user stands at another record now (SaveResult::record): written there
    UserNotFound,   // no record holds the user now (by the rule of user_identity.h): nothing
                    // written
    UserAmbiguous,  // several records hold his name now: nothing written
    RecordGone,     // the record no longer lies wholly in the file (it shrank) and no other
                    // holds the user: nothing written
    Held,           // the board held the lock past the wait, and the save was not to force it
    WrittenHeld,    // written while the board held the lock: kept, unconfirmed, with its base
    Failed,         // SaveResult::failure says which
};

struct SaveResult {
    SaveOutcome outcome = SaveOutcome::Written;
    // The record written, or (not written) the one asked for.
    RecordNumber record = 0;
    SaveFailure failure = SaveFailure::None;
    // After an Access failure the file is no longer open for reading.
    bool readerOpen = true;
    // After a SizeQuery, Read or Write failure: the close of the open for writing failed too.
    bool closeFailed = false;
    // Written (also WrittenHeld) at another record than the one asked for: the user moved.
    bool moved = false;
    // Not written for want of the user: who holds his name now (UserAmbiguous: the records),
    // and whether another live user stands at the record asked for.
    UserPlacing placing;
};

struct SaveOptions {
    // How long to wait for the board's lock of the record, in milliseconds; 0 tries once.
    int waitMs = kBoardHoldWaitMs;
    // When the wait ends without the lock: true writes anyway (WrittenHeld, checked again
    // later against its base); false writes nothing (Held). So too when the lock call
    // itself failed: true writes as where no locks exist; false fails the save (Lock).
    bool forceWhenHeld = true;
    // Flush the record before its unlock; false leaves it to one SyncUserStore at the end.
    bool sync = true;
    // Keep the save among store.saves for a later check. A caller that never writes without
    // the lock and checks nothing later (a bulk save) leaves it out: the list would grow by
    // one save a record.
    bool keep = true;
};

// Saves the slots in stored, with their values in edited, into the record of the visit's
// user, found by the rule of user_identity.h from record n and who (nullptr takes whoever
// stands at n): n when it still holds him, else the one record that holds him now (Moved). Under
// the record's write lock the record is read again as the file holds it now and only the stored
// slots are laid over it; no other byte of the file is written and the file never grows. The open
// for reading is replaced by a new one on the file the name stands for now. The save is kept among
// store.saves (with its base), a later save of the same slot taking the place of an earlier one.
SaveResult SaveRecord(UserStore& store, RecordNumber n, const VisitIdentity* who,
                      const UserRecord& edited, SlotMask stored, const SaveOptions& options);

// A bulk save a stretch of records at a time: one write lock over the stretch's range, which
// the board meets for the microseconds of one read and one write, in place of a lock, a look
// at the name, a read, a write and an unlock for every record.
constexpr int kStretchRecords = 64;

// What the caller of SaveStretch makes of one record, read under the stretch's lock.
enum class StretchChoice : uint8_t {
    Keep,   // nothing to write
    Write,  // the record, as the caller changed it in place, goes back
    Alone,  // not for the stretch (another user stands there): the caller saves it alone
};
struct StretchVisit {
    // now: the file as it stands under the lock, for the rule of who a record holds.
    StretchChoice (*choose)(void* context, RecordNumber n, UserRecord& record,
                            const FileStanding& now) = nullptr;
    void* context = nullptr;
};

enum class StretchOutcome : uint8_t {
    Done,    // every record of the stretch in the file was offered to choose
    Held,    // the board holds a lock in the range (or the lock call failed): nothing read,
             // nothing written
    Failed,  // StretchResult::failure says which; records before the failed write stand
};
struct StretchResult {
    StretchOutcome outcome = StretchOutcome::Done;
    SaveFailure failure = SaveFailure::None;
    bool readerOpen = true;    // as SaveResult's
    bool closeFailed = false;  // as SaveResult's
    // How many records of the stretch lie wholly in the file (those after them were not
    // offered: the caller saves them alone, to tell what became of them), and how many of
    // them went back.
    int inFile = 0;
    int written = 0;
};

// Records first to first + count - 1 (count at most kStretchRecords) under one write lock of
// their range, tried once, without waiting: on the file that the name stands for once the
// lock is held (one look at the name a stretch), read in one go, each offered to choose, the
// ones it changed written back (one write for each run of neighbours), and the lock let go.
// Nothing is written without the lock, but where the system has no locks at all. Like a bulk
// SaveRecord, it goes on in store's open for writing and leaves the flush to SyncUserStore.
StretchResult SaveStretch(UserStore& store, RecordNumber first, int count,
                          const StretchVisit& visit);

// What a check of a kept save found.
struct ConfirmReport {
    enum Kind : uint8_t {
        Confirmed,      // every stored slot holds the operator's value
        Repaired,       // a slot was back at its base (the board's older copy): written again
        NewerStands,    // slot holds a value set after ours (found): it stands
        StillHeld,      // the board still holds the record: not confirmed
        Moved,          // the user stands at record now (was at n); checked there
        UserNotFound,   // no record holds the user's name now: dropped
        UserAmbiguous,  // several records hold his name now (holder): dropped
        RecordGone,     // the record no longer lies in the file: dropped
    } kind = Confirmed;
    RecordNumber n = 0;       // the record as kept
    RecordNumber record = 0;  // where it was checked (n, or the new record of Moved)
    VisitIdentity who;        // whose save it is
    int slot = 0;             // Repaired and NewerStands: the slot (1 to 15)
    uint8_t ours = 0;         // NewerStands: the operator's value ...
    uint8_t found = 0;        // ... and the one the file holds
    bool lockless = false;    // Repaired on a save that was written under its lock: the
                              // board's locks do not reach this program
    // UserNotFound, UserAmbiguous: as SaveResult's.
    UserPlacing placing;
};

// Which kept saves a check looks at.
struct ConfirmScope {
    bool all = false;     // also the confirmed ones (the board's locks may not reach us)
    int onlyRecord = -1;  // just the saves of this record (-1: every record)
};

// Checks kept saves by the rule of their base: for each, takes the record's lock (waiting
// up to options.waitMs; 0 tries once), finds its user (following a move), and per stored
// slot: the operator's value is confirmed; the base is written over again with the
// operator's value; any other value stands. Appends one or more reports per save looked at.
// A save whose record the board still holds stays unconfirmed; one whose user is gone is
// dropped. options.forceWhenHeld is not used: a check never writes without the lock.
SaveResult ConfirmSaves(UserStore& store, const SaveOptions& options, const ConfirmScope& scope,
                        std::vector<ConfirmReport>& reports);

// Whether a check of the unconfirmed saves may find the board let go: true unless another
// process still holds the lock of every unconfirmed record, asked on the open for reading
// that the store holds (one system call a record; nothing opened, nothing taken).
bool UnconfirmedMayBeFree(const UserStore& store);

// Feeds every record of the file as it stands now (from record 1) to the search, through the
// open for reading (call FollowUserStore first to see a replaced file); false when a read or
// size query failed.
bool SearchUserStore(const UserStore& store, UserSearch& search);

// The former calls, for callers not moved over yet: SaveRecord without an identity, with
// store.boardHoldWaitMs, forcing, and flushing unless store.deferSync; and ConfirmSaves of
// the unconfirmed saves, waiting with waitForBoard, its reports told through hooks.notice.
SaveResult SaveUserRecord(UserStore& store, RecordNumber n, const UserRecord& edited,
                          SlotMask stored);
SaveResult ConfirmSaves(UserStore& store, bool waitForBoard);
