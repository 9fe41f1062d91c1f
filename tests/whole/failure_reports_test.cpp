// What the editor tells, once its screen is gone, after a file failure it showed: the host
// path tried and the system's reason, and what in the board's set-up may be behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_host/host_failure.h"
#include "2_host/syscalls.h"
#include "3_data/user_store.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/board_tree.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/screen.h"
#include "support/syscalls_guard.h"

namespace {

std::vector<std::string> KeptLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < KeptFailureLineCount(); ++i) lines.push_back(KeptFailureLine(i));
    return lines;
}

std::string Replaced(std::string text, const std::string& tree) {
    for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, tree);
    return text;
}

// The common mistakes of a set-up, each with the words that name it.
TEST(FailureReports, SetUpMistakesNameThePathAndTheCause) {
    const struct Case {
        const char* what;
        const char* dataPath;
        size_t statusSize;  // STATUS.DAT's size: the record, cut or padded
        std::vector<std::string> lines;
    } cases[] = {
        {"no variable for the drive",
         "D:\\NVKDATA\\",
         kStatusRecordSize,
         {kUserFileAccessFailed,
          "  D:\\NVKDATA\\USER.LST: find drive: NURVAK_DRIVE_D is not set, and no directory "
          "from {T}/BBS up holds NVKDATA (set NURVAK_DRIVE_D to the host directory of drive D:)",
          "  NURVAK_DRIVE_D is not set: drive D: is looked for from STATUS.DAT's directory up"}},
        {"no final backslash",
         "F:\\DATA",
         kStatusRecordSize,
         {kUserFileAccessFailed,
          "  F:\\DATAUSER.LST: open for reading {T}/DATAUSER.LST: No such file or directory",
          "  DataPath \"F:\\DATA\" in STATUS.DAT does not end in a backslash, so the name looked "
          "for is \"F:\\DATAUSER.LST\""}},
        {"a STATUS.DAT of another layout",
         "F:\\ELSEWHERE\\",
         kStatusRecordSize + 747,
         {kUserFileAccessFailed,
          "  F:\\ELSEWHERE\\USER.LST: open for reading {T}/ELSEWHERE/USER.LST: No such file or "
          "directory",
          "  STATUS.DAT is 7000 bytes, not the 6253 of the layout this program reads: one of "
          "another layout holds its paths elsewhere"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        ScopedVariable drive("NURVAK_DRIVE_F", tree.path.c_str());
        ScopedVariable noDrive("NURVAK_DRIVE_D", nullptr);
        MakeDirectories(tree / "BBS");
        MakeDirectories(tree / "DATA");
        PutUsers(tree / "DATA/USER.LST", NumberedUsers(3));
        const std::vector<uint8_t> record = StatusBytes(MakeStatusRecord(c.dataPath));
        std::string status(record.begin(), record.end());
        status.resize(c.statusSize, 'x');
        WriteHostBytes(tree / "BBS/STATUS.DAT", status);
        HeadlessConsole con;
        con.backend.Type("Q ");
        EXPECT_EQ(kExitFileFailure, RunOnBoard("F:\\BBS")) << ScreenDump();
        EXPECT_TRUE(ScreenShows(kUserFileAccessFailed)) << ScreenDump();
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) expected.push_back(Replaced(line, tree.path));
        EXPECT_EQ(expected, KeptLines());
    }
}

// An account that may read USER.LST but not write it: the save's open for writing is named,
// and no close is claimed to have failed.
TEST(FailureReports, ASaveTheAccountMayNotWriteNamesTheOpen) {
    SyscallsGuard guard;
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    Syscalls().open = [](const char* path, int flags) -> int {
        if ((flags & O_ACCMODE) == O_WRONLY) return errno = EACCES, -1;
        return ::open(path, flags);
    };
    HeadlessConsole con;
    con.backend.Type("M1\r5\rQ ");
    EXPECT_EQ(kExitFileFailure, RunOnBoard()) << ScreenDump();
    ResetSyscalls();
    EXPECT_FALSE(ScreenShows(kUserFileCloseFailed)) << ScreenDump();
    const std::vector<std::string> expected = {
        kUserFileAccessFailed,
        "  F:\\USER.LST: open for writing " + board.userFile + ": Permission denied"};
    EXPECT_EQ(expected, KeptLines());
}

// A data path without a drive letter is on the drive of STATUS.DAT's directory, as the board
// started there takes it: the drive the word names, or the one its host directory lies on.
TEST(FailureReports, ADataPathWithoutADriveIsOnStatusDatsDrive) {
    for (const bool byDrive : {true, false}) {
        SCOPED_TRACE(byDrive ? "STATUS.DAT named on a drive" : "STATUS.DAT named by host path");
        TempDir tree;
        ScopedVariable drive("NURVAK_DRIVE_F", byDrive ? tree.path.c_str() : nullptr);
        PutStatus(tree / "BBS", MakeStatusRecord("\\BBS\\DATA\\"));
        PutUsers(tree / "BBS/DATA/USER.LST", NumberedUsers(3, 40));
        HeadlessConsole con;
        con.backend.Type("Q ");
        RunOnBoard(byDrive ? std::string("F:\\BBS") : tree / "BBS");
        EXPECT_FALSE(ScreenShows(kUserFileAccessFailed)) << ScreenDump();
        EXPECT_TRUE(KeptLines().empty());
    }
}

}  // namespace

namespace {

// A flush that fails after the write went in: the screen keeps the board's line, as the disk
// may not hold the values; the report says that the file holds them and the disk did not
// confirm it.
TEST(FailureReports, AFailedFlushSaysTheValuesAreInTheFile) {
    SyscallsGuard guard;
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    Syscalls().fdatasync = [](int) { return errno = EIO, -1; };
    HeadlessConsole con;
    con.backend.Type("M1\r77\rQ ");
    EXPECT_EQ(kExitFileFailure, RunOnBoard()) << ScreenDump();
    ResetSyscalls();
    EXPECT_TRUE(ScreenShows(kUserFileWriteFailed)) << ScreenDump();
    EXPECT_EQ(77, static_cast<uint8_t>(ReadHostBytes(board.userFile)[SlotOffset(1, 1)]));
    const std::vector<std::string> expected = {
        kUserFileWriteFailed, "  flush to disk " + board.userFile +
                                  ": Input/output error (the values are in the file, but the "
                                  "disk did not confirm that it holds them)"};
    EXPECT_EQ(expected, KeptLines());
}

}  // namespace

namespace {

// With AlternatePathCheck on, a DataPath whose USER.LST this account may not write makes the
// editor take AlternateDataPath's, as the board does: the report says why.
TEST(FailureReports, TheAlternateCopyTakenSaysWhy) {
    SyscallsGuard guard;
    TempDir tree;
    ScopedVariable drive("NURVAK_DRIVE_F", tree.path.c_str());
    PutStatus(tree.path, MakeStatusRecord("F:\\DATA\\", "F:\\ALT\\", 1));
    PutUsers(tree / "DATA/USER.LST", NumberedUsers(3));
    Syscalls().open = [](const char* path, int flags) -> int {
        if ((flags & O_ACCMODE) != O_RDONLY) return errno = EACCES, -1;
        return ::open(path, flags);
    };
    HeadlessConsole con;
    con.backend.Type("Q ");
    EXPECT_EQ(kExitFileFailure, RunOnBoard()) << ScreenDump();
    ResetSyscalls();
    const std::vector<std::string> expected = {
        kUserFileAccessFailed,
        "  F:\\ALT\\USER.LST: open for reading " + tree.path +
            "/ALT/USER.LST: No such file or directory",
        "  AlternatePathCheck is on and DataPath's file did not open (F:\\DATA\\USER.LST: open "
        "for reading and writing " +
            tree.path + "/DATA/USER.LST: Permission denied), so AlternateDataPath was taken"};
    EXPECT_EQ(expected, KeptLines());
}

}  // namespace
