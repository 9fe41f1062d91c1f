#include "3_data/user_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "1_base/program_end.h"
#include "2_console/console.h"
#include "2_host/dos_name.h"
#include "2_host/syscalls.h"
#include "3_data/dos_sharing.h"
#include "fixture/board_fixture.h"
#include "support/host_files.h"
#include "support/syscalls_guard.h"

TEST(UserFile, FieldsAtTheirOffsets) {
    UserRecord record = MakeUserRecord("", 0, {}, 9);
    record.bytes[0] = 11;  // the name: length byte, then its characters
    std::memcpy(record.bytes + 1, "SAMPLE USER", 11);
    record.bytes[464] = 0x34;  // little-endian
    record.bytes[465] = 0x12;
    record.bytes[431] = 17;
    record.bytes[445] = 250;
    EXPECT_EQ(Text(UserName(record)), "SAMPLE USER");
    EXPECT_EQ(UserNumber(record), 0x1234);
    EXPECT_EQ(CallSpreadSlot(record, 1), 17);
    EXPECT_EQ(CallSpreadSlot(record, 15), 250);
    record.bytes[465] = 0xFF;
    record.bytes[464] = 0xF9;
    EXPECT_EQ(UserNumber(record), -7);

    // Setting a slot touches its one byte and nothing else.
    UserRecord changed = record;
    SetCallSpreadSlot(changed, 8, 99);
    EXPECT_EQ(changed.bytes[438], 99);
    changed.bytes[438] = record.bytes[438];
    EXPECT_EQ(std::string(changed.bytes, changed.bytes + kUserRecordSize),
              std::string(record.bytes, record.bytes + kUserRecordSize));

    // A name takes its length byte at its word: 255 characters, whatever follows.
    UserRecord full = MakeUserRecord(std::string(255, 'x'), 1);
    EXPECT_EQ(UserName(full).length, 255);
}

TEST(UserFile, SlotNumbersOutsideOneToFifteenAreARangeError) {
    ResetConsole();
    UserRecord record;
    for (int slot : {0, 16}) {
        try {
            SetCallSpreadSlot(record, slot, 1);
            ADD_FAILURE() << "slot " << slot << " was accepted";
        } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.exitCode, kRuntimeRangeCheck);
        }
        EXPECT_THROW(CallSpreadSlot(record, slot), ProgramEnd);
    }
}

TEST(UserFile, RecordStatus) {
    const struct {
        int16_t userNumber;
        RecordNumber recordNumber;
        const char* status;
    } cases[] = {
        {7, 7, "Normal"},      {0, 7, "Deleted"},         {9, 7, "Locked Out"},
        {-7, 7, "Locked Out"}, {-7, 65529, "Locked Out"},  // same bit pattern as 65529
        {0, 0, "Normal"},      {32767, 32767, "Normal"},  {-1, 65535, "Locked Out"},
    };
    for (const auto& c : cases) {
        const UserRecord record = MakeUserRecord("X", c.userNumber);
        EXPECT_EQ(Text(RecordStatus(record, c.recordNumber)), c.status)
            << c.userNumber << " in record " << c.recordNumber;
    }
}

namespace {

int RefusingOpen(const char*, int) {
    errno = EACCES;
    return -1;
}

}  // namespace

TEST(UserFile, UserFileNameChoosesTheDirectory) {
    SyscallsGuard guard;
    const TempDir tree;
    const std::string& board = tree.path;
    ASSERT_TRUE(MakeDirectories(board + "/DATA"));
    ASSERT_TRUE(MakeDirectories(board + "/EMPTY"));
    ASSERT_TRUE(WriteFileBytes(board + "/DATA/USER.LST", UserFileBytes({MakeUserRecord("", 0)})));
    const std::string data = board + "/DATA/";
    const std::string empty = board + "/EMPTY/";

    const struct {
        std::string dataPath;
        uint8_t check;
        bool refuseOpens;  // the file is there but cannot be opened for reading and writing
        std::string expected;
    } cases[] = {
        {"C:\\BBS\\", 0, false, "C:\\BBS\\USER.LST"},
        {"C:\\BBS", 0, false, "C:\\BBSUSER.LST"},  // no separator is put in
        {"", 0, false, "USER.LST"},
        {empty, 0, false, empty + "USER.LST"},  // absent, but the alternate is not tried
        {data, 1, false, data + "USER.LST"},
        {data, 255, false, data + "USER.LST"},
        {empty, 1, false, "D:\\ALT\\USER.LST"},  // the alternate is taken without a test
        {empty, 2, false, "D:\\ALT\\USER.LST"},  // any value but 0 asks for the test
        {empty, 128, false, "D:\\ALT\\USER.LST"},
        {empty, 255, false, "D:\\ALT\\USER.LST"},
        {board + "/DATA", 1, false, "D:\\ALT\\USER.LST"},  // DATAUSER.LST does not exist
        {data, 1, true, "D:\\ALT\\USER.LST"},
        {"", 1, false, "D:\\ALT\\USER.LST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataPath + " check " + std::to_string(c.check));
        if (c.refuseOpens) Syscalls().open = RefusingOpen;
        const StatusRecord status = MakeStatusRecord(c.dataPath, "D:\\ALT\\", c.check);
        EXPECT_EQ(Text(UserFileName(status)), c.expected);
        ResetSyscalls();
        EXPECT_EQ(FileOpenMode, ReadWriteCompat);
    }
}

TEST(UserFile, SampleBoardNamesItsOwnUserFile) {
    SyscallsGuard guard;  // puts the drive-root hint back however the test ends
    const TempDir tree;
    const std::string& board = tree.path;
    ASSERT_TRUE(WriteSampleBoard(board));
    const std::vector<uint8_t> statusBytes = ReadFileBytes(board + "/STATUS.DAT");
    ASSERT_EQ(statusBytes.size(), static_cast<size_t>(kStatusRecordSize));
    StatusRecord status;
    std::copy(statusBytes.begin(), statusBytes.end(), status.bytes);

    // With the STATUS.DAT directory as the drive-root hint, the stored DOS name lands on the
    // board's own DATA/USER.LST.
    SetDriveRootHint(board.c_str());
    const ShortString name = UserFileName(status);
    EXPECT_EQ(Text(name), "C:\\DATA\\USER.LST");
    HostPath path;
    ASSERT_TRUE(ResolveDosName(name, path));
    EXPECT_TRUE(std::filesystem::equivalent(path.text, board + "/DATA/USER.LST")) << path.text;

    const std::vector<uint8_t> users = ReadFileBytes(board + "/DATA/USER.LST");
    EXPECT_EQ(users.size(), SampleUsers().size() * kUserRecordSize);
}
