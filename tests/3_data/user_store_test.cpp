#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "2_host/syscalls.h"
#include "3_data/save_protocol.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/host_files.h"
#include "support/syscalls_guard.h"

namespace {

constexpr size_t kRecord = kUserRecordSize;

// A USER.LST of whole records (and optional loose bytes after them) in a fresh directory;
// every byte differs from its neighbours so a misplaced write shows.
struct UserFileOnDisk {
    std::string dir;
    std::string path;
    std::vector<uint8_t> image;

    explicit UserFileOnDisk(size_t records, size_t extra = 0) {
        dir = MakeTempDirectory("nurvak-store");
        path = dir + "/USER.LST";
        image.resize(records * kRecord + extra);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
        Write(image);
    }
    ~UserFileOnDisk() { RemoveTree(dir); }
    void Write(const std::vector<uint8_t>& bytes) const {
        EXPECT_TRUE(WriteFileBytes(path, bytes));
    }
    std::vector<uint8_t> Read() const { return ReadFileBytes(path); }
    ShortString Name() const { return MakeText(path.c_str()); }
};

UserStore OpenStore(const UserFileOnDisk& file) {
    UserStore store;
    EXPECT_TRUE(OpenUserStore(file.Name(), store));
    return store;
}

// A visit: read record n, store values in some slots.
UserRecord Edited(const UserStore& store, RecordNumber n,
                  std::initializer_list<std::pair<int, uint8_t>> values, SlotMask& mask) {
    UserRecord record;
    EXPECT_TRUE(ReadUserRecord(store, n, record));
    mask = 0;
    for (auto [slot, value] : values) {
        record.bytes[kCallSpreadOffset + slot] = value;
        mask |= SlotBit(slot);
    }
    return record;
}

TEST(UserStore, ReadsWholeRecordsOnly) {
    UserFileOnDisk file(2, 100);
    UserStore store = OpenStore(file);
    UserRecord record;
    ASSERT_TRUE(ReadUserRecord(store, 1, record));
    EXPECT_EQ(0, std::memcmp(record.bytes, file.image.data() + kRecord, kRecord));
    // The 100 loose bytes belong to no record.
    EXPECT_FALSE(ReadUserRecord(store, 2, record));
    EXPECT_FALSE(ReadUserRecord(store, 3, record));
    EXPECT_TRUE(CloseUserStore(store));
}

TEST(UserStore, HighestRecordNumberStopsAt65535) {
    const struct {
        uint64_t size;
        int32_t highest;
    } cases[] = {
        {0, -1},
        {584, -1},
        {585, 0},
        {1169, 0},
        {1270, 1},
        {251 * kRecord, 250},
        {65536 * kRecord, 65535},
        {65536 * kRecord + 584, 65535},
        {65537 * kRecord, 65535},
        {uint64_t{1} << 40, 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(c.highest, HighestRecordNumber(c.size)) << c.size;
}

TEST(UserStore, SaveChangesOnlyTheStoredSlots) {
    UserFileOnDisk file(4, 17);
    UserStore store = OpenStore(file);
    SlotMask mask;
    // Slot 4 gets the value it already holds: it still counts as stored.
    const uint8_t same = file.image[SlotOffset(2, 4)];
    UserRecord record = Edited(store, 2, {{1, 0}, {4, same}, {15, 255}}, mask);
    ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, 2, record, mask).failure);

    std::vector<uint8_t> expected = file.image;
    expected[SlotOffset(2, 1)] = 0;
    expected[SlotOffset(2, 15)] = 255;
    EXPECT_EQ(expected, file.Read());
    // The open for reading was replaced and still works.
    UserRecord again;
    ASSERT_TRUE(ReadUserRecord(store, 2, again));
    EXPECT_EQ(0, again.bytes[kCallSpreadOffset + 1]);
    EXPECT_TRUE(CloseUserStore(store));
}

TEST(UserStore, ChangesOfAnotherWriterDuringTheVisitSurvive) {
    UserFileOnDisk file(3);
    UserStore store = OpenStore(file);
    SlotMask mask;
    const uint8_t held = file.image[SlotOffset(1, 5)];
    // The operator stores slot 3 and re-stores slot 5 with the value it showed.
    UserRecord record = Edited(store, 1, {{3, 200}, {5, held}}, mask);

    // Meanwhile the board rewrites the record: a new name, slots 3, 5 and 9, the user number.
    std::vector<uint8_t> board = file.image;
    board[kRecord + 0] = 3;
    std::memcpy(&board[kRecord + 1], "BOB", 3);
    board[SlotOffset(1, 3)] = 11;
    board[SlotOffset(1, 5)] = static_cast<uint8_t>(held + 1);
    board[SlotOffset(1, 9)] = 99;
    board[kRecord + kUserNumberOffset] = 42;
    file.Write(board);

    ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, 1, record, mask).failure);
    std::vector<uint8_t> expected = board;
    expected[SlotOffset(1, 3)] = 200;
    expected[SlotOffset(1, 5)] = held;
    EXPECT_EQ(expected, file.Read());
    CloseUserStore(store);
}

TEST(UserStore, RecordCutOffByTheBoardIsNotWrittenAndTheFileDoesNotGrow) {
    UserFileOnDisk file(3);
    UserStore store = OpenStore(file);
    SlotMask mask;
    UserRecord record = Edited(store, 2, {{1, 1}}, mask);
    std::vector<uint8_t> cut(file.image.begin(), file.image.begin() + 2 * kRecord + 300);
    file.Write(cut);

    SaveResult result = SaveUserRecord(store, 2, record, mask);
    EXPECT_EQ(SaveFailure::Write, result.failure);
    EXPECT_FALSE(result.closeFailed);
    EXPECT_EQ(cut, file.Read());
    CloseUserStore(store);
}

// The order of the system calls of one save, as the file layer makes them.
std::vector<std::string> theCalls;
int theWriterFd = -1;

int TraceOpen(const char* path, int flags) {
    int fd = ::open(path, flags);
    const int access = flags & O_ACCMODE;
    theCalls.push_back(access == O_WRONLY ? "open-w" : access == O_RDONLY ? "open-r" : "open-rw");
    if (access == O_WRONLY) theWriterFd = fd;
    return fd;
}
int TraceLock(int fd, int command, struct flock* lock) {
    theCalls.push_back(std::string(lock->l_type == F_UNLCK ? "unlock" : "lock") +
                       (command == F_OFD_SETLK ? "-ofd " : "-classic ") +
                       std::to_string(lock->l_start) + "+" + std::to_string(lock->l_len));
    return ::fcntl(fd, command, lock);
}
ssize_t TracePread(int fd, void* buffer, size_t count, off_t offset) {
    theCalls.push_back("pread " + std::to_string(offset) + "+" + std::to_string(count));
    return ::pread(fd, buffer, count, offset);
}
ssize_t TracePwrite(int fd, const void* buffer, size_t count, off_t offset) {
    theCalls.push_back("pwrite " + std::to_string(offset) + "+" + std::to_string(count) +
                       (fd == theWriterFd ? "" : " (not the writer)"));
    return ::pwrite(fd, buffer, count, offset);
}
int TraceFstat(int fd, struct stat* status) {
    theCalls.push_back("fstat");
    return ::fstat(fd, status);
}
int TraceStat(const char* path, struct stat* status) {
    theCalls.push_back("stat");
    return ::stat(path, status);
}
int TraceSync(int fd) {
    theCalls.push_back("fdatasync");
    return ::fdatasync(fd);
}
int TraceClose(int fd) {
    theCalls.push_back(fd == theWriterFd ? "close-w" : "close");
    return ::close(fd);
}
// The components of a host path that a lookup looks for ("." and ".." it does not).
size_t Components(const std::string& path) {
    size_t count = 0;
    for (size_t at = 0; at < path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string piece = path.substr(at, end - at);
        if (!piece.empty() && piece != "." && piece != "..") ++count;
        at = end + 1;
    }
    return count;
}

// The calls on open files go through the tracing entries; the rest of the table stays.
void TraceCalls() {
    FileSyscalls& calls = Syscalls();
    calls.open = TraceOpen;
    calls.pread = TracePread;
    calls.pwrite = TracePwrite;
    calls.fstat = TraceFstat;
    calls.lock = TraceLock;
    calls.fdatasync = TraceSync;
    calls.close = TraceClose;
    calls.stat = TraceStat;
}

TEST(UserStore, SaveOpensFirstLocksOnlyTheRecordAndFlushesBeforeUnlocking) {
    // Record 113 is the first whose offset does not fit 16 bits.
    for (RecordNumber n : {RecordNumber{3}, RecordNumber{113}, RecordNumber{114}}) {
        SCOPED_TRACE("record " + std::to_string(n));
        UserFileOnDisk file(116);
        UserStore store = OpenStore(file);
        SlotMask mask;
        UserRecord record = Edited(store, n, {{2, 2}}, mask);
        SyscallsGuard guard;
        theCalls.clear();
        theWriterFd = -1;
        TraceCalls();
        ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, n, record, mask).failure);
        ResetSyscalls();

        const std::string at = std::to_string(n * kRecord);
        // Each open looks its name up first, one component at a time: a stat of each as
        // written, and no directory read where every component is there as written.
        const std::vector<std::string> lookup(Components(file.path), "stat");
        std::vector<std::string> expected = {"close"};  // the old open for reading goes first
        expected.insert(expected.end(), lookup.begin(), lookup.end());
        expected.push_back("open-w");
        expected.push_back("fstat");  // the open for writing (the file layer checks it is a file)
        expected.insert(expected.end(), lookup.begin(), lookup.end());
        const std::vector<std::string> rest = {
            "open-r",
            "fstat",                    // the new open for reading, before any lock exists
            "fstat",                    //
            "fstat",                    // both opens reach the same file
            "lock-ofd " + at + "+585",  //
            "fstat",                    //
            "stat",                     // and the name still stands for it under the lock
            "fstat",                    // the record must still lie wholly in the file
            "pread " + at + "+585",     // what the file holds now
            "pwrite " + at + "+585",    //
            "fdatasync",                //
            "unlock-ofd " + at + "+585",
            "close-w",
        };
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(expected, theCalls);
        std::vector<uint8_t> bytes = file.image;
        bytes[SlotOffset(n, 2)] = 2;
        EXPECT_EQ(bytes, file.Read());
        CloseUserStore(store);
    }
}

// A bulk save flushes once at its end, through the open for reading, and a failed flush is
// reported there.
TEST(UserStore, DeferredSyncFlushesOnceAtTheEnd) {
    UserFileOnDisk file(4);
    UserStore store = OpenStore(file);
    store.deferSync = true;
    SyscallsGuard guard;
    theCalls.clear();
    theWriterFd = -1;
    TraceCalls();
    for (RecordNumber n = 1; n <= 3; ++n) {
        SlotMask mask;
        ResetSyscalls();
        const UserRecord record = Edited(store, n, {{5, 0}}, mask);
        TraceCalls();
        ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, n, record, mask).failure);
    }
    EXPECT_EQ(0, std::count(theCalls.begin(), theCalls.end(), "fdatasync"));
    EXPECT_EQ(3, std::count(theCalls.begin(), theCalls.end(), "close-w"));
    EXPECT_TRUE(SyncUserStore(store));
    EXPECT_EQ("fdatasync", theCalls.back());
    Syscalls().fdatasync = [](int) { return errno = EIO, -1; };
    EXPECT_FALSE(SyncUserStore(store));
    ResetSyscalls();
    std::vector<uint8_t> expected = file.image;
    for (RecordNumber n = 1; n <= 3; ++n) expected[SlotOffset(n, 5)] = 0;
    EXPECT_EQ(expected, file.Read());
    CloseUserStore(store);
}

ssize_t FailingPwrite(int, const void*, size_t, off_t) {
    return errno = EIO, -1;
}
ssize_t ShortPwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return ::pwrite(fd, buffer, count > 100 ? 100 : count, offset);
}
int FailingSync(int) {
    return errno = EIO, -1;
}
int WriterCloseFails(int fd) {
    ::close(fd);
    return errno = EIO, -1;
}
int NoWriteOpen(const char* path, int flags) {
    if ((flags & O_ACCMODE) == O_WRONLY) return errno = EACCES, -1;
    return ::open(path, flags);
}
int NoReadOpen(const char* path, int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY) return errno = EMFILE, -1;
    return ::open(path, flags);
}

TEST(UserStore, FailuresOfTheSaveAreReported) {
    struct Case {
        const char* what;
        void (*inject)();
        SaveFailure failure;
        bool written;
    };
    const Case cases[] = {
        {"write fails", [] { Syscalls().pwrite = FailingPwrite; }, SaveFailure::Write, false},
        {"flush fails", [] { Syscalls().fdatasync = FailingSync; }, SaveFailure::Write, true},
        {"short writes are completed", [] { Syscalls().pwrite = ShortPwrite; }, SaveFailure::None,
         true},
        {"close of the writer fails", [] { Syscalls().close = WriterCloseFails; },
         SaveFailure::Close, true},
        {"open for writing refused", [] { Syscalls().open = NoWriteOpen; }, SaveFailure::Access,
         false},
        {"open for reading again refused", [] { Syscalls().open = NoReadOpen; },
         SaveFailure::Access, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserFileOnDisk file(2);
        UserStore store = OpenStore(file);
        SlotMask mask;
        UserRecord record = Edited(store, 1, {{7, 77}}, mask);
        SaveResult result;
        {
            SyscallsGuard guard;
            c.inject();
            result = SaveUserRecord(store, 1, record, mask);
        }
        EXPECT_EQ(c.failure, result.failure);
        EXPECT_EQ(c.written, file.Read()[SlotOffset(1, 7)] == 77);
        EXPECT_EQ(2 * kRecord, file.Read().size());
        if (result.readerOpen) CloseUserStore(store);
    }
}

TEST(UserStore, SaveWaitsForTheBoardsLockAndMergesWhatItWrote) {
    UserFileOnDisk file(3);
    UserStore store = OpenStore(file);
    SlotMask mask;
    UserRecord record = Edited(store, 2, {{6, 66}}, mask);
    // The board's whole-record write, made just before it lets go: a new user number, and
    // the slot as it was. Had the save not waited, this write would wipe the stored slot.
    const std::string boardRecord = BoardsCopy(file.image, 2);
    // As a board under the emulator locks a record for the length of its own write: it lets
    // go once the save's first try has been refused.
    LockHolder board;
    ASSERT_TRUE(
        board.Start(file.path, LockKind::OpenFileDescription, 2 * kRecord, kRecord, boardRecord));
    SyscallsGuard guard;
    LetGoAfterRefusals(board, 1);
    ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, 2, record, mask).failure);
    const int64_t savedAt = MonotonicNs();
    int64_t released = 0;
    EXPECT_TRUE(board.UnlockTime(released));  // the board's write went through whole
    EXPECT_GE(savedAt, released);

    std::vector<uint8_t> expected = WithRecord(file.image, 2, boardRecord);
    expected[SlotOffset(2, 6)] = 66;
    EXPECT_EQ(expected, file.Read());
    CloseUserStore(store);
}

std::vector<std::string> theNotices;
void KeepNotice(const char* text) {
    theNotices.emplace_back(text);
}

// The board that lets go once the save has told the operator that it waits.
LockHolder* theBoardToLetGo = nullptr;
void KeepNoticeAndLetGo(const char* text) {
    KeepNotice(text);
    if (theBoardToLetGo != nullptr) theBoardToLetGo->LetGo();
    theBoardToLetGo = nullptr;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A board that works on the record under its lock, of either kind, past the usual second (it
// lets go once the save has told the operator that it waits) and then writes back its older
// copy: the save waits for it and lays the stored slot over the board's copy.
TEST(UserStore, ABoardThatHoldsTheRecordLongIsWaitedFor) {
    for (LockKind kind : {LockKind::OpenFileDescription, LockKind::Classic}) {
        SCOPED_TRACE(kind == LockKind::Classic ? "classic lock" : "open-file-description lock");
        UserFileOnDisk file(3);
        UserStore store = OpenStore(file);
        theNotices.clear();
        store.hooks.notice = KeepNoticeAndLetGo;
        SlotMask mask;
        UserRecord record = Edited(store, 2, {{6, 66}}, mask);
        const std::string copy = BoardsCopy(file.image, 2);
        LockHolder board;
        ASSERT_TRUE(board.Start(file.path, kind, 2 * kRecord, kRecord, copy));
        theBoardToLetGo = &board;
        ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, 2, record, mask).failure);
        const int64_t savedAt = MonotonicNs();
        int64_t released = 0;
        EXPECT_TRUE(board.UnlockTime(released));
        EXPECT_GE(savedAt, released);  // it waited until the board let go

        std::vector<uint8_t> expected = WithRecord(file.image, 2, copy);
        expected[SlotOffset(2, 6)] = 66;
        EXPECT_EQ(expected, file.Read());
        EXPECT_EQ(std::vector<std::string>{"The board holds record 2: waiting for it..."},
                  theNotices);
        EXPECT_EQ(0, store.unconfirmedCount);
        CloseUserStore(store);
    }
}

// Held past the bound (the board lets go when the test says, after the check in passing): the
// write goes ahead, the board's older copy then lands on top, and the check once the board has
// let go puts the stored slot back, keeping the board's change.
TEST(UserStore, PastTheBoundTheSaveIsCheckedAgainOnceTheBoardLetsGo) {
    UserFileOnDisk file(3);
    UserStore store = OpenStore(file);
    theNotices.clear();
    store.hooks.notice = KeepNotice;
    store.boardHoldWaitMs = 1500;
    SlotMask mask;
    UserRecord record = Edited(store, 1, {{2, 22}, {9, 99}}, mask);
    const std::string copy = BoardsCopy(file.image, 1);
    LockHolder board;
    ASSERT_TRUE(board.Start(file.path, LockKind::OpenFileDescription, kRecord, kRecord, copy));
    const auto start = std::chrono::steady_clock::now();
    SyscallsGuard guard;
    CountLocks();
    ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, 1, record, mask).failure);
    const int64_t savedAt = MonotonicNs();
    EXPECT_GE(SecondsSince(start), 1.4);
    EXPECT_EQ(0, theLockCounts.unlocks);  // the lock was never granted, so nothing was unlocked
    EXPECT_EQ(1, store.unconfirmedCount);
    EXPECT_EQ(2u, theNotices.size());
    std::vector<uint8_t> written = file.image;
    written[SlotOffset(1, 2)] = 22;
    written[SlotOffset(1, 9)] = 99;
    EXPECT_EQ(written, file.Read());

    // While the board holds on, a check in passing changes nothing and does not wait.
    const auto check = std::chrono::steady_clock::now();
    ASSERT_EQ(SaveFailure::None, ConfirmSaves(store, false).failure);
    EXPECT_LT(SecondsSince(check), 0.5);
    EXPECT_EQ(1, store.unconfirmedCount);
    EXPECT_EQ(0, theLockCounts.unlocks);

    ASSERT_TRUE(board.LetGo());
    int64_t released = 0;
    ASSERT_TRUE(board.UnlockTime(released));
    EXPECT_LT(savedAt, released);  // written while the board still held the record
    EXPECT_EQ(WithRecord(file.image, 1, copy), file.Read());  // the stored values are gone
    ASSERT_EQ(SaveFailure::None, ConfirmSaves(store, false).failure);
    std::vector<uint8_t> expected = WithRecord(file.image, 1, copy);
    expected[SlotOffset(1, 2)] = 22;
    expected[SlotOffset(1, 9)] = 99;
    EXPECT_EQ(expected, file.Read());
    EXPECT_EQ(0, store.unconfirmedCount);
    CloseUserStore(store);
}

// Still held at the end: the operator is told, and a later check, once the board has let go
// without writing, finds the values in place and leaves the file alone.
TEST(UserStore, ValuesTheBoardStillHoldsAreToldOfAndCheckedLater) {
    UserFileOnDisk file(2);
    UserStore store = OpenStore(file);
    theNotices.clear();
    store.hooks.notice = KeepNotice;
    store.boardHoldWaitMs = 1200;
    SlotMask mask;
    UserRecord record = Edited(store, 1, {{1, 9}}, mask);
    LockHolder board;  // until released
    ASSERT_TRUE(board.Start(file.path, LockKind::OpenFileDescription, kRecord, kRecord));
    ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, 1, record, mask).failure);
    EXPECT_EQ(9, file.Read()[SlotOffset(1, 1)]);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SaveFailure::None, ConfirmSaves(store, true).failure);
    EXPECT_GE(SecondsSince(start), 1.1);  // it waited for the board, bounded
    EXPECT_EQ(1, store.unconfirmedCount);
    ASSERT_FALSE(theNotices.empty());
    EXPECT_EQ("The board still holds record 1: its stored values are not confirmed!",
              theNotices.back());

    board.Release();
    const std::vector<uint8_t> before = file.Read();
    SyscallsGuard guard;
    theCalls.clear();
    theWriterFd = -1;
    TraceCalls();
    ASSERT_EQ(SaveFailure::None, ConfirmSaves(store, false).failure);
    ResetSyscalls();
    EXPECT_EQ(0, store.unconfirmedCount);
    EXPECT_EQ(before, file.Read());
    for (const std::string& call : theCalls) EXPECT_EQ(call.find("pwrite"), std::string::npos);
    CloseUserStore(store);
}

// The caller can end a long wait (a signal came): the write follows the usual second.
TEST(UserStore, TheCallerCanEndTheLongWait) {
    UserFileOnDisk file(2);
    UserStore store = OpenStore(file);
    store.hooks.stopWaiting = [] { return true; };
    SlotMask mask;
    UserRecord record = Edited(store, 1, {{1, 9}}, mask);
    LockHolder board;  // until released
    ASSERT_TRUE(board.Start(file.path, LockKind::OpenFileDescription, kRecord, kRecord));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SaveFailure::None, SaveUserRecord(store, 1, record, mask).failure);
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, kBoardHoldWaitMs / 1000.0 - 1);  // not the bound
    EXPECT_EQ(9, file.Read()[SlotOffset(1, 1)]);
    EXPECT_EQ(1, store.unconfirmedCount);
    board.Release();
    CloseUserStore(store);
}

}  // namespace
