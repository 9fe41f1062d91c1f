// Reading user records from USER.LST and saving one back beside a running board.
#pragma once

#include <cstdint>
#include <vector>

#include "1_base/short_string.h"
#include "2_host/dos_name.h"
#include "3_data/dos_sharing.h"
#include "3_data/user_file.h"

// The messages that report a failure with USER.LST, word for word as the operator sees them.
constexpr const char* kUserFileAccessFailed = "Unable to access USER.LST!";
constexpr const char* kUserFileReadFailed = "Unable to read USER.LST!";
constexpr const char* kUserFileWriteFailed = "Unable to write USER.LST!";
constexpr const char* kUserFileCloseFailed = "Unable to close USER.LST!";

// What a save asks of its caller while the board holds the record.
struct SaveHooks {
    // A line for the operator: the board holds a record, or values could not be confirmed.
    // The editor shows it as a notice; a tool without a screen may write it to stderr.
    void (*notice)(const char* text) = nullptr;
    // Asked between short spells of a long wait for the board; true ends the wait at once
    // (a signal came, and the program is to end after saving).
    bool (*stopWaiting)() = nullptr;
};

// Who a visit showed, so that every write can tell whether the record still holds that user
// (the board packs, replaces and swaps USER.LST while the editor runs): the user number and
// the name bytes as the record held them, and its slots as read.
struct VisitIdentity {
    int16_t userNumber = 0;
    uint8_t name[256] = {};                // the length byte, then that many characters
    uint8_t slots[kCallSpreadSlots] = {};  // slot k at [k - 1]
};
VisitIdentity IdentityOf(const UserRecord& record);
// Whether the record holds the visit's user: the same user number and the same name bytes.
bool HoldsUser(const UserRecord& record, const VisitIdentity& who);

// A save of the session, kept so that it can be checked again: where it went, whose record
// it was, the slots stored, the operator's values and what each of those slots held just
// before the write (the base: a board that writes its older copy back puts the base there).
struct KeptSave {
    RecordNumber n = 0;
    VisitIdentity who;
    SlotMask stored = 0;
    uint8_t values[kCallSpreadSlots] = {};  // slot k at [k - 1]
    uint8_t base[kCallSpreadSlots] = {};
    // The stored slots written while the board held the record and not confirmed since:
    // the board may yet write its older copy over them.
    SlotMask unconfirmed = 0;
};

// The user file as the editor holds it: its DOS name, for the opens of a save, and the open
// for reading (deny nothing) that lasts between saves, with the host file its name led to.
struct UserStore {
    ShortString name;
    HostFile reader;
    HostPath path;
    SaveHooks hooks;
    int boardHoldWaitMs = kBoardHoldWaitMs;
    // Every save of the session, each record's user once; as many as the session makes.
    std::vector<KeptSave> saves;
    // How many of them have slots not confirmed (written while the board held the record).
    int unconfirmedCount = 0;
    // A bulk save of many records flushes once, with SyncUserStore, after the last of them
    // instead of after each; the editor's saves flush every record before its unlock.
    bool deferSync = false;
    // How long an open during the session waits for a USER.LST name that is missing (a DOS
    // board packs by deleting the old file and renaming the new one into its place).
    int missingNameWaitMs = 2000;
    // A bulk save of many records keeps one open for writing from record to record while the
    // name stands for its file (one look at the name a record), where each save would open
    // the name twice; CloseUserStore closes it.
    bool holdWriter = false;
    HostFile writer;
};

// Opens the file for reading, deny nothing, with the default open mode restored after.
bool OpenUserStore(const ShortString& name, UserStore& store);
// Makes sure the open for reading is the file that the name stands for now (the board
// replaces USER.LST when it packs it): one look at the name, and when another file stands
// there or none, the name is opened again. False when that open fails (nothing is open then).
bool FollowUserStore(UserStore& store);
// Reads record n whole; false when it cannot, also when it lies partly past the end.
bool ReadUserRecord(const UserStore& store, RecordNumber n, UserRecord& record);
// The highest record number the editor reaches for a file of the given size: the record
// count minus 1, -1 for a file without a whole record, and never above 65535.
int32_t HighestRecordNumber(uint64_t fileSize);
// The file's size in bytes; false when the size query fails.
bool UserStoreSize(const UserStore& store, uint64_t& size);
bool CloseUserStore(UserStore& store);
// Makes every save so far durable (through the open for reading, which reaches the same
// file); false when the flush fails.
bool SyncUserStore(const UserStore& store);

enum class SaveFailure : uint8_t {
    None,
    Access,     // an open failed, or USER.LST was replaced under the save at every try
    SizeQuery,  // the size of the file could not be learnt under the lock
    Read,       // the record could not be read again under the lock
    Write,      // the write or flush failed
    Close,      // the open for writing did not close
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
    UserNotFound,   // the record holds another user and the file has the visit's user nowhere
    UserAmbiguous,  // ... and the visit's user at more than one record: nothing written
    RecordGone,     // the record no longer lies wholly in the file (it shrank): nothing written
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
};

struct SaveOptions {
    // How long to wait for the board's lock of the record, in milliseconds; 0 tries once.
    int waitMs = kBoardHoldWaitMs;
    // When the wait ends without the lock: true writes anyway (WrittenHeld, checked again
    // later against its base); false writes nothing (Held).
    bool forceWhenHeld = true;
    // Flush the record before its unlock; false leaves it to one SyncUserStore at the end.
    bool sync = true;
    // Keep the save among store.saves for a later check. A caller that never writes without
    // the lock and checks nothing later (a bulk save) leaves it out: the list would grow by
    // one save a record.
    bool keep = true;
};

// Saves the slots in stored, with their values in edited, into the record of the visit's
// user: record n when it still holds that user (who; nullptr takes whoever stands at n), else
// the one record that holds the user now (Moved). Under the record's write lock the record
// is read again as the file holds it now and only the stored slots are laid over it; no other
// byte of the file is written and the file never grows. The open for reading is replaced by
// a new one on the file the name stands for now. The save is kept among store.saves (with
// its base), a later save of the same slot taking the place of an earlier one.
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
    StretchChoice (*choose)(void* context, RecordNumber n, UserRecord& record) = nullptr;
    void* context = nullptr;
};

enum class StretchOutcome : uint8_t {
    Done,    // every record of the stretch in the file was offered to choose
    Held,    // the board holds a lock in the range: nothing read, nothing written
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
        UserNotFound,   // the user is nowhere in the file now: dropped
        UserAmbiguous,  // the user is at more than one record now: dropped
        RecordGone,     // the record no longer lies in the file: dropped
    } kind = Confirmed;
    RecordNumber n = 0;       // the record as kept
    RecordNumber record = 0;  // where it was checked (n, or the new record of Moved)
    int slot = 0;             // Repaired and NewerStands: the slot (1 to 15)
    uint8_t ours = 0;         // NewerStands: the operator's value ...
    uint8_t found = 0;        // ... and the one the file holds
    bool lockless = false;    // Repaired on a save that was written under its lock: the
                              // board's locks do not reach this program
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

// Finds the records of the file as it stands now that hold the visit's user (reads through
// the open for reading; call FollowUserStore first to see a replaced file). Gives how many
// there are (2 for two or more) and the first in found; -1 when a read or size query failed.
int FindUser(const UserStore& store, const VisitIdentity& who, RecordNumber& found);

// The former calls, for callers not moved over yet: SaveRecord without an identity, with
// store.boardHoldWaitMs, forcing, and flushing unless store.deferSync; and ConfirmSaves of
// the unconfirmed saves, waiting with waitForBoard, its reports told through hooks.notice.
SaveResult SaveUserRecord(UserStore& store, RecordNumber n, const UserRecord& edited,
                          SlotMask stored);
SaveResult ConfirmSaves(UserStore& store, bool waitForBoard);
