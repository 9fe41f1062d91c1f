// nurvak-slots beside the real DOSBox 0.74 running a DOS board that holds USER.LST open with
// its own copy of record 1 written but still in the emulator, to land at the board's close.
// Skipped where dosbox or nasm is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "2_host/syscalls.h"
#include "5_app/slots_harness.h"
#include "support/board_run.h"
#include "support/commands.h"
#include "support/dos_board.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/syscalls_guard.h"

namespace {

constexpr const char* kDrive = DriveBoard::kDrive;

struct SlotsBesideDosBox : ::testing::Test {
    SyscallsGuard guard;
    DriveBoard board{NumberedUsers(3)};
    TempDir home;
    DosBoard dos;
    void SetUp() override {
        ASSERT_TRUE(board.ready);
        if (FindOnPath("nasm").empty()) GTEST_SKIP() << "nasm is not installed";
        const std::string dosbox = FindOnPath("dosbox");
        if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
        std::string why;
        ASSERT_TRUE(dos.Start(dosbox, board.dir, home.path, why)) << why;
    }
};

// Told to take the risk, set writes beside the board, and the board's close puts its copy of
// record 1 back over the value: what the refusal and the wait are for.
TEST_F(SlotsBesideDosBox, TheBoardsCloseUndoesAValueWrittenWhileItHeldTheFile) {
    const CommandOutcome risked = Slots({"set", kDrive, "--all", "5=1", "--risk-lost-changes"});
    EXPECT_EQ(0, risked.code) << risked.err;
    EXPECT_EQ(WithSlots(board.image, 1, 2, {{5, 1}}), board.Bytes());
    ASSERT_TRUE(dos.LetGo());
    EXPECT_EQ(WithSlots(board.image, 2, 2, {{5, 1}}), board.Bytes());  // record 1 lost
}

// Without the wait, set writes nothing and ends with 75: nothing is lost at the board's close.
TEST_F(SlotsBesideDosBox, SetRefusesAndNothingIsLost) {
    const CommandOutcome refused = Slots({"set", kDrive, "--all", "5=1", "--wait=0"});
    EXPECT_EQ(75, refused.code);
    EXPECT_NE(std::string::npos, refused.err.find("DOSBox 0.74 (process " +
                                                  std::to_string(dos.pid) + ") keeps USER.LST"))
        << refused.err;
    EXPECT_EQ(board.image, board.Bytes());
    ASSERT_TRUE(dos.LetGo());
    EXPECT_EQ(board.image, board.Bytes());
    const CommandOutcome after = Slots({"set", kDrive, "--all", "5=1", "--wait=0"});
    EXPECT_EQ(0, after.code) << after.err;
    EXPECT_EQ(WithSlots(board.image, 1, 2, {{5, 1}}), board.Bytes());
}

// With the wait, set waits for the board to close the file and writes after it: the values
// stand, and the end is 0. The board is let go only once set has looked and found it.
TEST_F(SlotsBesideDosBox, SetWaitsForTheBoardToCloseTheFileThenWrites) {
    static std::mutex mutex;
    static std::condition_variable looked;
    static bool lookDone;
    static std::atomic<DIR*> processes;
    lookDone = false;
    processes = nullptr;
    // The look ends when set closes /proc.
    Syscalls().opendir = [](const char* path) {
        DIR* dir = ::opendir(path);
        if (std::strcmp(path, "/proc") == 0) processes = dir;
        return dir;
    };
    Syscalls().closedir = [](DIR* dir) {
        const bool look = dir == processes;
        const int result = ::closedir(dir);
        if (look) {
            std::lock_guard<std::mutex> lock(mutex);
            lookDone = true;
            looked.notify_all();
        }
        return result;
    };
    CommandOutcome waited;
    std::thread set([&] { waited = Slots({"set", kDrive, "--all", "5=1", "--wait=60"}); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        looked.wait(lock, [] { return lookDone; });
    }
    const bool closed = dos.LetGo();
    set.join();
    ASSERT_TRUE(closed);
    EXPECT_EQ(0, waited.code) << waited.err;
    EXPECT_NE(std::string::npos, waited.err.find("waiting up to 60 s for it to close the file"))
        << waited.err;
    EXPECT_EQ(WithSlots(board.image, 1, 2, {{5, 1}}), board.Bytes());
}

}  // namespace

namespace {

// The board under another account, whose processes this one cannot look at: nurvak-slots runs
// as nobody beside root's DOSBox. Only the setting tells it that the board passes no locks.
struct SlotsBesideAnotherAccountsDosBox : SlotsBesideDosBox {
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the board as another account";
        if (FindOnPath("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
        SlotsBesideDosBox::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const std::string& path : {board.dir, board.userFile, board.dir + "/STATUS.DAT"})
            ASSERT_EQ(0, ::chmod(path.c_str(), path == board.dir ? 0777 : 0666));
    }
    // set as nobody, with the drive variable and the words given before the command.
    CommandOutcome SetAsNobody(const std::string& variables, const std::string& options) {
        return RunShellCommand(
            "setpriv --reuid=65534 --regid=65534 --clear-groups env "
            "NURVAK_DRIVE_F='" +
            board.dir + "' " + variables + " '" NURVAK_SLOTS_BINARY + "' set 'F:\\' --all 5=1 " +
            options);
    }
};

TEST_F(SlotsBesideAnotherAccountsDosBox, WithoutTheSettingTheValueIsLost) {
    const CommandOutcome unseen = SetAsNobody("", "--wait=0");
    EXPECT_EQ(0, unseen.code) << unseen.err;
    ASSERT_TRUE(dos.LetGo());
    EXPECT_EQ(WithSlots(board.image, 2, 2, {{5, 1}}), board.Bytes());  // record 1 lost
}

// The file is not nobody's: the kernel cannot be asked whether the board holds it, so with the
// setting it may, and nothing is written.
TEST_F(SlotsBesideAnotherAccountsDosBox, WithTheSettingNothingIsWrittenAndNothingLost) {
    const CommandOutcome refused = SetAsNobody("NURVAK_LOCKLESS_BOARD=1", "--wait=0");
    EXPECT_EQ(75, refused.code) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("The board keeps USER.LST open")) << refused.err;
    EXPECT_EQ(board.image, board.Bytes());
    ASSERT_TRUE(dos.LetGo());
    EXPECT_EQ(board.image, board.Bytes());
}

// The file is nobody's own: the kernel says the board has it open for writing, and set waits
// for its close, then writes.
TEST_F(SlotsBesideAnotherAccountsDosBox, WithTheSettingTheOwnerWaitsForTheClose) {
    ASSERT_EQ(0, ::chown(board.userFile.c_str(), 65534, 65534));
    const std::string said = home / "said";
    ASSERT_EQ(0, ::mkfifo(said.c_str(), 0666));
    CommandOutcome waited;
    std::thread set(
        [&] { waited = SetAsNobody("NURVAK_LOCKLESS_BOARD=1", "--wait=60 2>'" + said + "'"); });
    // The board is let go once set says that it waits.
    std::string err;
    FILE* stream = std::fopen(said.c_str(), "r");
    ASSERT_NE(nullptr, stream);
    char line[512];
    while (err.find("waiting up to") == std::string::npos &&
           std::fgets(line, sizeof line, stream) != nullptr)
        err += line;
    const bool closed = dos.LetGo();
    while (std::fgets(line, sizeof line, stream) != nullptr) err += line;
    std::fclose(stream);
    set.join();
    ASSERT_TRUE(closed);
    EXPECT_EQ(0, waited.code) << err;
    EXPECT_NE(std::string::npos,
              err.find("The board keeps USER.LST open and passes no record locks on: waiting"))
        << err;
    EXPECT_EQ(WithSlots(board.image, 1, 2, {{5, 1}}), board.Bytes());
}

}  // namespace
