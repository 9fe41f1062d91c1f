#include "3_data/user_file.h"

#include <cstdio>
#include <cstring>

#include "1_base/program_end.h"
#include "1_base/text.h"
#include "2_console/runtime_error.h"
#include "2_host/dos_name.h"
#include "2_host/host_failure.h"
#include "3_data/dos_sharing.h"

namespace {

// Slots are numbered 1 to 15; any other number is a fault of the caller, not of the file.
void CheckSlot(int slot) {
    if (slot < 1 || slot > kCallSpreadSlots) RuntimeError(kRuntimeRangeCheck);
}

}  // namespace

ShortString UserName(const UserRecord& record) {
    return MakeText(record.bytes + kUserNameOffset + 1, record.bytes[kUserNameOffset]);
}

uint8_t CallSpreadSlot(const UserRecord& record, int slot) {
    CheckSlot(slot);
    return record.bytes[kCallSpreadOffset + slot];
}

void SetCallSpreadSlot(UserRecord& record, int slot, uint8_t value) {
    CheckSlot(slot);
    record.bytes[kCallSpreadOffset + slot] = value;
}

void CopySlots(UserRecord& into, const UserRecord& from, SlotMask mask) {
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if (mask & SlotBit(slot)) SetCallSpreadSlot(into, slot, CallSpreadSlot(from, slot));
}

int16_t UserNumber(const UserRecord& record) {
    const uint16_t pattern = static_cast<uint16_t>(record.bytes[kUserNumberOffset] |
                                                   record.bytes[kUserNumberOffset + 1] << 8);
    return static_cast<int16_t>(pattern);
}

ShortString RecordStatus(const UserRecord& record, RecordNumber recordNumber) {
    // Compared as numbers, so a negative user number never matches a high record number
    // that happens to share its bit pattern.
    const int32_t userNumber = UserNumber(record);
    if (userNumber == static_cast<int32_t>(recordNumber)) return MakeText("Normal");
    if (userNumber == 0) return MakeText("Deleted");
    return MakeText("Locked Out");
}

namespace {

// Whether the last UserFileName took AlternateDataPath, and why DataPath's file would not
// open, for the hint of a failure after it.
bool theAlternateUsed = false;
char theDataPathRefusal[1024] = {};

// Which of the two data paths names USER.LST's directory.
bool UsesAlternate(const StatusRecord& status, OpenMode probe) {
    if (AlternatePathCheck(status) == 0) return false;
    ForgetHostFailure();
    SetOpenMode(probe);
    const bool found = FileExists(OnStatusDrive(DataPath(status)) + "USER.LST");
    SetOpenMode(ReadWriteCompat);
    // A DataPath without the file is the board's way of choosing, not a failure.
    DescribeHostFailure(theDataPathRefusal, sizeof theDataPathRefusal);
    ForgetHostFailure();
    return !found;
}

}  // namespace

ShortString UserFileName(const StatusRecord& status, OpenMode probe) {
    // The stored directory is used as it stands: it names a file inside itself only when it
    // ends in a backslash, which is how the board keeps its paths.
    theAlternateUsed = UsesAlternate(status, probe);
    const ShortString directory = theAlternateUsed ? AlternateDataPath(status) : DataPath(status);
    return OnStatusDrive(directory) + "USER.LST";
}

const char* UserFileHint(const StatusRecord& status) {
    static char hint[1200];
    hint[0] = '\0';
    const bool alternate = theAlternateUsed;
    const char* field = alternate ? "AlternateDataPath" : "DataPath";
    const ShortString path = alternate ? AlternateDataPath(status) : DataPath(status);
    size_t used = 0;
    // Each reason after the one before, "; " between them.
    const auto add = [&](const char* format, auto... values) {
        if (used > 0 && used + 2 < sizeof hint) used += 2, std::strcat(hint, "; ");
        if (used < sizeof hint)
            used += static_cast<size_t>(
                std::snprintf(hint + used, sizeof hint - used, format, values...));
    };
    const int length = path.length;
    const auto* chars = reinterpret_cast<const char*>(path.chars);
    if (length == 0) {
        add("%s in STATUS.DAT is empty", field);
    } else {
        if (chars[length - 1] != '\\')
            add("%s \"%.*s\" in STATUS.DAT does not end in a backslash, so the name looked for "
                "is \"%.*sUSER.LST\"",
                field, length, chars, length, chars);
        if (chars[0] == '\\' || chars[0] == '/')
            add("%s \"%.*s\" names no drive: it is taken on drive %c:, the drive of STATUS.DAT's "
                "directory",
                field, length, chars, StatusDrive());
    }
    const ShortString placed = OnStatusDrive(path);
    if (placed.length >= 2 && placed.chars[1] == ':' && !DriveHasVariable(placed.chars[0]))
        add("NURVAK_DRIVE_%c is not set: drive %c: is looked for from STATUS.DAT's directory up",
            placed.chars[0] & ~0x20, placed.chars[0] & ~0x20);
    if (alternate && theDataPathRefusal[0] != '\0')
        add("AlternatePathCheck is on and DataPath's file did not open (%s), so AlternateDataPath "
            "was taken",
            theDataPathRefusal);
    const uint64_t size = StatusFileSize();
    if (size != 0 && size != kStatusRecordSize)
        add("STATUS.DAT is %llu bytes, not the %d of the layout this program reads: one of "
            "another layout holds its paths elsewhere",
            static_cast<unsigned long long>(size), kStatusRecordSize);
    return hint;
}
