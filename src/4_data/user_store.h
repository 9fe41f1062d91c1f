// Reading user records from USER.LST and saving one back beside a running board.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"
#include "3_platform/dos_name.h"
#include "4_data/shared_file.h"
#include "4_data/user_file.h"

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

// How long a save waits in all for a board that holds the record's lock, before it writes
// anyway; the board's own holds last milliseconds, but a board at work on a user may keep
// the record for seconds.
constexpr int kBoardHoldWaitMs = 5000;

// A record written while the board still held its lock: the board may yet write its older
// copy over it, so its stored slots are checked again once the board lets go.
struct UnconfirmedSave {
    RecordNumber n = 0;
    SlotMask stored = 0;
    uint8_t slots[kCallSpreadSlots] = {};  // the stored values, slot k at [k - 1]
};
constexpr int kMaxUnconfirmedSaves = 32;

// The user file as the editor holds it: its DOS name, for the opens of a save, and the open
// for reading (deny nothing) that lasts between saves, with the host file its name led to.
struct UserStore {
    ShortString name;
    HostFile reader;
    HostPath path;
    SaveHooks hooks;
    int boardHoldWaitMs = kBoardHoldWaitMs;
    UnconfirmedSave unconfirmed[kMaxUnconfirmedSaves];
    int unconfirmedCount = 0;
    // A bulk save of many records flushes once, with SyncUserStore, after the last of them
    // instead of after each; the editor's saves flush every record before its unlock.
    bool deferSync = false;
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
    Write,      // the record no longer lies wholly in the file, or the write or flush failed
    Close,      // the open for writing did not close
};

struct SaveResult {
    SaveFailure failure = SaveFailure::None;
    // After an Access failure the file is no longer open for reading.
    bool readerOpen = true;
    // After a SizeQuery, Read or Write failure: the close of the open for writing failed too.
    bool closeFailed = false;
};

// Writes record n back: the record as the file holds it now, under a write lock of its 585
// bytes, with the slots in stored set to their values in edited. No other byte of the file
// is written and the file never grows. The open for reading is replaced by a new one.
// A board that holds the lock past the usual second is waited for up to
// store.boardHoldWaitMs in all, with a notice; then the record is written anyway and kept
// among the unconfirmed saves.
SaveResult SaveUserRecord(UserStore& store, RecordNumber n, const UserRecord& edited,
                          SlotMask stored);

// Checks the unconfirmed saves: for each record whose lock can be had (at once, or with
// waitForBoard up to store.boardHoldWaitMs), reads it under the lock and, where the board
// wrote over a stored slot, merges the stored values in again. A record the board still
// holds stays unconfirmed; with waitForBoard the operator is told of it. Call it from time to
// time and, with waitForBoard, before the program ends.
SaveResult ConfirmSaves(UserStore& store, bool waitForBoard);
