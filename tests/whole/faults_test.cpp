// The whole program, headless, meeting file faults: what the operator is told, the exit code,
// and that USER.LST holds nothing but what a completed save wrote.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_host/host_failure.h"
#include "2_host/syscalls.h"
#include "3_data/dos_sharing.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/screen.h"
#include "support/syscalls_guard.h"

namespace {

constexpr size_t kRecord = kUserRecordSize;
const std::string kPrompt = "Enter Option: (J:ump,M:odify,Q:uit,[:Back,]:Forward): ";

// The session of every save fault: slot 1 of record 1 gets 5 (it held 11), a mistyped slot
// number gives the notice during which the fault is laid, and Q leaves the record, which
// saves it; a key then closes the closing screen.
constexpr const char* kSession = "M1\r5\rM99\rQ ";
constexpr uint8_t kStored = 5;

// What the screen shows after a failed save: the prompt that took the Q, the messages on the
// rows under it in light grey on black, nothing below.
void ExpectFailureRows(const ScreenShot& screen, const std::vector<std::string>& messages) {
    EXPECT_EQ(Padded(kPrompt + "Q"), screen.text[11]);
    EXPECT_EQ(Runs({{0x02, 54}, {0x07, 26}}), screen.attrs[11]);
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(Padded(messages[i]), screen.text[12 + i]);
        EXPECT_EQ(Runs({{0x07, 80}}), screen.attrs[12 + i]);
    }
    for (size_t row = 12 + messages.size(); row < 24; ++row) {
        EXPECT_EQ(Padded(""), screen.text[row]) << row + 1;
        EXPECT_EQ(Runs({{0x07, 80}}), screen.attrs[row]) << row + 1;
    }
}

// What the injected system calls are to do in one case, and what they saw: laid out anew
// for every test and every case of a table.
struct FaultPlan {
    // Seen by every open.
    int writerFd = -1;  // the save's open for writing
    int statusFd = -1;  // STATUS.DAT's open
    // Failing transfers.
    int pieceLimit = 0;  // bytes a write may take; 0 for no limit
    int failAfter = 0;   // calls that go through before the calls fail
    int failures = -1;   // calls that fail then; below 0 for all
    int failErrno = 0;
    // A USER.LST replaced under the save.
    const DriveBoard* swappedBoard = nullptr;  // the board whose USER.LST a save finds replaced
    bool replaceAlways = false;                // at every try of the save, not once
    // Interruptions given to each call of one kind before it goes through, and in all.
    int interruptions = 0;
    int pending = 0;
    int interrupted = 0;
    // The wait for the board's lock.
    int64_t grantNs = 0;
    int waitInterruptions = 0;
    bool triedBefore = false;
    int signalsAtTry = 0;
    int interruptFd = -1;  // takes a byte for each interrupted wait
    // The directory read of a lookup without regard to case: it fails once an entry that
    // matches USER.LST was given, or else at once.
    bool readFailsAfterMatch = false;
    bool matchGiven = false;
};
FaultPlan thePlan;

int TrackingOpen(const char* path, int flags) {
    const int fd = ::open(path, flags);
    if ((flags & O_ACCMODE) == O_WRONLY) thePlan.writerFd = fd;
    const size_t length = std::strlen(path);
    if (length >= 10 && std::strcmp(path + length - 10, "STATUS.DAT") == 0) thePlan.statusFd = fd;
    return fd;
}

bool FailsNow() {
    if (thePlan.failAfter > 0) {
        --thePlan.failAfter;
        return false;
    }
    if (thePlan.failures == 0) return false;
    if (thePlan.failures > 0) --thePlan.failures;
    return true;
}

ssize_t LimitedPwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (thePlan.failErrno != 0 && FailsNow()) return errno = thePlan.failErrno, -1;
    if (thePlan.pieceLimit > 0 && count > static_cast<size_t>(thePlan.pieceLimit))
        count = thePlan.pieceLimit;
    return ::pwrite(fd, buffer, count, offset);
}

ssize_t FailingPread(int fd, void* buffer, size_t count, off_t offset) {
    if (FailsNow()) return errno = thePlan.failErrno, -1;
    return ::pread(fd, buffer, count, offset);
}

int FailingSync(int) {
    return errno = EIO, -1;
}

// The fixture resets the injections and the file layer around every test, whatever way the
// test ends.
struct FaultTest : ::testing::Test {
    SyscallsGuard guard;
    void SetUp() override { Arm(); }
    // For each case of a table as well.
    static void Arm() {
        ResetSyscalls();
        thePlan = FaultPlan{};
        Syscalls().open = TrackingOpen;
    }
};

// The same users (names and user numbers) with every other byte the board's own: what a board
// that rewrote USER.LST into a new file leaves.
std::vector<uint8_t> SameUsersRewritten(int count) {
    std::vector<uint8_t> bytes = UserFileBytes(NumberedUsers(count));
    const std::vector<uint8_t> other = UserFileBytes(NumberedUsers(count, 100));
    for (size_t i = 0; i < bytes.size(); ++i) {
        const size_t at = i % kUserRecordSize;
        const bool identity = at < 16 || (at >= kUserNumberOffset && at < kUserNumberOffset + 2);
        if (!identity) bytes[i] = other[i];
    }
    return bytes;
}
const std::vector<uint8_t> kOtherBoard = SameUsersRewritten(3);
const std::vector<uint8_t> kOtherBoardTooShort = SameUsersRewritten(1);
const std::vector<uint8_t> kOtherUsers = UserFileBytes(NumberedUsers(3, 100));
const std::vector<uint8_t> kNothing;

// Removes USER.LST; its inode stays reachable as OLD.LST so the test can tell that nothing
// was written into it.
void Remove(const DriveBoard& board) {
    ASSERT_EQ(0, ::link(board.userFile.c_str(), (board.dir + "/OLD.LST").c_str()));
    ASSERT_EQ(0, ::unlink(board.userFile.c_str()));
}

// Replaces USER.LST by a new file (a new inode) of the given content, or by a directory.
void Recreate(const DriveBoard& board, const std::vector<uint8_t>* content) {
    Remove(board);
    if (content == nullptr) {
        ASSERT_EQ(0, ::mkdir(board.userFile.c_str(), 0755));
    } else {
        ASSERT_TRUE(WriteFileBytes(board.userFile, *content));
    }
}

// Replaces USER.LST as the save opens it for reading again, just after its open for writing:
// the two opens of one save find different files.
int SwappingOpen(const char* path, int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY && thePlan.writerFd >= 0 &&
        thePlan.swappedBoard != nullptr) {
        const DriveBoard* board = thePlan.swappedBoard;
        thePlan.swappedBoard = nullptr;
        Recreate(*board, &kOtherBoard);
    }
    return TrackingOpen(path, flags);
}

// Replaces USER.LST as the save asks for the record's lock, as a board that writes a new
// file and renames it over the old one would while the save waits: once, or at every try.
int SwappingLock(int fd, int command, struct flock* lock) {
    if (lock->l_type == F_WRLCK && thePlan.swappedBoard != nullptr) {
        const DriveBoard* board = thePlan.swappedBoard;
        if (!thePlan.replaceAlways) {
            thePlan.swappedBoard = nullptr;
            Recreate(*board, &kOtherBoard);
        } else {
            const std::string fresh = board->dir + "/NEW.LST";
            EXPECT_TRUE(WriteFileBytes(fresh, kOtherBoard));
            EXPECT_EQ(0, ::rename(fresh.c_str(), board->userFile.c_str()));
        }
    }
    return ::fcntl(fd, command, lock);
}

TEST_F(FaultTest, SaveFaultsAreReportedAndLeaveOnlyWhatWasWritten) {
    struct Case {
        const char* what;
        std::function<void(const DriveBoard&)> duringVisit;
        std::vector<std::string> messages;  // none: the save completes and the run ends with 0
        // USER.LST afterwards, from the original image.
        std::function<std::vector<uint8_t>(std::vector<uint8_t>)> expected;
        bool oldFileKept = false;  // the replaced inode, OLD.LST, holds the original image
        int leftAs = S_IFREG;      // what USER.LST is afterwards; 0: nothing
        // The save found no record for its user: nothing written, named at the end, exit 1.
        bool notSaved = false;
    };
    auto stored = [](std::vector<uint8_t> bytes) {
        bytes[SlotOffset(1, 1)] = kStored;
        return bytes;
    };
    auto unchanged = [](std::vector<uint8_t> bytes) { return bytes; };
    const std::string kWrite = "Unable to write USER.LST!";
    const std::map<std::string, std::string> kReasons = {
        {"removed", "open for writing"},
        {"replaced by a directory", "open for writing"},
        {"replaced at every try", "another file stood at the name at every try"},
        {"no space", "write"},
        {"a short write, then no space", "No space left on device"},
        {"a short write over the slot, then no space once", "No space left on device"},
        {"write fails at once with EIO", "write"},
        {"flush fails", "flush to disk"},
        {"read again fails", "read"},
    };
    const Case cases[] = {
        // The board cut the file: a record that is gone is not written back.
        {"emptied",
         [](const DriveBoard& b) { ASSERT_EQ(0, ::truncate(b.userFile.c_str(), 0)); },
         {},
         [](std::vector<uint8_t>) { return std::vector<uint8_t>(); },
         false,
         S_IFREG,
         true},
        {"cut at the record's end",
         [](const DriveBoard& b) { ASSERT_EQ(0, ::truncate(b.userFile.c_str(), 2 * kRecord)); },
         {},
         [&](std::vector<uint8_t> bytes) {
             bytes.resize(2 * kRecord);
             return stored(bytes);
         }},
        // Removed and made anew: the save opens USER.LST by name, so it goes into the file
        // that the name stands for at the moment of the save, merged with what that holds.
        {"recreated with the record",
         [](const DriveBoard& b) { Recreate(b, &kOtherBoard); },
         {},
         [&](std::vector<uint8_t>) { return stored(kOtherBoard); },
         true},
        // A record that is not there, or another user in it, is not written: the save says
        // so and the session goes on.
        {"recreated without the record",
         [](const DriveBoard& b) { Recreate(b, &kOtherBoardTooShort); },
         {},
         [](std::vector<uint8_t>) { return kOtherBoardTooShort; },
         true,
         S_IFREG,
         true},
        {"recreated empty",
         [](const DriveBoard& b) { Recreate(b, &kNothing); },
         {},
         [](std::vector<uint8_t>) { return kNothing; },
         true,
         S_IFREG,
         true},
        {"recreated with other users",
         [](const DriveBoard& b) { Recreate(b, &kOtherUsers); },
         {},
         [](std::vector<uint8_t>) { return kOtherUsers; },
         true,
         S_IFREG,
         true},
        {"removed", Remove, {"Unable to access USER.LST!"}, nullptr, true, 0},
        {"replaced by a directory",
         [](const DriveBoard& b) { Recreate(b, nullptr); },
         {"Unable to access USER.LST!"},
         nullptr,
         true,
         S_IFDIR},
        // Replaced within the save: the save starts over on the file the name stands for
        // now, so what is read again comes from the file written.
        {"recreated between the save's two opens",
         [](const DriveBoard& b) {
             thePlan.swappedBoard = &b;
             Syscalls().open = SwappingOpen;
         },
         {},
         [&](std::vector<uint8_t>) { return stored(kOtherBoard); },
         true},
        {"recreated while the save waits for the lock",
         [](const DriveBoard& b) {
             thePlan.swappedBoard = &b;
             Syscalls().lock = SwappingLock;
         },
         {},
         [&](std::vector<uint8_t>) { return stored(kOtherBoard); },
         true},
        // A name that never holds still: after a few tries the save gives up, reported.
        {"replaced at every try",
         [](const DriveBoard& b) {
             thePlan.swappedBoard = &b;
             thePlan.replaceAlways = true;
             Syscalls().lock = SwappingLock;
         },
         {"Unable to access USER.LST!"},
         [](std::vector<uint8_t>) { return kOtherBoard; }},
        // The write itself.
        {"no space",
         [](const DriveBoard&) {
             thePlan.failErrno = ENOSPC;
             Syscalls().pwrite = LimitedPwrite;
         },
         {kWrite},
         unchanged},
        // The first piece holds bytes the file already has; the rest is refused.
        {"a short write, then no space",
         [](const DriveBoard&) {
             thePlan.pieceLimit = 300;
             thePlan.failAfter = 1;
             thePlan.failErrno = ENOSPC;
             Syscalls().pwrite = LimitedPwrite;
         },
         {kWrite},
         unchanged},
        // The first piece holds the stored slot; the disk refuses the next one, once. What
        // went out is put back, so the failed save leaves the record as it was.
        {"a short write over the slot, then no space once",
         [](const DriveBoard&) {
             thePlan.pieceLimit = kCallSpreadOffset + 10;
             thePlan.failAfter = 1;
             thePlan.failures = 1;
             thePlan.failErrno = ENOSPC;
             Syscalls().pwrite = LimitedPwrite;
         },
         {kWrite},
         unchanged},
        {"short writes, carried on",
         [](const DriveBoard&) {
             thePlan.pieceLimit = 100;
             Syscalls().pwrite = LimitedPwrite;
         },
         {},
         stored},
        {"write fails at once with EIO",
         [](const DriveBoard&) {
             thePlan.failErrno = EIO;
             Syscalls().pwrite = LimitedPwrite;
         },
         {kWrite},
         unchanged},
        // The record reached the file but not the disk: a failed save all the same.
        {"flush fails",
         [](const DriveBoard&) { Syscalls().fdatasync = FailingSync; },
         {kWrite},
         stored},
        // The record as the file holds it under the lock cannot be read.
        {"read again fails",
         [](const DriveBoard&) {
             thePlan.failErrno = EIO;
             Syscalls().pread = FailingPread;
         },
         {"Unable to read USER.LST!"},
         unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arm();
        DriveBoard board(NumberedUsers(3));
        ASSERT_TRUE(board.ready);
        HeadlessConsole con;
        con.backend.Type(kSession);
        bool changed = false;
        std::string atTheEnd;  // the screen in the pause before the closing screen
        con.backend.onPause = [&](uint16_t ms) {
            // The notice, not the banner's second, nor the pause before the end.
            if (ms == 2000 && changed) atTheEnd = ScreenDump();
            if (ms == 2000 && !changed) c.duringVisit(board);
            changed = changed || ms == 2000;
        };
        const int code = RunOnBoard();
        const ScreenShot screen = TakeScreenShot();
        ResetSyscalls();

        if (c.notSaved) {
            EXPECT_EQ(kExitFileFailure, code) << ScreenDump();
            EXPECT_NE(std::string::npos, atTheEnd.find("Not saved: USER 1 (record 1)")) << atTheEnd;
        } else if (c.messages.empty()) {
            EXPECT_EQ(kExitNormal, code) << ScreenDump();
        } else {
            EXPECT_EQ(kExitFileFailure, code);
            ExpectFailureRows(screen, c.messages);
            // What the program tells once its screen is gone: the line, then what was tried
            // on which host path and why.
            ASSERT_GE(KeptFailureLineCount(), 2);
            EXPECT_EQ(c.messages[0], KeptFailureLine(0));
            const std::string detail = KeptFailureLine(1);
            EXPECT_NE(std::string::npos, detail.find(kReasons.at(c.what))) << detail;
            EXPECT_NE(std::string::npos, detail.find(board.userFile)) << detail;
        }
        struct stat left = {};
        const bool exists = ::stat(board.userFile.c_str(), &left) == 0;
        EXPECT_EQ(c.leftAs, exists ? static_cast<int>(left.st_mode & S_IFMT) : 0);
        if (c.expected) {
            EXPECT_EQ(c.expected(board.image), board.Bytes());
        }
        if (c.oldFileKept) {
            EXPECT_EQ(board.image, ReadFileBytes(board.dir + "/OLD.LST"));
        }
    }
}

// Faults of the name lookup: USER.LST is on the host as "user.lst" (and, where a case says
// so, "User.Lst" as well), so only a read of its directory finds it.
DIR* UnreadableDirectory(const char*) {
    return errno = EACCES, nullptr;
}

dirent* FailingReaddir(DIR* dir) {
    if (!thePlan.readFailsAfterMatch || thePlan.matchGiven) return errno = EIO, nullptr;
    dirent* entry = ::readdir(dir);
    if (entry != nullptr && ::strcasecmp(entry->d_name, "USER.LST") == 0) thePlan.matchGiven = true;
    return entry;
}

char* NoWorkingDirectory(char*, size_t) {
    return errno = EACCES, nullptr;
}

char* NoRealPath(const char*, char*) {
    return errno = EACCES, nullptr;
}

// What the operator sees when USER.LST cannot be had before the first record: the message on
// the bottom row, in white, under the title banner, and exit code 1.
void ExpectUserFileRefused(int code, const HeadlessConsole& con) {
    EXPECT_EQ(kExitFileFailure, code);
    EXPECT_EQ(0, con.backend.bells);
    EXPECT_EQ(Padded("Unable to access USER.LST!"), RowText(25)) << ScreenDump();
    EXPECT_EQ(Runs({{0x0F, 80}}), RowAttrs(25));
    for (int row = 7; row < 25; ++row) EXPECT_EQ(Padded(""), RowText(row)) << row;
}

TEST_F(FaultTest, ADirectoryThatCannotBeReadNamesNoFile) {
    const struct {
        const char* what;
        void (*inject)();
        bool secondName;  // "User.Lst" beside "user.lst"
        bool found;       // the run goes as ever, into the smallest name that matches
    } cases[] = {
        {"read whole", [] {}, true, true},
        {"cannot be opened", [] { Syscalls().opendir = UnreadableDirectory; }, false, false},
        {"read fails at once", [] { Syscalls().readdir = FailingReaddir; }, false, false},
        // A part of the directory may not hold the smallest of the names that match: the
        // lookup would go to another file than a whole read would.
        {"read fails after a name that matches",
         [] {
             thePlan.readFailsAfterMatch = true;
             Syscalls().readdir = FailingReaddir;
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Arm();
        DriveBoard board(NumberedUsers(3));
        ASSERT_TRUE(board.ready);
        const std::string lower = board.dir + "/user.lst", mixed = board.dir + "/User.Lst";
        ASSERT_EQ(0, ::rename(board.userFile.c_str(), lower.c_str()));
        if (c.secondName) {
            ASSERT_TRUE(WriteFileBytes(mixed, kOtherBoard));
        }
        c.inject();
        HeadlessConsole con;
        con.backend.Type(kSession);
        const int code = RunOnBoard();
        ResetSyscalls();
        EXPECT_EQ(board.image, ReadFileBytes(lower));
        if (c.found) {
            EXPECT_EQ(kExitNormal, code) << ScreenDump();
            std::vector<uint8_t> expected = kOtherBoard;
            expected[SlotOffset(1, 1)] = kStored;
            EXPECT_EQ(expected, ReadFileBytes(mixed));
        } else {
            ExpectUserFileRefused(code, con);
            if (c.secondName) {
                EXPECT_EQ(kOtherBoard, ReadFileBytes(mixed));
            }
        }
        EXPECT_FALSE(HostExists(board.userFile));
    }
}

// The board named relative to the current directory and its drive by no variable: the drive
// root is the STATUS.DAT directory, made absolute with realpath, else with getcwd. With
// neither it cannot be placed.
TEST_F(FaultTest, ADriveRootThatCannotBeMadeAbsoluteNamesNoFile) {
    const struct {
        const char* what;
        void (*inject)();
        bool placed;
    } cases[] = {
        {"realpath fails", [] { Syscalls().realpath = NoRealPath; }, true},
        {"getcwd fails", [] { Syscalls().getcwd = NoWorkingDirectory; }, true},
        {"both fail",
         [] {
             Syscalls().realpath = NoRealPath;
             Syscalls().getcwd = NoWorkingDirectory;
         },
         false},
    };
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Arm();
        DriveBoard board(NumberedUsers(3));
        ASSERT_TRUE(board.ready);
        ScopedVariable noVariable("NURVAK_DRIVE_F", nullptr);
        const size_t slash = board.dir.rfind('/');
        const std::string parent = slash == 0 ? "/" : board.dir.substr(0, slash);
        const std::string relative = board.dir.substr(slash + 1);
        ASSERT_EQ(0, ::chdir(parent.c_str()));
        c.inject();
        int code;
        {
            HeadlessConsole con;
            con.backend.Type(kSession);
            code = RunOnBoard(relative);
            ResetSyscalls();
            if (!c.placed) ExpectUserFileRefused(code, con);
        }
        ASSERT_EQ(0, ::chdir(saved));
        std::vector<uint8_t> expected = board.image;
        if (c.placed) {
            EXPECT_EQ(kExitNormal, code) << ScreenDump();
            expected[SlotOffset(1, 1)] = kStored;
        }
        EXPECT_EQ(expected, board.Bytes());
    }
}

// Faults before the first record: the message stands where the program was writing.
ssize_t StatusPread(int fd, void* buffer, size_t count, off_t offset) {
    if (fd == thePlan.statusFd) {
        if (FailsNow()) return errno = thePlan.failErrno, -1;
        if (thePlan.pieceLimit > 0 && count > static_cast<size_t>(thePlan.pieceLimit))
            count = thePlan.pieceLimit;
    }
    return ::pread(fd, buffer, count, offset);
}

TEST_F(FaultTest, FaultsBeforeTheFirstRecordShowTheirMessage) {
    const struct {
        const char* what;
        std::function<void(const DriveBoard&)> prepare;
        int row;
        std::string message;
        std::string attrs;
        int bells;
    } cases[] = {
        {"STATUS.DAT cannot be read",
         [](const DriveBoard&) {
             thePlan.failErrno = EIO;
             Syscalls().pread = StatusPread;
         },
         1, "Unable to read STATUS.DAT!", Runs({{0x07, 80}}), 3},
        {"STATUS.DAT fails after a piece",
         [](const DriveBoard&) {
             thePlan.pieceLimit = 4096;
             thePlan.failAfter = 1;
             thePlan.failErrno = EIO;
             Syscalls().pread = StatusPread;
         },
         1, "Unable to read STATUS.DAT!", Runs({{0x07, 80}}), 3},
        {"USER.LST is a directory",
         [](const DriveBoard& b) {
             ASSERT_EQ(0, ::unlink(b.userFile.c_str()));
             ASSERT_EQ(0, ::mkdir(b.userFile.c_str(), 0755));
         },
         25, "Unable to access USER.LST!", Runs({{0x0F, 80}}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Arm();
        DriveBoard board(NumberedUsers(3));
        ASSERT_TRUE(board.ready);
        c.prepare(board);
        HeadlessConsole con;
        const int code = RunOnBoard();
        ResetSyscalls();
        EXPECT_EQ(kExitFileFailure, code);
        EXPECT_EQ(c.bells, con.backend.bells);
        EXPECT_EQ(Padded(c.message), RowText(c.row)) << ScreenDump();
        EXPECT_EQ(c.attrs, RowAttrs(c.row));
        // Above it only the title banner, when it was shown; nothing below.
        const int firstBlank = c.row == 1 ? 2 : 7;
        for (int row = firstBlank; row < c.row; ++row) EXPECT_EQ(Padded(""), RowText(row)) << row;
        for (int row = c.row + 1; row <= kScreenRows; ++row)
            EXPECT_EQ(Padded(""), RowText(row)) << row;
    }
}

// The visit as the board sees it: during the notice USER.LST loses its write permission. As
// root the mode binds only once CAP_DAC_OVERRIDE is gone, so the run is made in a child that
// gives it up (or, where the system will not let it go, whose opens honour the mode), and the
// child leaves its screen in a file for the test to read.
int ModeBindingOpen(const char* path, int flags) {
    struct stat status;
    if ((flags & O_ACCMODE) != O_RDONLY && ::stat(path, &status) == 0 &&
        (status.st_mode & 0222) == 0)
        return errno = EACCES, -1;
    return TrackingOpen(path, flags);
}

TEST_F(FaultTest, UserFileMadeReadOnlyDuringTheVisitRefusesTheSave) {
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    const std::string screenFile = board.dir + "/SCREEN";
    const int code = RunInChild([&] {
        if (!DropDacOverride()) Syscalls().open = ModeBindingOpen;
        bool bound = false;  // the mode refused a write open when the save came
        int runCode;
        {
            HeadlessConsole con;
            con.backend.Type(kSession);
            con.backend.onPause = [&](uint16_t ms) {
                if (ms != 2000) return;
                if (::chmod(board.userFile.c_str(), 0444) != 0) return;
                const int probe = Syscalls().open(board.userFile.c_str(), O_WRONLY);
                bound = probe < 0 && errno == EACCES;
                if (probe >= 0) ::close(probe);
            };
            runCode = RunOnBoard();
            std::vector<uint8_t> rows;
            const ScreenShot screen = TakeScreenShot();
            for (int row = 0; row < kScreenRows; ++row) {
                rows.insert(rows.end(), screen.text[row].begin(), screen.text[row].end());
                rows.insert(rows.end(), screen.attrs[row].begin(), screen.attrs[row].end());
                rows.push_back('\n');
            }
            if (!WriteFileBytes(screenFile, rows)) return 92;
        }
        return bound ? runCode : 91;
    });
    ASSERT_NE(91, code) << "the file mode did not refuse the write";
    EXPECT_EQ(kExitFileFailure, code);
    const std::vector<uint8_t> rows = ReadFileBytes(screenFile);
    ScreenShot screen;
    for (size_t at = 0; at < rows.size();) {
        const size_t end = std::find(rows.begin() + at, rows.end(), '\n') - rows.begin();
        ASSERT_GE(end - at, 80u);
        screen.text.emplace_back(rows.begin() + at, rows.begin() + at + 80);
        screen.attrs.emplace_back(rows.begin() + at + 80, rows.begin() + end);
        at = end + 1;
    }
    ASSERT_EQ(25u, screen.text.size());
    ExpectFailureRows(screen, {"Unable to access USER.LST!"});
    EXPECT_EQ(board.image, board.Bytes());
}

// Breaks the call with EINTR the planned number of times in a row, then lets it through.
bool Interrupted() {
    if (thePlan.pending < thePlan.interruptions) {
        ++thePlan.pending;
        ++thePlan.interrupted;
        errno = EINTR;
        return true;
    }
    thePlan.pending = 0;
    return false;
}

int InterruptedOpen(const char* path, int flags) {
    return Interrupted() ? -1 : TrackingOpen(path, flags);
}
ssize_t InterruptedPread(int fd, void* buffer, size_t count, off_t offset) {
    return Interrupted() ? -1 : ::pread(fd, buffer, count, offset);
}
ssize_t InterruptedPwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return Interrupted() ? -1 : ::pwrite(fd, buffer, count, offset);
}
int InterruptedLock(int fd, int command, struct flock* lock) {
    return Interrupted() ? -1 : ::fcntl(fd, command, lock);
}
int InterruptedSync(int fd) {
    return Interrupted() ? -1 : ::fdatasync(fd);
}
// An interrupted close has released the descriptor all the same; it is never made again.
int InterruptedClose(int fd) {
    ::close(fd);
    ++thePlan.interrupted;
    return errno = EINTR, -1;
}

TEST_F(FaultTest, InterruptedCallsAreMadeAgainAndTheSaveCompletes) {
    const struct {
        const char* what;
        void (*inject)();
        int times;
    } cases[] = {
        {"open", [] { Syscalls().open = InterruptedOpen; }, 1},
        {"open", [] { Syscalls().open = InterruptedOpen; }, 3},
        {"pread", [] { Syscalls().pread = InterruptedPread; }, 1},
        {"pread", [] { Syscalls().pread = InterruptedPread; }, 3},
        {"pwrite", [] { Syscalls().pwrite = InterruptedPwrite; }, 1},
        {"pwrite", [] { Syscalls().pwrite = InterruptedPwrite; }, 3},
        {"lock and unlock", [] { Syscalls().lock = InterruptedLock; }, 1},
        {"lock and unlock", [] { Syscalls().lock = InterruptedLock; }, 3},
        {"fdatasync", [] { Syscalls().fdatasync = InterruptedSync; }, 1},
        {"fdatasync", [] { Syscalls().fdatasync = InterruptedSync; }, 3},
        {"close", [] { Syscalls().close = InterruptedClose; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " x" + std::to_string(c.times));
        Arm();
        DriveBoard board(NumberedUsers(3));
        ASSERT_TRUE(board.ready);
        thePlan.interruptions = c.times;
        // From the start: the reads of STATUS.DAT and of the visit meet them too.
        c.inject();
        HeadlessConsole con;
        con.backend.Type(kSession);
        const int code = RunOnBoard();
        ResetSyscalls();
        EXPECT_EQ(kExitNormal, code) << ScreenDump();
        EXPECT_GE(thePlan.interrupted, c.times);
        std::vector<uint8_t> expected = board.image;
        expected[SlotOffset(1, 1)] = kStored;
        EXPECT_EQ(expected, board.Bytes());
    }
}

// Real signals while the save waits for the board's lock: a child takes the record's lock
// during the visit, signals the editor every millisecond until signals have come between the
// wait's tries a few times, then lets go. The wait goes on after each signal, and the save
// follows the release.
volatile sig_atomic_t signalsCaught = 0;

void CountSignal(int) {
    signalsCaught = signalsCaught + 1;
}

// Counts the refused tries of the wait after which a signal of the child had come since the
// try before, and reports each on interruptFd.
int TimedLock(int fd, int command, struct flock* lock) {
    const int result = ::fcntl(fd, command, lock);
    if (lock->l_type == F_WRLCK && result != 0 && (errno == EAGAIN || errno == EACCES)) {
        const sig_atomic_t caught = signalsCaught;
        if (thePlan.triedBefore && caught != thePlan.signalsAtTry) {
            ++thePlan.waitInterruptions;
            const int saved = errno;
            if (thePlan.interruptFd >= 0 && ::write(thePlan.interruptFd, "I", 1) != 1) {
            }
            errno = saved;
        }
        thePlan.triedBefore = true;
        thePlan.signalsAtTry = caught;
    }
    if (lock->l_type == F_WRLCK && result == 0) thePlan.grantNs = MonotonicNs();
    return result;
}

TEST_F(FaultTest, SignalsDuringTheLockWaitDoNotStopTheSave) {
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    struct sigaction quiet = {}, saved = {};
    quiet.sa_handler = CountSignal;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no restart: a sleep or a blocked call returns EINTR
    ASSERT_EQ(0, sigaction(SIGUSR1, &quiet, &saved));
    const pid_t editor = ::getpid();
    int report[2], interrupts[2];
    ASSERT_EQ(0, ::pipe(report));
    ASSERT_EQ(0, ::pipe(interrupts));
    thePlan.interruptFd = interrupts[1];
    pid_t board_pid = -1;
    Syscalls().lock = TimedLock;
    HeadlessConsole con;
    con.backend.Type(kSession);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000) return;
        board_pid = ::fork();
        if (board_pid != 0) {
            ::close(report[1]);  // a child that dies early ends the read
            char ready = 0;
            while (::read(report[0], &ready, 1) < 0 && errno == EINTR) {
            }
            return;
        }
        const int fd = ::open(board.userFile.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kRecord;
        lock.l_len = kRecord;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
        if (::write(report[1], "L", 1) != 1) ::_exit(2);
        // Signals sent before the save reaches its wait meet other calls; go on until the
        // wait itself was interrupted three times, within a bound the wait outlasts.
        const int64_t deadline = MonotonicNs() + 3000000000LL;
        int seen = 0;
        while (seen < 3) {
            if (MonotonicNs() > deadline) ::_exit(4);
            ::kill(editor, SIGUSR1);
            pollfd interrupted = {interrupts[0], POLLIN, 0};
            char byte = 0;
            if (::poll(&interrupted, 1, 1) == 1 && ::read(interrupts[0], &byte, 1) == 1) ++seen;
        }
        const int64_t released = MonotonicNs();
        lock.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &lock);
        if (::write(report[1], &released, sizeof released) != sizeof released) ::_exit(3);
        ::_exit(0);
    };
    const int code = RunOnBoard();
    ResetSyscalls();
    int64_t released = 0;
    const bool reported = ::read(report[0], &released, sizeof released) == sizeof released;
    const int childCode = board_pid > 0 ? WaitForExitCode(board_pid) : -1;
    thePlan.interruptFd = -1;
    ::close(report[0]);
    ::close(interrupts[0]);
    ::close(interrupts[1]);
    sigaction(SIGUSR1, &saved, nullptr);  // the board child is gone: no signal can follow

    ASSERT_GT(board_pid, 0) << "the visit never reached its notice";
    EXPECT_EQ(0, childCode) << "4: the wait was not interrupted three times in time";
    EXPECT_GE(thePlan.waitInterruptions, 3);
    EXPECT_EQ(kExitNormal, code) << ScreenDump();
    ASSERT_TRUE(reported);
    EXPECT_GE(thePlan.grantNs, released);  // the save had the lock only once the board let go
    std::vector<uint8_t> expected = board.image;
    expected[SlotOffset(1, 1)] = kStored;
    EXPECT_EQ(expected, board.Bytes());
    RecordProperty("wait_interruptions", thePlan.waitInterruptions);
    std::printf("lock wait interrupted %d times\n", thePlan.waitInterruptions);
}

}  // namespace
