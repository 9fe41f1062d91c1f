#include "3_data/dos_sharing.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "1_base/text.h"
#include "2_host/syscalls.h"
#include "support/host_files.h"
#include "support/syscalls_guard.h"

namespace {

constexpr uint32_t kRecord = 585;

// Puts the default file layer and open mode back around every test.
struct DosSharingTest : ::testing::Test {
    SyscallsGuard guard;
};

// What an injected system call saw.
struct LockCall {
    int command;
    short type;
    off_t start, length;
};
std::vector<LockCall> theLockCalls;
std::function<int(int, struct flock*)> theLockBehaviour;
int RecordingLock(int fd, int command, struct flock* lock) {
    theLockCalls.push_back({command, lock->l_type, lock->l_start, lock->l_len});
    if (theLockBehaviour) return theLockBehaviour(command, lock);
    return ::fcntl(fd, command, lock);
}

int theOpenFlags = -1;
int RecordingOpen(const char* path, int flags) {
    theOpenFlags = flags;
    return ::open(path, flags);
}

std::string Records(int count) {
    std::string bytes;
    for (int i = 0; i < count * static_cast<int>(kRecord); ++i)
        bytes.push_back(static_cast<char>('A' + i % 26));
    return bytes;
}

HostFile OpenIn(OpenMode mode, const std::string& path) {
    SetOpenMode(mode);
    HostFile file;
    EXPECT_TRUE(OpenHostFile(PathText(path), file)) << path;
    SetOpenMode(ReadWriteCompat);
    return file;
}

}  // namespace

TEST_F(DosSharingTest, OpenModesGiveTheDosByte) {
    EXPECT_GE(DosMajorVersion(), 3);
    const struct {
        OpenMode mode;
        uint8_t byte;
    } cases[] = {{WriteDenyNone, 0x41}, {ReadDenyNone, 0x40}, {ReadWriteCompat, 0x02}};
    for (const auto& c : cases) {
        SetOpenMode(c.mode);
        EXPECT_EQ(FileOpenMode, c.byte) << int(c.mode);
    }
}

TEST_F(DosSharingTest, EachModeOpensWithItsAccessAndNeverCreates) {
    TempDir dir;
    const std::string path = dir / "USER.LST";
    WriteHostBytes(path, "abc");
    Syscalls().open = RecordingOpen;
    const struct {
        OpenMode mode;
        int access;
        bool reads, writes;
    } cases[] = {{ReadDenyNone, O_RDONLY, true, false},
                 {WriteDenyNone, O_WRONLY, false, true},
                 {ReadWriteCompat, O_RDWR, true, true}};
    for (const auto& c : cases) {
        SetOpenMode(c.mode);
        for (int open = 0; open < 2; ++open) {  // the mode holds for every open until changed
            HostFile file;
            theOpenFlags = -1;
            ASSERT_TRUE(OpenHostFile(PathText(path), file)) << int(c.mode);
            EXPECT_EQ(theOpenFlags & O_ACCMODE, c.access) << int(c.mode);
            EXPECT_EQ(theOpenFlags & (O_CREAT | O_TRUNC | O_APPEND), 0) << int(c.mode);
            char byte = 0;
            EXPECT_EQ(ReadHostFile(file, &byte, 1, 1), c.reads) << int(c.mode);
            EXPECT_EQ(WriteHostFile(file, "B", 1, 1), c.writes) << int(c.mode);
            EXPECT_TRUE(CloseHostFile(file));
        }
        HostFile absent;
        EXPECT_FALSE(OpenHostFile(PathText(dir / "NEW.LST"), absent)) << int(c.mode);
        EXPECT_FALSE(HostExists(dir / "NEW.LST")) << int(c.mode);
    }
    EXPECT_EQ(ReadHostBytes(path), "aBc");  // no truncation, no appending
}

TEST_F(DosSharingTest, OnlyRegularFilesOpen) {
    TempDir dir;
    MakeDirectory(dir / "STATUS.DAT");
    ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0600), 0);
    // A FIFO without a writer would hold a blocking open for ever: the child gives up after
    // a few seconds, which fails the test instead of hanging it.
    const int opened = RunInChild([&] {
        ::alarm(5);
        int count = 0;
        for (OpenMode mode : {ReadDenyNone, WriteDenyNone, ReadWriteCompat}) {
            SetOpenMode(mode);
            for (const std::string& path :
                 {dir / "STATUS.DAT", dir / "PIPE", std::string("/dev/null")}) {
                HostFile file;
                if (OpenHostFile(PathText(path), file)) ++count;
            }
        }
        return count;
    });
    EXPECT_EQ(opened, 0);
}

TEST_F(DosSharingTest, InterruptedAndShortTransfersAreCarriedOn) {
    TempDir dir;
    const std::string path = dir / "USER.LST";
    const std::string records = Records(3);
    WriteHostBytes(path, records);
    HostFile file = OpenIn(ReadWriteCompat, path);

    // Every call is interrupted once, then moves at most 100 bytes.
    static int calls;
    static bool interrupt;
    calls = 0;
    interrupt = false;
    Syscalls().pread = [](int fd, void* buffer, size_t count, off_t offset) -> ssize_t {
        ++calls;
        if ((interrupt = !interrupt)) {
            errno = EINTR;
            return -1;
        }
        return ::pread(fd, buffer, count < 100 ? count : 100, offset);
    };
    Syscalls().pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
        ++calls;
        if ((interrupt = !interrupt)) {
            errno = EINTR;
            return -1;
        }
        return ::pwrite(fd, buffer, count < 100 ? count : 100, offset);
    };
    char record[kRecord];
    ASSERT_TRUE(ReadHostFile(file, record, kRecord, kRecord));
    EXPECT_EQ(std::string(record, kRecord), records.substr(kRecord, kRecord));
    EXPECT_EQ(calls, 12);  // six pieces, each after one interruption

    std::string changed(kRecord, '#');
    calls = 0;
    ASSERT_TRUE(WriteHostFile(file, changed.data(), kRecord, kRecord));
    EXPECT_EQ(calls, 12);
    EXPECT_EQ(ReadHostBytes(path),
              records.substr(0, kRecord) + changed + records.substr(2 * kRecord));

    // The end of the file is a failed read, not an endless one.
    ASSERT_FALSE(ReadHostFile(file, record, kRecord, 2 * kRecord + 1));
    // A write that takes nothing is a failure at once.
    calls = 0;
    Syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t { return ++calls, 0; };
    EXPECT_FALSE(WriteHostFile(file, changed.data(), kRecord, 0));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(CloseHostFile(file));
}

// Under the default mode a file that cannot be opened for writing counts as absent. Root
// opens it anyway, so the check runs in a child that has become nobody.
TEST_F(DosSharingTest, FileExistsTakesAReadOnlyFileAsAbsentUnderTheDefaultMode) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    WriteHostBytes(dir / "USER.LST", "x");
    WriteHostBytes(dir / "READONLY.LST", "x");
    MakeDirectory(dir / "SUB");
    ASSERT_EQ(::chmod((dir / "USER.LST").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "READONLY.LST").c_str(), 0444), 0);
    const int seen = RunInChild([&] {
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            return 99;
        int bits = 0;
        SetOpenMode(ReadWriteCompat);
        if (FileExists(PathText(dir / "USER.LST"))) bits |= 1;
        if (FileExists(PathText(dir / "READONLY.LST"))) bits |= 2;
        if (FileExists(PathText(dir / "SUB"))) bits |= 4;
        if (FileExists(PathText(dir / "MISSING.LST"))) bits |= 8;
        if (FileExists(ShortString{})) bits |= 16;
        SetOpenMode(ReadDenyNone);
        if (FileExists(PathText(dir / "READONLY.LST"))) bits |= 32;
        return bits;
    });
    if (seen == 99) GTEST_SKIP() << "cannot give up root's right to open read-only files here";
    // The writable file is found, so the read-only one is absent for its mode alone.
    EXPECT_EQ(seen, 1 | 32);
}

TEST_F(DosSharingTest, TheLockCoversExactlyTheRecordAndOtherProcessesSeeIt) {
    TempDir dir;
    const std::string path = dir / "USER.LST";
    WriteHostBytes(path, Records(3));
    HostFile file = OpenIn(WriteDenyNone, path);
    LockRegion(file, LockOp, kRecord, kRecord);

    // From a second open in this process.
    const int second = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(second, 0);
    struct flock query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(second, F_OFD_GETLK, &query), 0);  // the whole file
    EXPECT_EQ(query.l_type, F_WRLCK);
    EXPECT_EQ(query.l_start, kRecord);
    EXPECT_EQ(query.l_len, kRecord);
    ::close(second);

    // From other processes, as a board with either kind of lock would look.
    for (LockKind kind : {LockKind::OpenFileDescription, LockKind::Classic}) {
        const LockProbe record = ProbeFromChild(path, kind, kRecord, kRecord);
        ASSERT_TRUE(record.ran);
        EXPECT_EQ(record.type, F_WRLCK);
        EXPECT_EQ(record.start, kRecord);
        EXPECT_EQ(record.length, kRecord);
        EXPECT_EQ(record.pid, -1);  // held by an open file description, not a process
        EXPECT_EQ(record.lockErrno, EAGAIN);
        for (int64_t neighbour : {int64_t{0}, int64_t{2 * kRecord}}) {
            const LockProbe next = ProbeFromChild(path, kind, neighbour, kRecord);
            EXPECT_EQ(next.type, F_UNLCK) << neighbour;
            EXPECT_EQ(next.lockErrno, 0) << neighbour;
        }
    }
    LockRegion(file, UnlockOp, kRecord, kRecord);
    const LockProbe after = ProbeFromChild(path, LockKind::OpenFileDescription, 0, 3 * kRecord);
    EXPECT_EQ(after.type, F_UNLCK);
    EXPECT_TRUE(CloseHostFile(file));
}

TEST_F(DosSharingTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
    TempDir dir;
    const std::string path = dir / "USER.LST";
    WriteHostBytes(path, Records(3));
    HostFile reader = OpenIn(ReadDenyNone, path);
    HostFile writer = OpenIn(WriteDenyNone, path);
    LockRegion(writer, LockOp, kRecord, kRecord);
    EXPECT_TRUE(CloseHostFile(reader));
    // The existence test opens and closes the file too.
    EXPECT_TRUE(FileExists(PathText(path)));
    for (LockKind kind : {LockKind::OpenFileDescription, LockKind::Classic})
        EXPECT_EQ(ProbeFromChild(path, kind, kRecord, kRecord).lockErrno, EAGAIN);
    EXPECT_TRUE(CloseHostFile(writer));
}

// A board holds the record until our first try is refused: the lock is ours once it lets go,
// not before.
TEST_F(DosSharingTest, ABoardLockIsWaitedForUntilItsRelease) {
    TempDir dir;
    const std::string path = dir / "USER.LST";
    WriteHostBytes(path, Records(3));
    for (LockKind kind : {LockKind::OpenFileDescription, LockKind::Classic}) {
        HostFile file = OpenIn(WriteDenyNone, path);
        LockHolder board;
        ASSERT_TRUE(board.Start(path, kind, kRecord, kRecord));
        LetGoAfterRefusals(board, 1);
        LockRegion(file, LockOp, kRecord, kRecord);
        const int64_t returned = MonotonicNs();
        int64_t released = 0;
        ASSERT_TRUE(board.UnlockTime(released));
        EXPECT_GE(returned, released);
        const LockProbe probe = ProbeFromChild(path, LockKind::Classic, kRecord, kRecord);
        EXPECT_EQ(probe.type, F_WRLCK);
        EXPECT_EQ(probe.pid, -1);  // ours, not the board's
        LockRegion(file, UnlockOp, kRecord, kRecord);
        EXPECT_TRUE(CloseHostFile(file));
    }
}

TEST_F(DosSharingTest, ALockThatIsNeverReleasedIsGivenUpAfterASecond) {
    TempDir dir;
    const std::string path = dir / "USER.LST";
    WriteHostBytes(path, Records(3));
    Syscalls().lock = RecordingLock;
    for (LockKind kind : {LockKind::OpenFileDescription, LockKind::Classic}) {
        HostFile file = OpenIn(WriteDenyNone, path);
        LockHolder board;
        ASSERT_TRUE(board.Start(path, kind, kRecord, kRecord));
        theLockCalls.clear();
        const int64_t start = MonotonicNs();
        LockRegion(file, LockOp, kRecord, kRecord);
        const int64_t waited = MonotonicNs() - start;
        EXPECT_GE(waited, 990'000'000);
        EXPECT_LT(waited, 10'000'000'000);
        // Asleep between tries: a few dozen calls where spinning would make thousands.
        EXPECT_LT(theLockCalls.size(), 60u);
        // The caller goes on and writes without the lock.
        EXPECT_TRUE(WriteHostFile(file, "#", 1, kRecord));
        EXPECT_TRUE(CloseHostFile(file));
    }
}

TEST_F(DosSharingTest, ALockOnTheNeighbouringRecordDoesNotDelay) {
    TempDir dir;
    const std::string path = dir / "USER.LST";
    WriteHostBytes(path, Records(3));
    HostFile file = OpenIn(WriteDenyNone, path);
    LockHolder board;
    ASSERT_TRUE(board.Start(path, LockKind::OpenFileDescription, 0, kRecord));
    Syscalls().lock = RecordingLock;
    theLockCalls.clear();
    LockRegion(file, LockOp, kRecord, kRecord);
    EXPECT_EQ(theLockCalls.size(), 1u);
    EXPECT_EQ(ProbeFromChild(path, LockKind::Classic, kRecord, kRecord).pid, -1);
    EXPECT_TRUE(CloseHostFile(file));
}

// What the system answers decides the kind of lock, and a refusal never stops the caller.
TEST_F(DosSharingTest, RefusedLocksFallBackOrAreLeftOut) {
    Syscalls().lock = RecordingLock;
    const int kOfd = F_OFD_SETLK, kClassic = F_SETLK;
    const struct {
        const char* what;
        std::vector<int> answers;  // errno of each call in turn, 0 for success
        std::vector<int> commands;
    } cases[] = {
        {"granted", {0}, {kOfd}},
        {"interrupted, then granted", {EINTR, 0}, {kOfd, kOfd}},
        {"no OFD locks: classic", {EINVAL, 0}, {kOfd, kClassic}},
        {"no locks at all", {ENOLCK}, {kOfd}},
        {"not supported here", {EOPNOTSUPP}, {kOfd}},
        {"no OFD locks, none at all", {EINVAL, ENOLCK}, {kOfd, kClassic}},
        // The wait is made of tries that do not block: a blocked call may ignore signals.
        {"held, then granted in the wait", {EAGAIN, 0}, {kOfd, kOfd}},
        {"held, a try interrupted", {EAGAIN, EINTR, EINTR, 0}, {kOfd, kOfd, kOfd, kOfd}},
        {"classic, held, then granted", {EINVAL, EACCES, 0}, {kOfd, kClassic, kClassic}},
        {"held, then a deadlock", {EAGAIN, EDEADLK}, {kOfd, kOfd}},
    };
    for (const auto& c : cases) {
        size_t next = 0;
        theLockBehaviour = [&](int, struct flock*) {
            const int answer = next < c.answers.size() ? c.answers[next++] : ENOLCK;
            errno = answer;
            return answer == 0 ? 0 : -1;
        };
        theLockCalls.clear();
        LockRegion(HostFile{7}, LockOp, 5 * kRecord, kRecord);
        std::vector<int> commands;
        for (const LockCall& call : theLockCalls) {
            commands.push_back(call.command);
            EXPECT_EQ(call.type, F_WRLCK) << c.what;
            EXPECT_EQ(call.start, 5 * kRecord) << c.what;
            EXPECT_EQ(call.length, kRecord) << c.what;
        }
        EXPECT_EQ(commands, c.commands) << c.what;
    }
    theLockBehaviour = nullptr;

    // Unlocking names the same range; nothing at all for an empty range.
    theLockBehaviour = [](int, struct flock*) { return 0; };
    theLockCalls.clear();
    LockRegion(HostFile{7}, UnlockOp, 5 * kRecord, kRecord);
    ASSERT_EQ(theLockCalls.size(), 1u);
    EXPECT_EQ(theLockCalls[0].type, F_UNLCK);
    EXPECT_EQ(theLockCalls[0].start, 5 * kRecord);
    EXPECT_EQ(theLockCalls[0].length, kRecord);
    theLockCalls.clear();
    LockRegion(HostFile{7}, LockOp, 0, 0);
    LockRegion(HostFile{7}, UnlockOp, 0, 0);
    EXPECT_TRUE(theLockCalls.empty());
    theLockBehaviour = nullptr;
}

namespace {
int opensSeen = 0;
int CountingOpen(const char*, int) {
    ++opensSeen;
    return -1;
}
}  // namespace

TEST(FileExists, EmptyNameOpensNothing) {
    SyscallsGuard guard;
    opensSeen = 0;
    Syscalls().open = CountingOpen;
    EXPECT_FALSE(FileExists(MakeText("")));
    EXPECT_EQ(opensSeen, 0);
    EXPECT_FALSE(FileExists(MakeText("/nonexistent-dir/USER.LST")));
    EXPECT_EQ(opensSeen, 1);
}
