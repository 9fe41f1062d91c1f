// The editor beside a program that passes no record locks (DOSBox), learning of it from the
// kernel: what a visit, a key and a save cost, and when the processes are looked through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_host/syscalls.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/commanded_board.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/program_holder.h"
#include "support/screen.h"
#include "support/syscalls_guard.h"

namespace {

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
    con.backend.onAwaitFor = [&](uint16_t ms) {
        if (ms == 3000) messages.push_back(RowText(25));
    };
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    EXPECT_EQ(1, looksBeforeTheOpen);  // the one at the start
    EXPECT_EQ(2, theProcLooks);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(Padded("DOSBox 0.74 has USER.LST open and takes no locks: saves may be lost!"),
              messages[0]);
    EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
}

}  // namespace
