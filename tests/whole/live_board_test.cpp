// The whole program, headless, beside a board that moves, replaces and long-locks its files:
// real trees on the host, the program's own argument and STATUS.DAT, and every byte of every
// file compared afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "3_data/save_protocol.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/board_tree.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/screen.h"

namespace {

constexpr size_t kRecord = kUserRecordSize;

std::vector<uint8_t> With(std::vector<uint8_t> bytes, int record, int slot, uint8_t value) {
    bytes[SlotOffset(record, slot)] = value;
    return bytes;
}

// Slot 1 of record 1 gets 5; a mistyped slot number gives the notice during which the board
// does its part; Q saves; a key closes the closing screen.
constexpr const char* kSession = "M1\r5\rM99\rQ ";

// The layout of a machine where an old copy of the board lies higher up than the live one,
// which the emulator sees as drive C:, without a drive variable.
struct TwoCopies {
    TempDir tree;
    std::string live = tree / "home/dosemu/drive_c/BBS";
    std::string oldCopy = tree / "home/BBS/DATA/USER.LST";
    std::vector<uint8_t> oldImage = UserFileBytes(NumberedUsers(3, 50));
    ScopedVariable noDrive{"NURVAK_DRIVE_C", nullptr};
    TwoCopies() { PutUsers(oldCopy, NumberedUsers(3, 50)); }
};

// The board moves USER.LST aside while a stored value is on view: the save finds no file
// under the drive root that STATUS.DAT gave, and writes nowhere else.
TEST(LiveBoard, AUserFileMovedAsideIsNotLookedForElsewhere) {
    TwoCopies machine;
    PutStatus(machine.live, MakeStatusRecord("C:\\BBS\\DATA\\"));
    const std::string userFile = machine.live + "/DATA/USER.LST";
    PutUsers(userFile, NumberedUsers(3));
    const std::string aside = userFile + ".AWAY";
    HeadlessConsole con;
    con.backend.Type(kSession);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms == 2000) {
            ASSERT_EQ(0, ::rename(userFile.c_str(), aside.c_str()));
        }
    };
    EXPECT_EQ(kExitFileFailure, RunOnBoard(machine.live)) << ScreenDump();
    EXPECT_TRUE(ScreenShows("Unable to access USER.LST!")) << ScreenDump();
    EXPECT_EQ(machine.oldImage, ReadFileBytes(machine.oldCopy));
    EXPECT_EQ(UserFileBytes(NumberedUsers(3)), ReadFileBytes(aside));
    EXPECT_FALSE(HostExists(userFile));
}

// The existence test of AlternatePathCheck looks in the live tree only: USER.LST missing
// under DataPath there means AlternateDataPath, not the old copy higher up.
TEST(LiveBoard, TheAlternatePathCheckLooksInTheLiveTreeOnly) {
    TwoCopies machine;
    PutStatus(machine.live, MakeStatusRecord("C:\\BBS\\DATA\\", "C:\\BBS\\ALT\\", 1));
    MakeDirectories(machine.live + "/DATA");
    const std::string alternate = machine.live + "/ALT/USER.LST";
    PutUsers(alternate, NumberedUsers(3, 20));
    HeadlessConsole con;
    con.backend.Type("M1\r5\rQ ");
    EXPECT_EQ(kExitNormal, RunOnBoard(machine.live)) << ScreenDump();
    EXPECT_EQ(With(UserFileBytes(NumberedUsers(3, 20)), 1, 1, 5), ReadFileBytes(alternate));
    EXPECT_EQ(machine.oldImage, ReadFileBytes(machine.oldCopy));
}

// The board packs USER.LST into a new file renamed over the old one. The next visit shows
// the new file's record, the jump reaches the users only the new file has, and the saves go
// there; the old file (kept reachable through a second name) is left as it was.
TEST(LiveBoard, AUserFileThatTheBoardReplacesIsFollowed) {
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    const std::string oldName = board.dir + "/OLD.LST";
    const std::vector<UserRecord> packed = NumberedUsers(5, 30);
    std::vector<std::string> shown;  // row 8 at each notice
    HeadlessConsole con;
    // Record 1, a mistyped slot (the board packs meanwhile); on to record 2 and a mistyped
    // slot again; a jump to record 4, which the old file does not have; a value stored
    // there; back to record 3 and a value stored there; quit.
    con.backend.Type("M99\r]M99\rJ4\rM1\r7\r[M3\r200\rQ ");
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000) return;
        shown.push_back(RowText(8));
        if (HostExists(oldName)) return;
        ASSERT_EQ(0, ::link(board.userFile.c_str(), oldName.c_str()));
        const std::string fresh = board.dir + "/USER.NEW";
        ASSERT_TRUE(WriteFileBytes(fresh, UserFileBytes(packed)));
        ASSERT_EQ(0, ::rename(fresh.c_str(), board.userFile.c_str()));
    };
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(Padded("User Name:USER 32  User#2  Rec#2  Status:Normal"), shown[1]);
    EXPECT_EQ(board.image, ReadFileBytes(oldName));
    EXPECT_EQ(With(With(UserFileBytes(packed), 4, 1, 7), 3, 3, 200), board.Bytes());
}

// A host path names exactly what it says: the argument and the stored paths are not put in
// capitals, and a name that exists as written wins over others that differ in case only.
TEST(LiveBoard, HostPathsAreUsedAsWritten) {
    TempDir tree;
    // Two boards side by side whose directories differ in case only.
    for (const char* name : {"bbs", "BBS"}) {
        const std::string dir = tree / std::string("side/") + name;
        PutStatus(dir, MakeStatusRecord(dir + "/"));
        PutUsers(dir + "/USER.LST", NumberedUsers(3, name[0] == 'b' ? 0 : 40));
    }
    // A plain file BOARD beside the board's directory.
    PutStatus(tree / "plain/board", MakeStatusRecord(tree / "plain/board/"));
    PutUsers(tree / "plain/board/USER.LST", NumberedUsers(3));
    WriteHostBytes(tree / "plain/BOARD", "not a directory");
    // A stored path beside another that differs in case only.
    PutStatus(tree / "stored/b", MakeStatusRecord(tree / "stored/data/"));
    PutUsers(tree / "stored/data/USER.LST", NumberedUsers(3));
    PutUsers(tree / "stored/DATA/USER.LST", NumberedUsers(3, 40));

    const struct {
        std::string argument, edited, untouched;
    } cases[] = {
        {tree / "side/bbs", tree / "side/bbs/USER.LST", tree / "side/BBS/USER.LST"},
        {tree / "plain/board", tree / "plain/board/USER.LST", ""},
        {tree / "stored/b", tree / "stored/data/USER.LST", tree / "stored/DATA/USER.LST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const std::vector<uint8_t> before = ReadFileBytes(c.edited);
        const std::vector<uint8_t> other =
            c.untouched.empty() ? before : ReadFileBytes(c.untouched);
        HeadlessConsole con;
        con.backend.Type("M1\r5\rQ ");
        EXPECT_EQ(kExitNormal, RunOnBoard(c.argument)) << ScreenDump();
        EXPECT_EQ(With(before, 1, 1, 5), ReadFileBytes(c.edited));
        if (!c.untouched.empty()) {
            EXPECT_EQ(other, ReadFileBytes(c.untouched));
        }
    }
    EXPECT_EQ("not a directory", ReadHostBytes(tree / "plain/BOARD"));
}

// DataPaths that DOS reads as the directory the emulator keeps on the host: a trailing dot,
// and a code page 437 byte whose directory the emulator stored in UTF-8.
TEST(LiveBoard, DosNamesMatchAsDosWouldMatchThem) {
    const struct {
        const char* dataPath;
        const char* hostDirectory;
    } cases[] = {
        {"C:\\DATA.\\", "DATA"},
        {"C:\\D\x81TA\\", "D\u00fcTA"},
        {"c:\\d\x81ta.\\", "D\u00fcTA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataPath);
        TempDir drive;
        ScopedVariable driveC("NURVAK_DRIVE_C", drive.path.c_str());
        PutStatus(drive / "BBS", MakeStatusRecord(c.dataPath));
        const std::string userFile = drive / (std::string(c.hostDirectory) + "/USER.LST");
        PutUsers(userFile, NumberedUsers(3));
        HeadlessConsole con;
        con.backend.Type("M1\r5\rQ ");
        EXPECT_EQ(kExitNormal, RunOnBoard("C:\\BBS")) << ScreenDump();
        EXPECT_EQ(With(UserFileBytes(NumberedUsers(3)), 1, 1, 5), ReadFileBytes(userFile));
    }
}

// A DataPath with a lower-case drive letter goes through that drive's variable; the tree
// of STATUS.DAT holds nothing that the drive-root rule could find instead.
TEST(LiveBoard, ALowerCaseDriveLetterUsesItsVariable) {
    TempDir board, drive;
    PutStatus(board / "BBS", MakeStatusRecord("f:\\NVKDATA\\"));
    const std::string userFile = drive / "NVKDATA/USER.LST";
    PutUsers(userFile, NumberedUsers(3));
    ScopedVariable driveF("NURVAK_DRIVE_F", drive.path.c_str());
    HeadlessConsole con;
    con.backend.Type("M1\r5\rQ ");
    EXPECT_EQ(kExitNormal, RunOnBoard(board / "BBS")) << ScreenDump();
    EXPECT_EQ(With(UserFileBytes(NumberedUsers(3)), 1, 1, 5), ReadFileBytes(userFile));
}

// The choice between DataPath and AlternateDataPath is made under the default open mode, in
// which a read-only USER.LST under DataPath counts as absent. The mode must bind, so the run
// is made in a child without root's override, and the files are compared after it.
TEST(LiveBoard, AReadOnlyUserFileUnderDataPathMeansTheAlternatePath) {
    TempDir drive;
    ScopedVariable driveC("NURVAK_DRIVE_C", drive.path.c_str());
    PutStatus(drive / "BBS", MakeStatusRecord("C:\\DATA\\", "C:\\ALT\\", 1));
    const std::string readOnly = drive / "DATA/USER.LST";
    const std::string alternate = drive / "ALT/USER.LST";
    PutUsers(readOnly, NumberedUsers(3));
    PutUsers(alternate, NumberedUsers(3, 20));
    ASSERT_EQ(0, ::chmod(readOnly.c_str(), 0444));
    const int code = RunInChild([&] {
        if (!DropDacOverride()) return 90;
        const int probe = ::open(readOnly.c_str(), O_RDWR);
        if (probe >= 0 || errno != EACCES) return 91;  // the mode would not bind
        HeadlessConsole con;
        con.backend.Type("M1\r5\rQ ");
        return RunOnBoard("C:\\BBS");
    });
    EXPECT_EQ(kExitNormal, code);
    EXPECT_EQ(UserFileBytes(NumberedUsers(3)), ReadFileBytes(readOnly));
    EXPECT_EQ(With(UserFileBytes(NumberedUsers(3, 20)), 1, 1, 5), ReadFileBytes(alternate));
}

// A board that takes record 1's lock during the visit, reads it, works on it past the usual
// second (it lets go once the save says it waits) or past the save's bound (once the save says
// it wrote while the board held the record), and writes its older copy back before it lets
// go. The operator's value and the board's change both end up in the file; the save told the
// operator, in the notice colours, that it waited, and a save written while the board held
// the record says so on the bottom row for 3 s.
TEST(LiveBoard, AStoredValueOutlivesALongBoardLock) {
    for (const bool pastTheBound : {false, true}) {
        SCOPED_TRACE(pastTheBound ? "held past the bound" : "held past the usual second");
        DriveBoard board(NumberedUsers(3));
        ASSERT_TRUE(board.ready);
        const std::string copy = BoardsCopy(board.image, 1);
        LockHolder holder;
        std::vector<std::string> notices, bottom;
        HeadlessConsole con;
        con.backend.Type("M1\r5\rM99\rQ");
        con.backend.Type(" ", 60000);  // the closing screen's key, a minute later
        con.backend.onPause = [&](uint16_t ms) {
            if (ms == 2000 && holder.pid < 0) {
                ASSERT_TRUE(holder.Start(board.userFile, LockKind::OpenFileDescription, kRecord,
                                         kRecord, copy));
            }
            // The save's notices show without a pause of their own, on the row above the
            // cursor.
            const int row = Console().row - 1;
            if (ms != 0 || RowText(row).find("board") == std::string::npos) return;
            notices.push_back(RowText(row));
            EXPECT_EQ(RowAttrs(row).substr(0, 2), "8C") << RowAttrs(row);
            if (!pastTheBound && notices.size() == 1) holder.LetGo();
        };
        con.backend.onShowing = [&](uint16_t ms) {
            if (ms != 3000) return;
            bottom.push_back(RowText(25));
            if (pastTheBound && bottom.size() == 1) holder.LetGo();
        };
        const int64_t start = MonotonicNs();
        EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
        const int64_t ended = MonotonicNs();
        const double seconds = static_cast<double>(ended - start) / 1e9;
        int64_t released = 0;
        ASSERT_TRUE(holder.UnlockTime(released));
        EXPECT_GE(ended, released);  // the value was laid over the board's copy once it let go
        std::vector<uint8_t> expected = WithRecord(board.image, 1, copy);
        expected[SlotOffset(1, 1)] = 5;
        EXPECT_EQ(expected, board.Bytes());
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(Padded("The board holds record 1: waiting for it..."), notices[0]);
        if (pastTheBound) {
            ASSERT_FALSE(bottom.empty());
            EXPECT_EQ(Padded("Record 1 written while the board held it; it is checked again "
                             "later."),
                      bottom[0]);
        }
        // Let go at once when told: no wait for the bound that did not need it, and none much
        // past it.
        EXPECT_LT(seconds, kBoardHoldWaitMs / 1000.0 + (pastTheBound ? 5 : 0));
        holder.Release();
    }
}

// A signal while the save waits for the board ends the wait: the record is written, the
// program ends with the signal's code well before the bound, and the screen says that the
// value could not be confirmed.
TEST(LiveBoard, ASignalDuringTheLongWaitEndsItAfterTheWrite) {
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    LockHolder holder;  // until released
    HeadlessConsole con;
    con.backend.Type(kSession);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms == 2000 && holder.pid < 0) {
            ASSERT_TRUE(
                holder.Start(board.userFile, LockKind::OpenFileDescription, kRecord, kRecord));
        }
        if (ms == 0 && RowText(Console().row - 1).find("waiting") != std::string::npos)
            con.backend.pendingSignal = SIGTERM;
    };
    const int64_t start = MonotonicNs();
    EXPECT_EQ(128 + SIGTERM, RunOnBoard()) << ScreenDump();
    const double seconds = static_cast<double>(MonotonicNs() - start) / 1e9;
    EXPECT_LT(seconds, kBoardHoldWaitMs / 1000.0 - 1);  // the usual second, not the bound
    EXPECT_EQ(With(board.image, 1, 1, 5), board.Bytes());
    EXPECT_TRUE(ScreenShows("Stored values could not be confirmed: the board holds the record!"))
        << ScreenDump();
    holder.Release();
}

}  // namespace
