// USER.LST as the editor holds it open: its records read by number, and the opens of a save.
#pragma once

#include <cstdint>
#include <vector>

#include "1_base/short_string.h"
#include "2_host/dos_name.h"
#include "3_data/dos_sharing.h"
#include "3_data/user_file.h"
#include "3_data/user_identity.h"

// The messages that report a failure with USER.LST, word for word as the operator sees them.
constexpr const char* kUserFileAccessFailed = "Unable to access USER.LST!";
constexpr const char* kUserFileReadFailed = "Unable to read USER.LST!";
constexpr const char* kUserFileWriteFailed = "Unable to write USER.LST!";
constexpr const char* kUserFileCloseFailed = "Unable to close USER.LST!";
// nurvak-slots only, which never writes a record without its lock.
constexpr const char* kUserFileLockFailed = "Unable to lock USER.LST!";

// What a save asks of its caller while the board holds the record.
struct SaveHooks {
    // A line for the operator: the board holds a record, or values could not be confirmed.
    // The editor shows it as a notice; a tool without a screen may write it to stderr.
    void (*notice)(const char* text) = nullptr;
    // Asked between short spells of a long wait for the board; true ends the wait at once
    // (a signal came, and the program is to end after saving).
    bool (*stopWaiting)() = nullptr;
};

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

// A record's first byte in the file.
constexpr uint64_t UserRecordOffset(RecordNumber n) {
    return uint64_t{n} * kUserRecordSize;
}

// An open during the session, with the mode given (restored to the default after). A DOS
// board packs USER.LST by deleting the old file and then renaming the new one to its name
// (DOS cannot rename over a file), so for a moment the name is missing: that is waited for,
// up to store.missingNameWaitMs, before the open fails. path is the host file it led to.
bool OpenInSession(const UserStore& store, OpenMode mode, HostFile& file, HostPath& path);
bool OpenInSession(const UserStore& store, OpenMode mode, HostFile& file);

// Opens the file for reading, deny nothing, with the default open mode restored after.
bool OpenUserStore(const ShortString& name, UserStore& store);
// Makes sure the open for reading is the file that the name stands for now (the board
// replaces USER.LST when it packs it): one look at the name, and when another file stands
// there or none, the name is opened again. False when that open fails (nothing is open then).
// standing, when given, is the file as that look found it (not known after a new open).
bool FollowUserStore(UserStore& store, FileStanding* standing = nullptr);
// Opens the name again for reading, so that the reads that follow see the file's current
// bytes: on a FUSE mount that keeps the kernel's page cache, an open made before another
// program wrote behind the mount keeps showing this program's own writes, and a new open
// drops that cache. False when the open fails (nothing is open then).
bool ReopenUserStore(UserStore& store);
// Reads record n whole; false when it cannot, also when it lies partly past the end.
bool ReadUserRecord(const UserStore& store, RecordNumber n, UserRecord& record);
// The highest record number the editor reaches for a file of the given size: the record
// count minus 1, -1 for a file without a whole record, and never above 65535.
int32_t HighestRecordNumber(uint64_t fileSize);
// How the file open for reading stands now (which file, its size); false when it cannot be
// asked.
bool StandingOf(const UserStore& store, FileStanding& now);
// The file's size in bytes; false when the size query fails.
bool UserStoreSize(const UserStore& store, uint64_t& size);
bool CloseUserStore(UserStore& store);
// Makes every save so far durable (through the open for reading, which reaches the same
// file); false when the flush fails.
bool SyncUserStore(const UserStore& store);
// Starts the writing to disk of records first to end - 1 (see StartHostFileWriteback).
void StartUserStoreWriteback(const UserStore& store, RecordNumber first, int32_t end);
