#include "3_data/user_file.h"

#include "1_base/program_end.h"
#include "1_base/text.h"
#include "2_console/runtime_error.h"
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

ShortString UserFileName(const StatusRecord& status) {
    // The stored directory is used as it stands: it names a file inside itself only when it
    // ends in a backslash, which is how the board keeps its paths.
    ShortString directory = DataPath(status);
    if (AlternatePathCheck(status) != 0 && !FileExists(directory + "USER.LST"))
        directory = AlternateDataPath(status);
    return directory + "USER.LST";
}
