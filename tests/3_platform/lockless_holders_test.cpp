#include "3_platform/lockless_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "3_platform/syscalls.h"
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

// Which running programs count: by the executable the kernel ran, and only while they hold
// this very file.
TEST_F(LocklessHoldersTest, NamesOnlyALocklessProgramThatHoldsTheFile) {
    ASSERT_TRUE(CopySleepAs(tree.path, "dosbox-x"));
    // A name that counts, started through a link to a program that does not.
    MakeDirectory(tree / "via");
    ASSERT_EQ(0, ::symlink((tree / "dosbox-x").c_str(), (tree / "via/dosbox").c_str()));
    const struct {
        const char* directory;
        const char* program;
        const char* holds;  // the file it has open, if any
        bool named;
    } cases[] = {
        {"", "dosbox", "USER.LST", true},     {"", "dosbox-x", "USER.LST", false},
        {"via", "dosbox", "USER.LST", false}, {"", "dosbox", "OTHER.LST", false},
        {"", "dosbox", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + "/" + c.program + " holding " +
                     (c.holds ? c.holds : "nothing"));
        ProgramHolder program;
        const std::string directory = c.directory[0] ? tree / c.directory : tree.path;
        ASSERT_TRUE(program.Start(directory, c.program, c.holds ? tree / c.holds : ""));
        LocklessHolder holder;
        EXPECT_EQ(c.named, FindLocklessHolder(file, holder));
        if (c.named) {
            EXPECT_EQ(program.pid, holder.pid);
            EXPECT_STREQ(c.program, holder.program);
        }
    }
}

// The same file reached through another name is the same file.
TEST_F(LocklessHoldersTest, TheFileIsKnownByItsInodeNotItsName) {
    ASSERT_EQ(0, ::link(userFile.c_str(), (tree / "SECOND.LST").c_str()));
    ProgramHolder program;
    ASSERT_TRUE(program.Start(tree.path, "dosbox", tree / "SECOND.LST"));
    LocklessHolder holder;
    EXPECT_TRUE(FindLocklessHolder(file, holder));
    EXPECT_EQ(program.pid, holder.pid);
}

// An executable that cannot be followed (deleted since, or in a sandbox of its own) is known
// by the process's own name.
TEST_F(LocklessHoldersTest, WithoutTheExecutableTheProcessNameCounts) {
    ProgramHolder program;
    ASSERT_TRUE(program.Start(tree.path, "dosbox", userFile));
    Syscalls().realpath = [](const char* path, char* resolved) -> char* {
        if (std::strncmp(path, "/proc/", 6) == 0) {
            errno = ENOENT;
            return nullptr;
        }
        return ::realpath(path, resolved);
    };
    LocklessHolder holder;
    EXPECT_TRUE(FindLocklessHolder(file, holder));
    EXPECT_EQ(program.pid, holder.pid);
    EXPECT_STREQ("dosbox", holder.program);
}

// Where /proc cannot be read, nothing is said, even with such a program holding the file.
TEST_F(LocklessHoldersTest, AnUnreadableProcSaysNothing) {
    ProgramHolder program;
    ASSERT_TRUE(program.Start(tree.path, "dosbox", userFile));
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
