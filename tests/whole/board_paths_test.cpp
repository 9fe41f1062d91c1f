// The whole program, headless, finding the board's files from its argument and STATUS.DAT on
// real trees: which USER.LST is shown and edited, with every byte of every file in the tree
// compared afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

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

// The current directory for one scope.
struct InDirectory {
    char saved[4096] = {};
    bool moved = false;
    explicit InDirectory(const std::string& path) {
        moved = ::getcwd(saved, sizeof saved) != nullptr && ::chdir(path.c_str()) == 0;
    }
    ~InDirectory() {
        if (moved) (void)!::chdir(saved);
    }
};

// Stores 5 in slot 1 of record 1 and quits; keeps row 8 (the record's first line) as shown
// during the notice of a mistyped slot.
struct Session {
    HeadlessConsole con;
    std::string shown;
    Session() {
        con.backend.Type("M99\rM1\r5\rQ ");
        con.backend.onPause = [this](uint16_t ms) {
            if (ms == 2000 && shown.empty()) shown = RowText(8);
        };
    }
};

std::string UserLine(int number) {
    return Padded("User Name:USER " + std::to_string(number) + "  User#1  Rec#1  Status:Normal");
}

// The board under an emulator's drive C: lacks DataPath's first directory (MAIN), which an old
// copy higher up still has; with AlternatePathCheck set, the board keeps its data under
// AlternateDataPath. The drive root is where the board's own directories are, so the live
// data is shown and edited and the copy higher up is left alone.
TEST(BoardPaths, TheDriveRootHoldsTheBoardsAlternatePath) {
    TempDir tree;
    ScopedVariable noDrive("NURVAK_DRIVE_C", nullptr);
    const std::string live = tree / "home/dosemu/drive_c/BBS";
    PutStatus(live, MakeStatusRecord("C:\\MAIN\\", "C:\\BBS\\DATA\\", 1));
    PutUsers(live + "/DATA/USER.LST", NumberedUsers(3, 20));
    PutUsers(tree / "home/MAIN/USER.LST", NumberedUsers(3, 50));
    auto expected = TreeFiles(tree.path);
    expected["/home/dosemu/drive_c/BBS/DATA/USER.LST"][SlotOffset(1, 1)] = 5;
    Session session;
    EXPECT_EQ(kExitNormal, RunOnBoard(live)) << ScreenDump();
    EXPECT_EQ(UserLine(21), session.shown);
    EXPECT_EQ(expected, TreeFiles(tree.path));
}

// ".." at the start of a relative name climbs to the parent of the current directory, for
// the argument and for a stored DataPath alike; a board or DATA of the same name in the
// current directory is not what they name.
TEST(BoardPaths, RelativeNamesReachTheParentDirectory) {
    TempDir tree;
    MakeDirectories(tree / "work");
    // A decoy board and a decoy DATA in the current directory.
    PutStatus(tree / "work/board", MakeStatusRecord(tree / "work/board/"));
    PutUsers(tree / "work/board/USER.LST", NumberedUsers(3, 40));
    PutUsers(tree / "work/DATA/USER.LST", NumberedUsers(3, 60));
    PutStatus(tree / "board", MakeStatusRecord(tree / "board/"));
    PutUsers(tree / "board/USER.LST", NumberedUsers(3, 20));
    PutStatus(tree / "other", MakeStatusRecord("..\\DATA\\"));
    PutUsers(tree / "DATA/USER.LST", NumberedUsers(3, 30));
    const struct {
        const char* argument;
        const char* edited;  // below the tree
        int shownUser;
    } cases[] = {
        {"../board", "/board/USER.LST", 21},
        {"../other", "/DATA/USER.LST", 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto expected = TreeFiles(tree.path);
        expected[c.edited][SlotOffset(1, 1)] = 5;
        Session session;
        int code = -1;
        {
            InDirectory inWork(tree / "work");
            ASSERT_TRUE(inWork.moved);
            code = RunOnBoard(c.argument);
        }
        EXPECT_EQ(kExitNormal, code) << ScreenDump();
        EXPECT_EQ(UserLine(c.shownUser), session.shown);
        EXPECT_EQ(expected, TreeFiles(tree.path));
    }
}

// A DataPath (and AlternateDataPath) whose first directory no ancestor of the board holds,
// up to "/", names no file: the program says so, and a directory of that name in the current
// directory is not used instead.
TEST(BoardPaths, AFirstDirectoryNoAncestorHoldsNamesNoFile) {
    TempDir tree;
    ScopedVariable noDrive("NURVAK_DRIVE_C", nullptr);
    MakeDirectories(tree / "work");
    PutUsers(tree / "work/NVKNOWHERE/USER.LST", NumberedUsers(3, 40));
    PutUsers(tree / "work/NVKNEVER/USER.LST", NumberedUsers(3, 60));
    PutStatus(tree / "board1", MakeStatusRecord("C:\\NVKNOWHERE\\"));
    PutStatus(tree / "board2", MakeStatusRecord("C:\\NVKNOWHERE\\", "C:\\NVKNEVER\\", 1));
    const auto before = TreeFiles(tree.path);
    for (const char* board : {"board1", "board2"}) {
        SCOPED_TRACE(board);
        HeadlessConsole con;
        con.backend.Type("M1\r5\rQ ");
        int code = -1;
        {
            InDirectory inWork(tree / "work");
            ASSERT_TRUE(inWork.moved);
            code = RunOnBoard(tree / board);
        }
        EXPECT_EQ(kExitFileFailure, code) << ScreenDump();
        EXPECT_TRUE(ScreenShows(kUserFileAccessFailed)) << ScreenDump();
        EXPECT_EQ(before, TreeFiles(tree.path));
    }
}

}  // namespace
