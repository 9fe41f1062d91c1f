// The editor beside a program that passes no record locks (DOSBox), learning of it from the
// kernel: what a visit, a key and a save cost, and when the processes are looked through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_host/host_failure.h"
#include "2_host/syscalls.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/commanded_board.h"
#include "support/commands.h"
#include "support/dos_board.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/program_holder.h"
#include "support/screen.h"
#include "support/syscalls_guard.h"

namespace {

constexpr uint64_t kLater = 20000;  // virtual ms: a key that leaves the editor in its key wait

int theProcLooks = 0;

// Counts the looks through /proc (each opens the directory once).
void CountProcLooks() {
    theProcLooks = 0;
    Syscalls().opendir = [](const char* path) -> DIR* {
        if (std::strcmp(path, "/proc") == 0) ++theProcLooks;
        return ::opendir(path);
    };
}

// Visits, keys and saves look at no process; another program's open of USER.LST makes one
// look, which names it, and the visits after it, with the program still holding the file,
// make none.
TEST(LocklessBoard, ProcessesAreLookedThroughOnlyWhenAnotherProgramOpensTheFile) {
    SyscallsGuard guard;
    DriveBoard board(NumberedUsers(6));
    ASSERT_TRUE(board.ready);
    CountProcLooks();
    TempDir bin;
    ProgramHolder dosbox;
    int looksBeforeTheOpen = -1;
    HeadlessConsole con;
    // Visits and a save, then a notice (an illegal value) during which DOSBox opens the
    // file, then more visits.
    con.backend.Type("M1\r5\r]]]][[[[M99\r]]]]]Q ");
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000 || looksBeforeTheOpen >= 0) return;
        looksBeforeTheOpen = theProcLooks;
        ASSERT_TRUE(dosbox.Start(bin.path, "bbs-emu", board.userFile, kDosBoxBytes));
    };
    std::vector<std::string> messages;
    con.backend.onShowing = [&](uint16_t) { messages.push_back(RowText(25)); };
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    EXPECT_EQ(1, looksBeforeTheOpen);  // the one at the start
    EXPECT_EQ(2, theProcLooks);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(Padded("DOSBox 0.74 has USER.LST open and takes no locks: saves may be lost!"),
              messages[0]);
    EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
}

// A save beside an emulator that passes no locks and holds USER.LST is held back, the
// session going on; it is written the moment the emulator closes the file, or, when it still
// holds the file after the quit's wait, named, with exit 1 and nothing written.
TEST(LocklessBoard, ASaveWaitsForTheEmulatorToCloseTheFile) {
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go during the session" : "held for good");
        DriveBoard board(RandomisedUsers(3, 9));
        ASSERT_TRUE(board.ready);
        TempDir bin;
        ProgramHolder dosbox;
        ASSERT_TRUE(dosbox.Start(bin.path, "dosbox", board.userFile, kDosBoxBytes));
        HeadlessConsole con;
        // A save of record 1, a visit of record 2 and back, a notice (an illegal value), then
        // record 2 again.
        con.backend.Type("M1\r5\r][M99\r]Q");
        con.backend.Type(" ", kLater);
        std::string atNotice;
        std::vector<uint8_t> bytesAtNotice;
        con.backend.onPause = [&](uint16_t ms) {
            if (ms != 2000 || !atNotice.empty()) return;
            atNotice = RowText(25);
            bytesAtNotice = board.Bytes();
            if (letGo) dosbox.Stop();
        };
        std::vector<std::string> messages;
        con.backend.onShowing = [&](uint16_t) { messages.push_back(RowText(25)); };
        const int code = RunOnBoard();
        EXPECT_EQ(board.image, bytesAtNotice);  // nothing written while it held the file
        EXPECT_EQ(Padded("Not written yet (DOSBox 0.74 holds USER.LST): record 1"), atNotice);
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(Padded("DOSBox 0.74 has USER.LST open and takes no locks: saves may be lost!"),
                  messages[0]);
        EXPECT_EQ(Padded("Record 1 waits: DOSBox 0.74 holds USER.LST; written when it closes it."),
                  messages[1]);
        if (letGo) {
            EXPECT_EQ(kExitNormal, code) << ScreenDump();
            EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
        } else {
            EXPECT_EQ(kExitFileFailure, code) << ScreenDump();
            EXPECT_EQ(board.image, board.Bytes());
            EXPECT_EQ(Padded("Not written (DOSBox 0.74 still holds USER.LST): record 1!"),
                      messages.back());
        }
    }
}

// Beside the real DOSBox 0.74 running a board that holds USER.LST with its own copy of record 1
// written into the emulator: the save waits, and is written after the board's close, which
// would have put the old copy over it.
TEST(LocklessBoard, NothingIsLostBesideTheRealDosBox) {
    if (FindOnPath("nasm").empty()) GTEST_SKIP() << "nasm is not installed";
    const std::string emulator = FindOnPath("dosbox");
    if (emulator.empty()) GTEST_SKIP() << "dosbox is not installed";
    DriveBoard board(RandomisedUsers(3, 11));
    ASSERT_TRUE(board.ready);
    TempDir home;
    DosBoard dos;
    std::string why;
    ASSERT_TRUE(dos.Start(emulator, board.dir, home.path, why)) << why;
    HeadlessConsole con;
    con.backend.Type("M1\r5\r][M99\r]Q");
    con.backend.Type(" ", kLater);
    bool closed = false;
    std::vector<uint8_t> whileHeld;
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000 || closed) return;
        whileHeld = board.Bytes();
        closed = dos.LetGo();
    };
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    EXPECT_TRUE(closed);
    EXPECT_EQ(board.image, whileHeld);
    EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
}

// On a FUSE mount that passes no locks and keeps the kernel's page cache (bindfs without
// direct_io), a board that writes its old copy of a record through the directory behind the
// mount is not seen by a descriptor opened before: it reads its own cached write. The check at
// the quit reads the file's current bytes and puts the value back. Skipped without FUSE.
TEST(LocklessBoard, TheCheckOnAFuseMountReadsTheBoardsBytesNotItsOwnCache) {
    if (RunShellCommand("command -v bindfs").code != 0) GTEST_SKIP() << "no bindfs";
    DriveBoard board(RandomisedUsers(3, 12));
    ASSERT_TRUE(board.ready);
    TempDir mount;
    if (RunShellCommand("bindfs '" + board.dir + "' '" + mount.path + "' 2>&1").code != 0)
        GTEST_SKIP() << "bindfs could not mount (no FUSE here)";
    struct Unmount {
        std::string path;
        ~Unmount() { RunShellCommand("fusermount -u '" + path + "'"); }
    } unmount{mount.path};
    ScopedVariable drive("NURVAK_DRIVE_F", mount.path.c_str());
    HeadlessConsole con;
    // Record 1's slot 1 saved, then on to record 2, where a notice shows while the board
    // writes its old copy of record 1 behind the mount; then quit.
    con.backend.Type("M1\r5\r]M99\rQ");
    con.backend.Type(" ", kLater);
    bool boardWrote = false;
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000 || boardWrote) return;
        const std::vector<uint8_t> now = board.Bytes();
        boardWrote =
            now == WithSlot(board.image, 1, 1, 5) && WriteFileBytes(board.userFile, board.image);
    };
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    EXPECT_TRUE(boardWrote);
    EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
}

}  // namespace

// A save held back is written the moment the program that holds USER.LST closes it: in the
// key wait that the kernel's news of the close ends, the clock where the close found it.
TEST(LocklessBoard, AHeldBackSaveIsWrittenTheMomentTheHolderCloses) {
    DriveBoard board(RandomisedUsers(3, 12));
    ASSERT_TRUE(board.ready);
    TempDir bin;
    ProgramHolder dosbox;
    ASSERT_TRUE(dosbox.Start(bin.path, "dosbox", board.userFile, kDosBoxBytes));
    HeadlessConsole con;
    con.backend.Type("M1\r5\r]");
    con.backend.Type("Q", kLater);
    uint64_t closedAt = 0, writtenAt = 0;
    bool heldWhileOpen = false;
    bool closed = false;
    con.backend.onAwaitFor = [&](uint16_t) {
        if (con.backend.KeysLeft() != 1) return;
        if (!closed) {
            heldWhileOpen = board.Bytes() == board.image;
            dosbox.Stop();
            closed = true;
            closedAt = con.backend.nowMs;
        } else if (writtenAt == 0 && board.Bytes()[SlotOffset(1, 1)] == 5) {
            writtenAt = con.backend.nowMs;
        }
    };
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_EQ(closedAt, writtenAt);
    EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
}

// A signal while a program that passes no locks holds USER.LST: the stored value is not
// written (its close would put the old copy over it), it is named on standard error once the
// terminal is back, and the run ends with the signal's code. Beside
// a copy of sleep that looks like DOSBox and beside the real DOSBox running the DOS board.
TEST(LocklessBoard, ASignalBesideALocklessHolderWritesNothingAndNamesTheSave) {
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "the real DOSBox" : "a program that looks like DOSBox");
        const std::string emulator = FindOnPath("dosbox");
        if (real && (emulator.empty() || FindOnPath("nasm").empty())) {
            std::printf("no dosbox or nasm: the real emulator's case is skipped\n");
            continue;
        }
        DriveBoard board(RandomisedUsers(3, 13));
        ASSERT_TRUE(board.ready);
        TempDir bin, home;
        ProgramHolder dosbox;
        DosBoard dos;
        std::string why;
        if (real) {
            ASSERT_TRUE(dos.Start(emulator, board.dir, home.path, why)) << why;
        } else {
            ASSERT_TRUE(dosbox.Start(bin.path, "dosbox", board.userFile, kDosBoxBytes));
        }
        const std::vector<uint8_t> before = board.Bytes();
        HeadlessConsole con;
        // The value stored, then an illegal value whose notice the signal cuts short.
        con.backend.Type("M1\r5\rM99\r]Q");
        con.backend.onPause = [&](uint16_t ms) {
            if (ms == 2000) con.backend.pendingSignal = SIGTERM;
        };
        std::vector<std::string> messages;
        con.backend.onShowing = [&](uint16_t) { messages.push_back(RowText(25)); };
        EXPECT_EQ(128 + SIGTERM, RunOnBoard()) << ScreenDump();
        EXPECT_EQ(before, board.Bytes());  // nothing written while it holds the file
        const std::string named = "Not written (DOSBox 0.74 still holds USER.LST): record 1!";
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(Padded("Record 1 waits: DOSBox 0.74 holds USER.LST; written when it closes it."),
                  messages.back());
        std::vector<std::string> kept;
        for (int i = 0; i < KeptFailureLineCount(); ++i) kept.push_back(KeptFailureLine(i));
        EXPECT_EQ(std::vector<std::string>{named}, kept);
        ForgetKeptFailureLines();
        if (real) {
            EXPECT_TRUE(dos.LetGo());
        }
    }
}

namespace {

int theLooks = 0;  // fstat and stat calls on USER.LST (not those of a look through /proc)

bool IsUserList(const char* path) {
    return std::string(path).ends_with("/USER.LST");
}

int LooksOfAVisitRun(int moves) {
    SyscallsGuard guard;
    theLooks = 0;
    Syscalls().fstat = [](int fd, struct stat* status) {
        char link[64], target[4096] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (::readlink(link, target, sizeof target - 1) > 0 && IsUserList(target)) ++theLooks;
        return ::fstat(fd, status);
    };
    Syscalls().stat = [](const char* path, struct stat* status) {
        if (IsUserList(path)) ++theLooks;
        return ::stat(path, status);
    };
    HeadlessConsole con;
    con.backend.Type((std::string(static_cast<size_t>(moves), ']') + "Q ").c_str());
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    return theLooks;
}

}  // namespace

// A visit by ] looks at USER.LST once: one look at the open and one at the name tell whether
// the board replaced the file, and its size, for the move, the visit and the user's identity.
TEST(LocklessBoard, AVisitLooksAtTheFileOnce) {
    DriveBoard board(NumberedUsers(30));
    ASSERT_TRUE(board.ready);
    const int few = LooksOfAVisitRun(5);
    const int many = LooksOfAVisitRun(15);
    EXPECT_EQ(2, (many - few) / 10) << few << " and " << many;
}
