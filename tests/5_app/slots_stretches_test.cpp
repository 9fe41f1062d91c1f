// set and apply write a stretch of records under one lock: the bytes they leave are those of
// one record at a time, a record the board holds is waited for alone, and a USER.LST the
// board replaces between two stretches is followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "2_host/syscalls.h"
#include "3_data/save_protocol.h"
#include "5_app/slots.h"
#include "5_app/slots_harness.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/commanded_board.h"
#include "support/commands.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/syscalls_guard.h"

namespace {

using Outcome = CommandOutcome;
constexpr const char* kDrive = DriveBoard::kDrive;
constexpr int64_t kRecord = kUserRecordSize;

// Every write-lock call of the file layer, in order: its range and whether it was refused.
struct LockCall {
    int64_t start = 0, length = 0;
    bool refused = false;
};
std::vector<LockCall> theLockCalls;
bool theStretchesRefused = false;  // refuse every lock wider than a record
LockHolder* theHolder = nullptr;   // let go once it was refused theRefusalsLeft times
int theRefusalsLeft = 0;

int RecordingLock(int fd, int command, struct flock* lock) {
    if (lock->l_type != F_WRLCK) return ::fcntl(fd, command, lock);
    if (theStretchesRefused && lock->l_len > kRecord) {
        theLockCalls.push_back({lock->l_start, lock->l_len, true});
        errno = EAGAIN;
        return -1;
    }
    const int result = ::fcntl(fd, command, lock);
    const int error = errno;
    const bool refused = result < 0 && (error == EAGAIN || error == EACCES);
    theLockCalls.push_back({lock->l_start, lock->l_len, refused});
    if (refused && theHolder != nullptr && --theRefusalsLeft == 0) {
        theHolder->LetGo();
        theHolder = nullptr;
    }
    errno = error;
    return result;
}

void RecordLocks(bool refuseStretches) {
    theLockCalls.clear();
    theStretchesRefused = refuseStretches;
    Syscalls().lock = RecordingLock;
}

int64_t LocksOfOneRecord() {
    int64_t count = 0;
    for (const LockCall& call : theLockCalls) count += call.length == kRecord;
    return count;
}

// The same command on the same board twice: once with every stretch's lock refused, so that
// each record goes alone through the editor's save, and once in stretches. Every byte of the
// file (random outside the names and user numbers) ends the same, and so does what it says.
TEST(SlotsStretches, WriteWhatOneRecordAtATimeWrote) {
    DriveBoard board(RandomisedUsers(150, 71));  // records 1 to 149: three stretches
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "listed.tsv", "tsv"));
    // Rows of the listing that differ, in runs with unchanged ones between them.
    ASSERT_EQ(0, Slots({"set", kDrive, "--records", "30-100", "3=200", "9=1"}).code);
    ASSERT_EQ(0, Slots({"set", kDrive, "--records", "120-121", "15=0"}).code);
    ASSERT_EQ(0, Slots({"set", kDrive, "7", "1=5"}).code);
    const std::vector<uint8_t> start = board.Bytes();
    const std::vector<std::vector<std::string>> commands = {
        {"set", kDrive, "--all", "4=9", "11=0"},
        {"set", kDrive, "--records", "60-130", "2=7"},
        {"set", kDrive, "--records", "63-66", "6=66"},
        {"apply", kDrive, dir / "listed.tsv"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[2]);
        SyscallsGuard guard;
        ASSERT_TRUE(WriteFileBytes(board.userFile, start));
        RecordLocks(true);
        const Outcome alone = Slots(command);
        const std::vector<uint8_t> aloneBytes = board.Bytes();
        EXPECT_GT(LocksOfOneRecord(), 0);
        ASSERT_TRUE(WriteFileBytes(board.userFile, start));
        RecordLocks(false);
        const Outcome stretched = Slots(command);
        EXPECT_EQ(0, LocksOfOneRecord());  // no record went alone
        EXPECT_EQ(0, stretched.code) << stretched.err;
        EXPECT_EQ(alone.code, stretched.code);
        EXPECT_EQ(alone.out, stretched.out);
        EXPECT_EQ(alone.err, stretched.err);
        EXPECT_NE(start, aloneBytes);
        EXPECT_EQ(aloneBytes, board.Bytes());
    }
    EXPECT_EQ(board.image, board.Bytes());  // the last, apply, put the listing back
}

// A row's user is found by name among the live records, in a stretch as alone: a name that
// stands at two records is written at neither, though each row's record holds it; and is
// told so even where the row holds what its record holds.
TEST(SlotsStretches, ARowWhoseNameStandsTwiceIsNotWritten) {
    std::vector<UserRecord> users = NumberedUsers(10);
    std::copy(users[3].bytes, users[3].bytes + 1 + users[3].bytes[0], users[7].bytes);
    DriveBoard board(users);
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "listed.tsv", "tsv"));
    const Outcome unchanged = Slots({"apply", kDrive, dir / "listed.tsv"});
    EXPECT_EQ(1, unchanged.code);
    EXPECT_NE(std::string::npos, unchanged.err.find("record 3 (USER 3, user 3): the name stands "
                                                    "at 2 records now (3, 7); not written\n"))
        << unchanged.err;
    EXPECT_EQ(board.image, board.Bytes());
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "2=77"}).code);
    const std::vector<uint8_t> changed = board.Bytes();
    const Outcome outcome = Slots({"apply", kDrive, dir / "listed.tsv"});
    EXPECT_EQ(1, outcome.code);
    EXPECT_NE(std::string::npos,
              outcome.err.find("record 3 (USER 3, user 3): the name stands at 2 records now (3, "
                               "7); not written\n"))
        << outcome.err;
    EXPECT_NE(std::string::npos,
              outcome.err.find("record 7 (USER 3, user 7): the name stands at 2 records now (3, "
                               "7); not written\n"))
        << outcome.err;
    std::vector<uint8_t> expected = board.image;
    for (const int n : {3, 7})
        for (int i = 0; i < kRecord; ++i) expected[n * kRecord + i] = changed[n * kRecord + i];
    EXPECT_EQ(expected, board.Bytes());
}

// The board gives the record that --name picked to another user after the pick, just before
// the lock: under the lock the record no longer holds the user, and nothing is written there.
std::string theRenamedFile;
int RenamingLock(int fd, int command, struct flock* lock) {
    if (lock->l_type == F_WRLCK && !theRenamedFile.empty()) {
        const int file = ::open(theRenamedFile.c_str(), O_WRONLY);
        const char name[] = "\x05OTHER";
        EXPECT_EQ(6, ::pwrite(file, name, 6, 3 * kRecord));
        ::close(file);
        theRenamedFile.clear();
    }
    return ::fcntl(fd, command, lock);
}

TEST(SlotsStretches, ASelectedRecordGivenToAnotherUserIsNotWritten) {
    DriveBoard board(NumberedUsers(5));
    ASSERT_TRUE(board.ready);
    SyscallsGuard guard;
    theRenamedFile = board.userFile;
    Syscalls().lock = RenamingLock;
    const Outcome outcome = Slots({"set", kDrive, "--name", "user 3", "6=99"});
    EXPECT_TRUE(theRenamedFile.empty());
    EXPECT_EQ(1, outcome.code);
    EXPECT_NE(std::string::npos, outcome.err.find("the user is no longer in USER.LST"))
        << outcome.err;
    std::vector<uint8_t> expected = board.image;
    std::copy_n("\x05OTHER", 6, expected.begin() + 3 * kRecord);
    EXPECT_EQ(expected, board.Bytes());
}

// The board holds record 5 of the first stretch: that stretch's lock is refused once, its
// records are then saved one at a time, and only record 5 waits (until the board lets go);
// the next stretch goes under one lock again.
TEST(SlotsStretches, ARecordTheBoardHoldsCostsItsWaitAndTheRestNothing) {
    DriveBoard board(NumberedUsers(100));  // records 1 to 99: two stretches
    ASSERT_TRUE(board.ready);
    LockHolder holder;
    ASSERT_TRUE(holder.Start(board.userFile, LockKind::OpenFileDescription, 5 * kRecord, kRecord));
    SyscallsGuard guard;
    RecordLocks(false);
    theHolder = &holder;
    theRefusalsLeft = 3;  // the stretch, then record 5 twice
    const Outcome outcome = Slots({"set", kDrive, "--all", "6=1", "--wait", "5"});
    theHolder = nullptr;
    EXPECT_EQ(0, outcome.code) << outcome.err;
    EXPECT_EQ("99 records written\n", outcome.out);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(WithSlots(board.image, 1, 99, {{6, 1}}), board.Bytes());
    std::vector<LockCall> expected = {{kRecord, kStretchRecords * kRecord, true}};
    for (int n = 1; n <= kStretchRecords; ++n) {
        if (n == 5) expected.push_back({5 * kRecord, kRecord, true});
        if (n == 5) expected.push_back({5 * kRecord, kRecord, true});
        expected.push_back({n * kRecord, kRecord, false});
    }
    expected.push_back({(kStretchRecords + 1) * kRecord, (99 - kStretchRecords) * kRecord, false});
    ASSERT_EQ(expected.size(), theLockCalls.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("lock call " + std::to_string(i));
        EXPECT_EQ(expected[i].start, theLockCalls[i].start);
        EXPECT_EQ(expected[i].length, theLockCalls[i].length);
        EXPECT_EQ(expected[i].refused, theLockCalls[i].refused);
    }
}

// A board that holds the whole file past every wait: of all the records only the first is
// waited for, once in the pass and once at the end (two waits, each of many tries); every
// other record is tried once in the pass and once at the end, and each stretch once.
TEST(SlotsStretches, ABoardHoldingTheWholeFileCostsTwoWaits) {
    constexpr int kRecords = 100;  // two stretches
    DriveBoard board(NumberedUsers(kRecords + 1));
    ASSERT_TRUE(board.ready);
    const FileState before = BackdatedStateOf(board.userFile);
    LockHolder holder;
    ASSERT_TRUE(
        holder.Start(board.userFile, LockKind::OpenFileDescription, kRecord, kRecords * kRecord));
    SyscallsGuard guard;
    RecordLocks(false);
    const Outcome outcome = Slots({"set", kDrive, "--all", "5=1", "--wait=1"});
    holder.Release();
    EXPECT_EQ(kSlotsExitHeld, outcome.code);
    EXPECT_NE(std::string::npos,
              outcome.err.find("nurvak-slots: 0 records written, 100 held by the board and not "
                               "written, 0 failed\n"))
        << outcome.err;
    EXPECT_TRUE(before == StateOf(board.userFile));
    std::vector<int> tries(kRecords + 1, 0);
    int stretches = 0, waits = 0;
    bool inWait = false;
    for (const LockCall& call : theLockCalls) {
        EXPECT_TRUE(call.refused);
        if (call.length > kRecord) {
            ++stretches;
            inWait = false;
            continue;
        }
        const int n = static_cast<int>(call.start / kRecord);
        ASSERT_TRUE(n >= 1 && n <= kRecords) << call.start;
        ++tries[n];
        if (n == 1 && !inWait) ++waits;
        inWait = n == 1;
    }
    EXPECT_EQ(2, stretches);
    EXPECT_EQ(2, waits);
    EXPECT_GT(tries[1], 2);  // tries 20 ms apart in each of the two waits of a second
    // Once in the pass, and at the end once (twice when a millisecond of the wait was left).
    for (int n = 2; n <= kRecords; ++n) {
        EXPECT_GE(tries[n], 2) << "record " << n;
        EXPECT_LE(tries[n], 3) << "record " << n;
    }
}

// The board puts a new USER.LST in place while the first stretch is written: the second
// stretch looks at the name, and reads and writes the new file, with the board's own change
// kept; the old file gets nothing after the first stretch.
std::string theUserFile;
std::vector<uint8_t> theReplacement;
bool theReplaced = false;
ssize_t ReplacingWrite(int fd, const void* buffer, size_t count, off_t offset) {
    const ssize_t put = ::pwrite(fd, buffer, count, offset);
    if (!theReplaced) {
        theReplaced = true;
        // The new file as the board wrote it: the old one with this first write in it, and a
        // change of the board's own in record 70.
        const std::string old = ReadHostBytes(theUserFile);
        theReplacement.assign(old.begin(), old.end());
        theReplacement[70 * kRecord + kBoardsChangeOffset] ^= 0x5A;
        const bool replaced = WriteFileBytes(theUserFile + ".NEW", theReplacement) &&
                              ::link(theUserFile.c_str(), (theUserFile + ".OLD").c_str()) == 0 &&
                              ::rename((theUserFile + ".NEW").c_str(), theUserFile.c_str()) == 0;
        EXPECT_TRUE(replaced);
    }
    return put;
}

TEST(SlotsStretches, AFileReplacedBetweenStretchesIsFollowed) {
    DriveBoard board(RandomisedUsers(100, 72));  // records 1 to 99
    ASSERT_TRUE(board.ready);
    SyscallsGuard guard;
    theUserFile = board.userFile;
    theReplaced = false;
    Syscalls().pwrite = ReplacingWrite;
    const Outcome outcome = Slots({"set", kDrive, "--all", "8=3"});
    ASSERT_TRUE(theReplaced);
    EXPECT_EQ(0, outcome.code) << outcome.err;
    EXPECT_EQ("99 records written\n", outcome.out);
    EXPECT_EQ(WithSlots(theReplacement, 1, 99, {{8, 3}}), board.Bytes());
    const std::string old = ReadHostBytes(board.userFile + ".OLD");
    EXPECT_EQ(WithSlots(board.image, 1, kStretchRecords, {{8, 3}}),
              std::vector<uint8_t>(old.begin(), old.end()));
    ::unlink((board.userFile + ".OLD").c_str());
}

// apply compares every row without a lock first: a listing whose rows all hold what the
// board holds (a deleted record among them, still deleted) takes no lock at all and writes
// nothing.
TEST(SlotsStretches, AnUnchangedListingTakesNoLock) {
    std::vector<UserRecord> users = RandomisedUsers(150, 73);  // records 1 to 149
    users[100].bytes[kUserNumberOffset] = users[100].bytes[kUserNumberOffset + 1] = 0;
    DriveBoard board(users);
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "listed.tsv", "tsv"));
    SyscallsGuard guard;
    RecordLocks(false);
    const Outcome outcome = Slots({"apply", kDrive, dir / "listed.tsv"});
    EXPECT_EQ(0, outcome.code) << outcome.err;
    EXPECT_EQ("0 records written, 149 unchanged\n", outcome.out);
    EXPECT_TRUE(theLockCalls.empty()) << theLockCalls.size() << " lock calls";
    EXPECT_EQ(board.image, board.Bytes());
}

// Between apply's pass without a lock and the lock of the one stretch that holds a differing
// row (record 40), the board writes a byte outside the slots of that row's record, a slot of
// record 41 in the same stretch and one of record 100 in a stretch of unchanged rows. Under
// the lock the stretch is read again: the board's byte is kept beside the row's slots, and
// record 41 is decided there (it differs now: the listed value goes back); the stretch of
// record 100 is not locked, and the board's value, written after the pass, stands.
std::string theBoardFile;
int BoardWritingLock(int fd, int command, struct flock* lock) {
    if (lock->l_type == F_WRLCK && !theBoardFile.empty()) {
        const int file = ::open(theBoardFile.c_str(), O_WRONLY);
        const uint8_t outside = 0xA5, slot = 201;
        EXPECT_EQ(1, ::pwrite(file, &outside, 1, 40 * kRecord + 500));
        EXPECT_EQ(1, ::pwrite(file, &slot, 1, 41 * kRecord + kCallSpreadOffset + 2));
        EXPECT_EQ(1, ::pwrite(file, &slot, 1, 100 * kRecord + kCallSpreadOffset + 2));
        ::close(file);
        theBoardFile.clear();
    }
    return RecordingLock(fd, command, lock);
}

TEST(SlotsStretches, ARowChangedBeforeItsLockIsMergedUnderIt) {
    DriveBoard board(RandomisedUsers(150, 74));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "listed.tsv", "tsv"));
    ASSERT_EQ(0, Slots({"set", kDrive, "40", "7=99"}).code);
    std::vector<uint8_t> expected = board.image;
    expected[40 * kRecord + 500] = 0xA5;
    expected[100 * kRecord + kCallSpreadOffset + 2] = 201;
    SyscallsGuard guard;
    RecordLocks(false);
    theBoardFile = board.userFile;
    Syscalls().lock = BoardWritingLock;
    const Outcome outcome = Slots({"apply", kDrive, dir / "listed.tsv"});
    EXPECT_TRUE(theBoardFile.empty());
    EXPECT_EQ(0, outcome.code) << outcome.err;
    EXPECT_EQ("2 records written, 147 unchanged\n", outcome.out);
    ASSERT_EQ(1u, theLockCalls.size());  // the one stretch of records 1 to 64
    EXPECT_EQ(kRecord, theLockCalls[0].start);
    EXPECT_EQ(kStretchRecords * kRecord, theLockCalls[0].length);
    EXPECT_EQ(expected, board.Bytes());
}

}  // namespace
