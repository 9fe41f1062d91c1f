// Reading user records from USER.LST and saving one back beside a running board.
#pragma once

#include <cstdint>

#include "data/shared_file.h"
#include "data/user_file.h"
#include "screen/short_string.h"

// The user file as the editor holds it: its DOS name, for the opens of a save, and the open
// for reading (deny nothing) that lasts between saves.
struct UserStore {
    ShortString name;
    HostFile reader;
    // A bulk save of many records flushes once, with SyncUserStore, after the last of them
    // instead of after each; the editor's saves flush every record before its unlock.
    bool deferSync = false;
};

// Opens the file for reading, deny nothing, with the default open mode restored after.
bool OpenUserStore(const ShortString& name, UserStore& store);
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
SaveResult SaveUserRecord(UserStore& store, RecordNumber n, const UserRecord& edited,
                          SlotMask stored);
