#include "2_host/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "2_host/dos_name.h"
#include "support/commands.h"
#include "support/host_files.h"
#include "support/program_holder.h"

namespace {

struct FileWatchTest : ::testing::Test {
    TempDir tree;
    std::string userFile = tree / "USER.LST";
    HostPath path;
    HostFile reader;
    FileWatch watch;
    void SetUp() override {
        WriteHostBytes(userFile, std::string(1170, 'u'));
        std::snprintf(path.text, sizeof path.text, "%s", userFile.c_str());
        ASSERT_TRUE(OpenHostPath(path, HostAccess::Read, reader));
    }
    void TearDown() override {
        StopFileWatch(watch);
        CloseHostFile(reader);
    }
    // The news once the kernel has it (it queues an event before the call that made it
    // returns, so no wait is needed for this process's own doing).
    WatchNews News() { return ReadFileWatch(watch); }
};

// Another process's opens and closes count as holders; this process's own, made before the
// watch or during it, never do.
TEST_F(FileWatchTest, CountsOtherProcessesHoldingTheFileNotThisOne) {
    ASSERT_EQ(WatchReach::Everything, StartFileWatch(path, reader, 0, watch));
    News();
    EXPECT_EQ(0, OthersHoldingOpen(watch));
    HostFile writer;
    ASSERT_TRUE(OpenHostPath(path, HostAccess::Write, writer));
    ASSERT_EQ(1u, News().opens);
    EXPECT_EQ(0, OthersHoldingOpen(watch));
    {
        ProgramHolder other;
        ASSERT_TRUE(other.Start(tree.path, "board", userFile));
        EXPECT_TRUE(AwaitFileWatch(watch, 0));
        EXPECT_EQ(1u, News().opens);
        EXPECT_EQ(1, OthersHoldingOpen(watch));
        CloseHostFile(writer);
        News();
        EXPECT_EQ(1, OthersHoldingOpen(watch));
    }  // the holder ends: the kernel closes its descriptor
    EXPECT_GE(News().closes, 1u);
    EXPECT_EQ(0, OthersHoldingOpen(watch));
    // The open for reading, made before the watch, closes without leaving a count behind.
    CloseHostFile(reader);
    News();
    EXPECT_EQ(0, OthersHoldingOpen(watch));
}

// A holder from before the watch, not known then, is not made up: the count is unknown
// until told, and one that closes unseen makes it unknown again.
TEST_F(FileWatchTest, AHolderNotKnownAtTheStartLeavesTheCountUnknown) {
    ProgramHolder early;
    ASSERT_TRUE(early.Start(tree.path, "board", userFile));
    ASSERT_EQ(WatchReach::Everything, StartFileWatch(path, reader, -1, watch));
    News();
    EXPECT_EQ(-1, OthersHoldingOpen(watch));
    StopFileWatch(watch);
    // A look said nobody: wrong.
    ASSERT_EQ(WatchReach::Everything, StartFileWatch(path, reader, 0, watch));
    early.Stop();
    News();
    EXPECT_EQ(-1, OthersHoldingOpen(watch));
}

// Writes, closes after writing, and every way the name stops standing for the file: a new
// file renamed over it, a move away, a new file of the name, a deletion.
TEST_F(FileWatchTest, TellsWritesClosesAndTheNameChanging) {
    ASSERT_EQ(WatchReach::Everything, StartFileWatch(path, reader, 0, watch));
    EXPECT_FALSE(AwaitFileWatch(watch, 0));  // nothing pending: nothing to read
    const int fd = ::open(userFile.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, ::pwrite(fd, "x", 1, 0));
    ::close(fd);
    WatchNews news = News();
    EXPECT_TRUE(news.written);
    EXPECT_EQ(1u, news.closesAfterWrite);
    EXPECT_FALSE(news.nameChanged);

    const struct {
        const char* what;
        const char* command;
    } changes[] = {
        {"packed over", "cp USER.LST USER.NEW && mv USER.NEW USER.LST"},
        {"moved away", "mv USER.LST USER.OLD"},
        {"created", "cp USER.OLD USER.LST"},
        {"deleted", "rm USER.LST"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_EQ(0, RunShellCommand("cd '" + tree.path + "' && " + change.command).code);
        EXPECT_TRUE(News().nameChanged);
    }
}

// A FUSE mount (bindfs) is said to be one: opens of the directory behind it are never seen.
TEST_F(FileWatchTest, AFuseMountIsSaidToBeOne) {
    if (RunShellCommand("command -v bindfs").code != 0) GTEST_SKIP() << "no bindfs";
    TempDir mount;
    if (RunShellCommand("bindfs '" + tree.path + "' '" + mount.path + "' 2>&1").code != 0)
        GTEST_SKIP() << "bindfs could not mount (no FUSE here)";
    HostPath mounted;
    std::snprintf(mounted.text, sizeof mounted.text, "%s", (mount / "USER.LST").c_str());
    HostFile file;
    const bool opened = OpenHostPath(mounted, HostAccess::Read, file);
    WatchReach reach = WatchReach::NoWatch;
    if (opened) reach = StartFileWatch(mounted, file, 0, watch);
    StopFileWatch(watch);
    CloseHostFile(file);
    RunShellCommand("fusermount -u '" + mount.path + "'");
    ASSERT_TRUE(opened);
    EXPECT_EQ(WatchReach::Fuse, reach);
}

}  // namespace
