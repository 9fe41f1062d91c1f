#include "3_data/status_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "1_base/program_end.h"
#include "2_host/dos_name.h"
#include "2_host/syscalls.h"
#include "3_data/dos_sharing.h"
#include "3_terminal/headless_backend.h"
#include "support/host_files.h"
#include "support/screen.h"
#include "support/syscalls_guard.h"

namespace {

// A status record with every byte telling its place, and the three fields filled in at the
// offsets the board writes them (not the program's constants, so a wrong one shows).
std::string StatusBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    auto field = [&](size_t offset, const std::string& text) {
        bytes[offset] = static_cast<char>(text.size());
        bytes.replace(offset + 1, text.size(), text);
    };
    if (size >= kStatusRecordSize) {
        field(814, "C:\\QRB\\DATA\\");  // DataPath
        field(762, "D:\\ALT\\");        // AlternateDataPath
        bytes[3636] = 1;                // AlternatePathCheck
    }
    return bytes;
}

int theOpens;
int theOpenFailures;  // opens that fail before the real one is made; -1: all
uint8_t theModeAtOpen;
int theAccessAtOpen;
int CountingOpen(const char* path, int flags) {
    ++theOpens;
    theModeAtOpen = FileOpenMode;
    theAccessAtOpen = flags & O_ACCMODE;
    if (theOpenFailures < 0 || theOpens <= theOpenFailures) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags);
}

uint64_t theReadEnd;
ssize_t RecordingRead(int fd, void* buffer, size_t count, off_t offset) {
    const ssize_t got = ::pread(fd, buffer, count, offset);
    if (got > 0 && static_cast<uint64_t>(offset + got) > theReadEnd) theReadEnd = offset + got;
    return got;
}

int FailingClose(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

// The run sequence's screen: rows 1 to 24 cleared, the cursor at their top-left corner.
struct StatusFileTest : ::testing::Test {
    HeadlessConsole con;
    TempDir dir;
    SyscallsGuard guard;
    void SetUp() override {
        theOpens = 0;
        theOpenFailures = 0;
        theReadEnd = 0;
        Syscalls().open = CountingOpen;
        SetWindow(1, 1, 80, 24);
        ClearWindow();
    }
    // The exit code the load ends with, or -1 when it returns.
    int Load(const ShortString& directory, StatusRecord& status) {
        try {
            LoadStatusFile(directory, status);
        } catch (const ProgramEnd& end) {
            return end.exitCode;
        }
        return -1;
    }
};

}  // namespace

TEST_F(StatusFileTest, ReadsTheFirstRecordAndItsFields) {
    const std::string bytes = StatusBytes(kStatusRecordSize + 100);
    WriteHostBytes(dir / "STATUS.DAT", bytes);
    Syscalls().pread = RecordingRead;
    theOpenFailures = 4;  // the board had it for a moment: tried again at once, silently
    StatusRecord status;
    EXPECT_EQ(Load(PathText(dir.path), status), -1);
    EXPECT_EQ(theOpens, 5);
    EXPECT_EQ(theModeAtOpen, 0x40);
    EXPECT_EQ(theAccessAtOpen, O_RDONLY);
    EXPECT_EQ(FileOpenMode, 0x02);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(status.bytes), kStatusRecordSize),
              bytes.substr(0, kStatusRecordSize));
    EXPECT_EQ(theReadEnd, uint64_t{kStatusRecordSize});  // nothing past the record
    EXPECT_TRUE(DataPath(status) == "C:\\QRB\\DATA\\");
    EXPECT_TRUE(AlternateDataPath(status) == "D:\\ALT\\");
    EXPECT_EQ(AlternatePathCheck(status), 1);
    EXPECT_EQ(con.backend.bells, 0);
    EXPECT_EQ(RowText(1), Padded(""));
}

TEST_F(StatusFileTest, FailuresRingThreeBellsShowTheirMessageAndEndWithCode1) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> prepare;  // given the STATUS.DAT path
        int opens;
        const char* row1;
        const char* row2;
    } cases[] = {
        {"no file", [](const std::string&) {}, 11, "Unable to access STATUS.DAT!", ""},
        {"never opens",
         [](const std::string& path) {
             WriteHostBytes(path, StatusBytes(kStatusRecordSize));
             theOpenFailures = -1;
         },
         11, "Unable to access STATUS.DAT!", ""},
        {"a directory", [](const std::string& path) { MakeDirectory(path); }, 11,
         "Unable to access STATUS.DAT!", ""},
        {"short",
         [](const std::string& path) { WriteHostBytes(path, StatusBytes(kStatusRecordSize - 1)); },
         1, "Unable to read STATUS.DAT!", ""},
        {"short, close fails",
         [](const std::string& path) {
             WriteHostBytes(path, StatusBytes(100));
             Syscalls().close = FailingClose;
         },
         1, "Unable to read STATUS.DAT!", "Unable to close STATUS.DAT!"},
        {"close fails",
         [](const std::string& path) {
             WriteHostBytes(path, StatusBytes(kStatusRecordSize));
             Syscalls().close = FailingClose;
         },
         1, "Unable to close STATUS.DAT!", ""},
    };
    for (const auto& c : cases) {
        TempDir board;
        SetUp();
        c.prepare(board / "STATUS.DAT");
        const int bellsBefore = con.backend.bells;
        StatusRecord status;
        EXPECT_EQ(Load(PathText(board.path), status), kExitFileFailure) << c.what;
        EXPECT_EQ(theOpens, c.opens) << c.what;
        EXPECT_EQ(con.backend.bells - bellsBefore, c.row2[0] != '\0' ? 6 : 3) << c.what;
        EXPECT_EQ(RowText(1), Padded(c.row1)) << c.what;
        EXPECT_EQ(RowText(2), Padded(c.row2)) << c.what;
        EXPECT_EQ(RowAttrs(1), Runs({{0x07, 80}})) << c.what;
        EXPECT_EQ(RowText(3), Padded("")) << c.what;
    }
}

// The directory is a DOS name: C:\BBS and C:\BBS\ both find the file (the second with two
// backslashes in a row), whatever the case.
TEST_F(StatusFileTest, TheDirectoryIsADosName) {
    MakeDirectory(dir / "Bbs");
    WriteHostBytes(dir / "Bbs/status.dat", StatusBytes(kStatusRecordSize));
    ScopedVariable driveS("NURVAK_DRIVE_S", dir.path.c_str());
    for (const char* directory : {"S:\\BBS", "S:\\BBS\\", "s:\\bbs", "S:BBS"}) {
        theOpens = 0;
        StatusRecord status;
        EXPECT_EQ(Load(MakeText(directory), status), -1) << directory;
        EXPECT_EQ(theOpens, 1) << directory;
        EXPECT_EQ(AlternatePathCheck(status), 1) << directory;
    }
    EXPECT_EQ(con.backend.bells, 0);
}

// Once STATUS.DAT is open, a drive without a variable is found from its directory, even
// when that was named relative to a current directory that has changed since.
TEST_F(StatusFileTest, TheStatusDirectoryBecomesTheDriveRootHint) {
    MakeDirectory(dir / "BBS");
    MakeDirectory(dir / "DATA");
    WriteHostBytes(dir / "BBS/STATUS.DAT", StatusBytes(kStatusRecordSize));
    WriteHostBytes(dir / "DATA/USER.LST", "x");
    ScopedVariable driveK("NURVAK_DRIVE_K", nullptr);
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    StatusRecord status;
    const int code = Load(MakeText("BBS"), status);
    ASSERT_EQ(::chdir("/"), 0);
    HostPath path;
    const bool resolved = ResolveDosName(MakeText("K:\\DATA\\USER.LST"), path);
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(resolved);
    EXPECT_EQ(std::string(path.text), dir / "DATA/USER.LST");
}
