// nurvak-slots set and apply beside a board process under the test's command: it holds
// records, writes its own copy back and packs USER.LST while the command runs; every byte of
// the file is compared afterwards.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "2_host/syscalls.h"
#include "5_app/slots.h"
#include "5_app/slots_harness.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/commanded_board.h"
#include "support/commands.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/program_holder.h"
#include "support/syscalls_guard.h"
#include "support/terminal_stream.h"

namespace {

using Outcome = CommandOutcome;
constexpr const char* kDrive = DriveBoard::kDrive;
constexpr int64_t kRecord = kUserRecordSize;

// apply of the file with a wait of 5 s, run beside the test while the board process acts.
std::thread ApplyAside(const std::string& file, Outcome& applied) {
    return std::thread([file, &applied] {
        applied = Slots({"apply", kDrive, file, "--wait", "5"});
    });
}

// Waits, in short sleeps, until the file's slot holds value; false after 5 s.
bool AwaitSlot(const DriveBoard& board, int n, int slot, uint8_t value) {
    for (int tries = 0; tries < 500; ++tries) {
        const std::vector<uint8_t> bytes = board.Bytes();
        if (bytes.size() > SlotOffset(n, slot) && bytes[SlotOffset(n, slot)] == value) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Between the list and the apply every slot 3 was changed. While apply runs, the board holds
// record 3; once apply has put records 1 and 2 back, the board writes its own copy of record
// 3, packs the file (the user of record 1 leaves) and lets go. Record 3's user is followed into
// the packed file, and so are the users after him, each said on stderr; the board's own byte
// stays.
TEST(SlotsBesideBoard, ApplyFollowsAPackMadeWhileTheBoardHeldARecord) {
    DriveBoard board(RandomisedUsers(6, 41));  // records 1 to 5
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "before.tsv", "tsv"));
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "3=200"}).code);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    ASSERT_TRUE(host.Lock(3 * kRecord, kRecord));
    Outcome applied;
    std::thread apply = ApplyAside(dir / "before.tsv", applied);
    const uint8_t slot3of2 = board.image[SlotOffset(2, 3)];
    const bool reached = AwaitSlot(board, 2, 3, slot3of2);
    std::string copy;
    EXPECT_TRUE(host.Read(3 * kRecord, kRecord, copy));
    copy[kBoardsChangeOffset] = static_cast<char>(~copy[kBoardsChangeOffset]);
    EXPECT_TRUE(host.Write(3 * kRecord, copy));
    const std::vector<uint8_t> packed = Packed(board.Bytes(), 1);
    EXPECT_TRUE(WriteFileBytes(board.dir + "/USER.NEW", packed));
    EXPECT_EQ(0, ::rename((board.dir + "/USER.NEW").c_str(), board.userFile.c_str()));
    EXPECT_TRUE(host.Unlock(3 * kRecord, kRecord));
    apply.join();
    ASSERT_TRUE(reached);
    EXPECT_EQ(0, applied.code) << applied.err;
    EXPECT_EQ("5 records written (3 where the user is now), 0 unchanged\n", applied.out);
    for (int n = 3; n <= 5; ++n) {
        const std::string moved = "record " + std::to_string(n) + " (USER " + std::to_string(n) +
                                  ", user " + std::to_string(n) + ") is now record " +
                                  std::to_string(n - 1) + ": written there\n";
        EXPECT_NE(std::string::npos, applied.err.find(moved)) << applied.err;
    }
    std::vector<uint8_t> expected = packed;  // record 1 of the old file is gone with its user
    for (int n = 2; n <= 4; ++n) expected[SlotOffset(n, 3)] = board.image[SlotOffset(n + 1, 3)];
    EXPECT_EQ(expected, board.Bytes());
}

// A board that holds record 2 past every wait: apply writes the other rows, names record 2,
// leaves it as it was and ends with 75; run again once the board lets go, it puts record 2
// right and writes nothing else.
TEST(SlotsBesideBoard, ARecordHeldPastTheWaitIsNotWrittenAndEndsWith75) {
    DriveBoard board(RandomisedUsers(5, 42));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "before.json", "json"));
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "7=1"}).code);
    const std::vector<uint8_t> changed = board.Bytes();
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    ASSERT_TRUE(host.Lock(2 * kRecord, kRecord));
    const Outcome held = Slots({"apply", kDrive, dir / "before.json", "--wait", "0"});
    EXPECT_EQ(75, held.code);
    EXPECT_EQ("", held.out);
    EXPECT_NE(std::string::npos,
              held.err.find("record 2: the board held it past the wait; not written\n"))
        << held.err;
    EXPECT_NE(std::string::npos,
              held.err.find("3 records written, 1 held by the board and not written, 0 failed\n"))
        << held.err;
    std::vector<uint8_t> expected = board.image;
    for (int i = 0; i < kRecord; ++i) expected[2 * kRecord + i] = changed[2 * kRecord + i];
    EXPECT_EQ(expected, board.Bytes());
    ASSERT_TRUE(host.Unlock(2 * kRecord, kRecord));
    const Outcome again = Slots({"apply", kDrive, dir / "before.json"});
    EXPECT_EQ(0, again.code) << again.err;
    EXPECT_EQ("1 record written, 3 unchanged\n", again.out);
    EXPECT_EQ(board.image, board.Bytes());
}

// While apply waits for record 2, which the board holds, the board changes another record
// back to a value of its own: whether that record differs from its row is decided after the
// wait, so the listed value is put back there too; so for record 3, in the stretch of record
// 2, and for record 70, in a stretch whose rows all held their records when apply compared
// them first, without a lock.
TEST(SlotsBesideBoard, ApplyDecidesWhatDiffersAfterAWait) {
    for (const int other : {3, 70}) {
        SCOPED_TRACE("record " + std::to_string(other));
        DriveBoard board(RandomisedUsers(100, 44));  // records 1 to 99
        ASSERT_TRUE(board.ready);
        TempDir dir;
        ASSERT_EQ(0, Slots({"set", kDrive, "2", "1=1"}).code);
        const std::vector<uint8_t> listedImage = board.Bytes();
        ASSERT_TRUE(ListInto(dir / "before.tsv", "tsv"));
        ASSERT_EQ(0, Slots({"set", kDrive, "2", "1=2"}).code);
        CommandedBoard host;
        ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
        ASSERT_TRUE(host.Lock(2 * kRecord, kRecord));
        // apply's standard error is a pipe read here: its notice that the board holds record 2
        // comes a second into the wait, long after the batch with the other record was read.
        int errPipe[2];
        ASSERT_EQ(0, ::pipe(errPipe));
        std::FILE* errWrite = ::fdopen(errPipe[1], "w");
        std::FILE* errRead = ::fdopen(errPipe[0], "r");
        ASSERT_TRUE(errWrite != nullptr && errRead != nullptr);
        int code = -1;
        std::string out;
        const std::string file = dir / "before.tsv";
        std::thread apply([&] {
            const char* words[] = {"apply", kDrive, file.c_str(), "--wait", "5"};
            std::FILE* outFile = std::tmpfile();
            code = RunSlots(5, words, outFile, errWrite);
            std::fclose(errWrite);
            out = ReadBack(outFile);
        });
        std::string err;
        char line[512];
        while (err.find("The board holds record 2") == std::string::npos &&
               std::fgets(line, sizeof line, errRead) != nullptr)
            err += line;
        std::string changed;
        EXPECT_TRUE(host.Read(other * kRecord, kRecord, changed));
        changed[kCallSpreadOffset + 4] = static_cast<char>(changed[kCallSpreadOffset + 4] ^ 0x40);
        EXPECT_TRUE(host.Write(other * kRecord, changed));
        EXPECT_TRUE(host.Unlock(2 * kRecord, kRecord));
        while (std::fgets(line, sizeof line, errRead) != nullptr) err += line;
        std::fclose(errRead);
        apply.join();
        EXPECT_NE(std::string::npos, err.find("The board holds record 2")) << err;
        EXPECT_EQ(0, code) << err;
        EXPECT_EQ("2 records written, 97 unchanged\n", out);
        EXPECT_EQ(listedImage, board.Bytes());
    }
}

// Beside a program that keeps USER.LST open and passes no record locks on, apply writes
// nothing and ends with 75, unless told to take the risk.
TEST(SlotsBesideBoard, ApplyWritesNothingBesideAProgramThatPassesNoLocks) {
    DriveBoard board(NumberedUsers(4));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "before.csv", "csv"));
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "9=0"}).code);
    TempDir bin;
    ProgramHolder dosbox;
    ASSERT_TRUE(dosbox.Start(bin.path, "dosbox", board.userFile, kDosBoxBytes));
    const FileState before = BackdatedStateOf(board.userFile);
    const Outcome refused = Slots({"apply", kDrive, dir / "before.csv", "--wait=0"});
    EXPECT_EQ(75, refused.code);
    EXPECT_EQ("", refused.out);
    EXPECT_EQ("nurvak-slots: DOSBox 0.74 (process " + std::to_string(dosbox.pid) +
                  ") keeps USER.LST open and passes no record locks on: its copy of a record "
                  "would undo what is written; nothing written (--risk-lost-changes writes "
                  "anyway)\n",
              refused.err);
    EXPECT_TRUE(before == StateOf(board.userFile));
    const Outcome risked = Slots({"apply", kDrive, dir / "before.csv", "--risk-lost-changes"});
    EXPECT_EQ(0, risked.code) << risked.err;
    EXPECT_EQ("3 records written, 0 unchanged\n", risked.out);
    EXPECT_EQ(board.image, board.Bytes());
}

}  // namespace

namespace {

// The board holds record 10 while set waits for it, and packs the file meanwhile as a real
// board does (deleted records 3 and 8 dropped, the users it moves renumbered).
const DriveBoard* thePackedBoard = nullptr;
LockHolder* theHolder = nullptr;

int PackingLock(int fd, int command, struct flock* lock) {
    const int result = ::fcntl(fd, command, lock);
    if (result < 0 && (errno == EAGAIN || errno == EACCES) && theHolder != nullptr) {
        const int refusal = errno;
        const std::string fresh = thePackedBoard->dir + "/USER.NEW";
        EXPECT_TRUE(WriteFileBytes(fresh, RenumberingPack(thePackedBoard->Bytes())));
        EXPECT_EQ(0, ::rename(fresh.c_str(), thePackedBoard->userFile.c_str()));
        theHolder->LetGo();
        theHolder = nullptr;
        errno = refusal;
    }
    return result;
}

// set --user 10 and --name 'user 10' chose USER 10 at record 10; while set waits for the
// board, the pack makes him user 8 at record 8: the value goes there, said once, exit 0.
TEST(SlotsBesideBoard, ASetFollowsItsUserThroughARealPackDuringTheWait) {
    for (const std::vector<std::string>& selector :
         {std::vector<std::string>{"--user", "10"},
          std::vector<std::string>{"--name", "user 10"}}) {
        SCOPED_TRACE(selector[0]);
        DriveBoard board(WithDeletedRecords(RandomisedUsers(21, 42), {3, 8}));
        ASSERT_TRUE(board.ready);
        LockHolder holder;
        ASSERT_TRUE(
            holder.Start(board.userFile, LockKind::OpenFileDescription, 10 * kRecord, kRecord));
        SyscallsGuard guard;
        thePackedBoard = &board;
        theHolder = &holder;
        Syscalls().lock = PackingLock;
        std::vector<std::string> words = {"set", kDrive};
        words.insert(words.end(), selector.begin(), selector.end());
        words.push_back("2=80");
        const Outcome set = Slots(words);
        EXPECT_EQ(nullptr, theHolder);  // the board did hold the record
        EXPECT_EQ(0, set.code) << set.err;
        EXPECT_EQ(1u,
                  Count(set.err, "record 10 (USER 10, user 10) is now record 8: written there\n"))
            << set.err;
        std::vector<uint8_t> expected = RenumberingPack(board.image);
        expected[SlotOffset(8, 2)] = 80;
        EXPECT_EQ(expected, board.Bytes());
    }
}

}  // namespace
