#include "2_host/lockless_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "2_host/syscalls.h"
#include "support/dos_board.h"
#include "support/host_files.h"
#include "support/program_holder.h"
#include "support/syscalls_guard.h"

namespace {

struct LocklessHoldersTest : ::testing::Test {
    SyscallsGuard guard;
    TempDir tree;
    std::string userFile = tree / "USER.LST";
    std::string otherFile = tree / "OTHER.LST";
    HostFile file;
    void SetUp() override {
        WriteHostBytes(userFile, std::string(1170, 'u'));
        WriteHostBytes(otherFile, std::string(1170, 'o'));
        file.fd = ::open(userFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file.fd, 0);
    }
    void TearDown() override { CloseHostFile(file); }
};

// Which running programs count: by what the program file holds, whatever its name, and only
// while they hold this very file.
TEST_F(LocklessHoldersTest, NamesOnlyALocklessProgramThatHoldsTheFile) {
    const struct {
        const char* program;
        const char* bytes;  // after the program's own
        const char* holds;  // the file it has open, if any
        const char* named;  // nullptr: not named
    } cases[] = {
        {"dosbox", kDosBoxBytes, "USER.LST", "DOSBox 0.74"},
        {"dosbox-debug", kDosBoxBytes, "USER.LST", "DOSBox 0.74"},
        {"bbs-emulator", kDosBoxBytes, "USER.LST", "DOSBox 0.74"},  // a renamed copy
        {"dosbox", kDosBoxStagingBytes, "USER.LST", "DOSBox Staging"},
        {"dosbox", kDosBoxXBytes, "USER.LST", nullptr},  // passes locks on
        {"dosbox", "", "USER.LST", nullptr},             // the name alone
        {"dosbox", kDosBoxBytes, "OTHER.LST", nullptr},
        {"dosbox", kDosBoxBytes, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " holding " + (c.holds ? c.holds : "nothing") +
                     " after " + c.bytes);
        ProgramHolder program;
        ASSERT_TRUE(program.Start(tree.path, c.program, c.holds ? tree / c.holds : "", c.bytes));
        LocklessHolder holder;
        EXPECT_EQ(c.named != nullptr, FindLocklessHolder(file, holder));
        if (c.named) {
            EXPECT_EQ(program.pid, holder.pid);
            EXPECT_STREQ(c.named, holder.program);
        }
    }
}

// A loader that runs the program named on its command line (ld.so, an emulator of another
// machine) is known by that program.
TEST_F(LocklessHoldersTest, ALoadersProgramIsTheOneItsCommandLineNames) {
    const char* loader = "/lib64/ld-linux-x86-64.so.2";
    if (::access(loader, X_OK) != 0) GTEST_SKIP() << loader << " is not here";
    ASSERT_TRUE(CopySleepAs(tree.path, "emu", kDosBoxBytes));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::open(userFile.c_str(), O_RDWR) < 0) ::_exit(1);
        ::execl(loader, "ld.so", (tree / "emu").c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    LocklessHolder holder;
    // Until the loader has mapped the program, the process is still this test's copy.
    bool named = false;
    for (int tries = 0; tries < 200 && !named; ++tries) {
        named = FindLocklessHolder(file, holder) && holder.pid == child;
        if (!named) ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    WaitForExitCode(child);
    EXPECT_TRUE(named);
    EXPECT_STREQ("DOSBox 0.74", holder.program);
}

// The same file reached through another name is the same file.
TEST_F(LocklessHoldersTest, TheFileIsKnownByItsInodeNotItsName) {
    ASSERT_EQ(0, ::link(userFile.c_str(), (tree / "SECOND.LST").c_str()));
    ProgramHolder program;
    ASSERT_TRUE(program.Start(tree.path, "dosbox", tree / "SECOND.LST", kDosBoxBytes));
    LocklessHolder holder;
    EXPECT_TRUE(FindLocklessHolder(file, holder));
    EXPECT_EQ(program.pid, holder.pid);
}

// An executable that cannot be read (in a sandbox of its own) is known by the process's own
// name.
TEST_F(LocklessHoldersTest, WithoutTheExecutableTheProcessNameCounts) {
    ProgramHolder program;
    ASSERT_TRUE(program.Start(tree.path, "dosbox", userFile));
    Syscalls().open = [](const char* path, int flags) {
        const size_t length = std::strlen(path);
        if (std::strncmp(path, "/proc/", 6) == 0 && length > 4 &&
            std::strcmp(path + length - 4, "/exe") == 0) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags);
    };
    LocklessHolder holder;
    EXPECT_TRUE(FindLocklessHolder(file, holder));
    EXPECT_EQ(program.pid, holder.pid);
    EXPECT_STREQ("dosbox", holder.program);
}

// Where /proc cannot be read, nothing is said, even with such a program holding the file;
// processes of another account are counted as not looked at.
TEST_F(LocklessHoldersTest, AnUnreadableProcSaysNothing) {
    ProgramHolder program;
    ASSERT_TRUE(program.Start(tree.path, "dosbox", userFile, kDosBoxBytes));
    static std::string hidden, nothingOpen;
    hidden = "/proc/" + std::to_string(program.pid) + "/fd";
    // Every other process shows no open file, so that the count is the program's alone: an
    // ordinary account cannot look at other accounts' processes, and they come and go.
    nothingOpen = tree / "nothing-open";
    ASSERT_EQ(0, ::mkdir(nothingOpen.c_str(), 0700));
    Syscalls().opendir = [](const char* path) -> DIR* {
        if (hidden == path) {
            errno = EACCES;
            return nullptr;
        }
        if (std::strncmp(path, "/proc/", 6) == 0) return ::opendir(nothingOpen.c_str());
        return ::opendir(path);
    };
    const HolderLook look = LookForHolders(file);
    EXPECT_FALSE(look.found);
    EXPECT_EQ(1, look.hidden);
    ResetSyscalls();
    LocklessHolder holder;
    ASSERT_TRUE(FindLocklessHolder(file, holder));  // seen while /proc can be read
    Syscalls().opendir = [](const char* path) -> DIR* {
        if (std::strncmp(path, "/proc", 5) == 0) {
            errno = EACCES;
            return nullptr;
        }
        return ::opendir(path);
    };
    holder = LocklessHolder{};
    EXPECT_FALSE(FindLocklessHolder(file, holder));
    EXPECT_EQ(0, holder.pid);
}

}  // namespace

// The real emulator (Debian's DOSBox 0.74, and its debug build, and a renamed copy), headless,
// running a DOS board that keeps USER.LST open: its record lock is refused inside the
// emulator, nothing of it reaches the host, and the emulator is named by what it is.
TEST_F(LocklessHoldersTest, NamesTheRealDosBoxHoldingTheFileUnderAnyName) {
    if (FindOnPath("nasm").empty()) GTEST_SKIP() << "nasm is not installed";
    const std::string dosbox = FindOnPath("dosbox");
    const std::string debug = FindOnPath("dosbox-debug");
    if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
    const std::string renamed = tree / "bbs-emulator";
    WriteHostBytes(renamed, ReadHostBytes(dosbox));
    ASSERT_EQ(0, ::chmod(renamed.c_str(), 0755));
    std::vector<std::string> emulators = {dosbox, renamed};
    if (!debug.empty()) emulators.push_back(debug);
    for (const std::string& emulator : emulators) {
        SCOPED_TRACE(emulator);
        TempDir run;
        const std::string drive = run / "drive";
        MakeDirectory(drive);
        MakeDirectory(run / "home");
        WriteHostBytes(drive + "/USER.LST", std::string(1170, 'u'));
        HostFile ours;
        ours.fd = ::open((drive + "/USER.LST").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(ours.fd, 0);
        DosBoard board;
        std::string why;
        ASSERT_TRUE(board.Start(emulator, drive, run / "home", why)) << why;
        LocklessHolder holder;
        const bool named = FindLocklessHolder(ours, holder);
        // What a host process sees of record 1: no lock of the DOS program's.
        struct flock query = {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        query.l_start = 585;
        query.l_len = 585;
        EXPECT_EQ(0, ::fcntl(ours.fd, F_OFD_GETLK, &query));
        EXPECT_EQ(F_UNLCK, query.l_type);
        EXPECT_EQ("1", board.LockAnswer());  // invalid function
        EXPECT_TRUE(named);
        EXPECT_EQ(board.pid, holder.pid);
        EXPECT_STREQ("DOSBox 0.74", holder.program);
        EXPECT_TRUE(board.LetGo());
        CloseHostFile(ours);
    }
}
