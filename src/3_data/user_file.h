// USER.LST, the board's user file: 585-byte records without a header, read by number.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"
#include "3_data/dos_sharing.h"
#include "3_data/status_file.h"

constexpr int kUserRecordSize = 585;
constexpr int kCallSpreadSlots = 15;
constexpr int kUserNameOffset = 0;
constexpr int kCallSpreadOffset = 430;  // slot k (1 to 15) at offset 430 + k
constexpr int kUserNumberOffset = 464;

struct UserRecord {
    uint8_t bytes[kUserRecordSize] = {};
};

// Bit k (1 to 15) stands for call-spread slot k.
using SlotMask = uint16_t;
constexpr SlotMask SlotBit(int slot) {
    return static_cast<SlotMask>(1u << slot);
}

// A record's position in the file, counted from 0.
using RecordNumber = uint16_t;

ShortString UserName(const UserRecord& record);
uint8_t CallSpreadSlot(const UserRecord& record, int slot);
void SetCallSpreadSlot(UserRecord& record, int slot, uint8_t value);
// Lays the slots in mask from one record over another; every other byte stays.
void CopySlots(UserRecord& into, const UserRecord& from, SlotMask mask);
int16_t UserNumber(const UserRecord& record);
// "Normal", "Deleted" or "Locked Out".
ShortString RecordStatus(const UserRecord& record, RecordNumber recordNumber);

// The DOS name of USER.LST, chosen from the status record's paths: AlternateDataPath's when
// the check byte asks for it and DataPath's file does not open in probe (the editor tries
// for reading and writing, as the board does; a listing that only reads tries for reading).
ShortString UserFileName(const StatusRecord& status, OpenMode probe = ReadWriteCompat);
// What in the status record may be behind a USER.LST that does not open (the data path that
// the last UserFileName took without its final backslash or without a drive, a STATUS.DAT of
// another size): "" when nothing is. It opens nothing, so the failure noted stays.
const char* UserFileHint(const StatusRecord& status);
