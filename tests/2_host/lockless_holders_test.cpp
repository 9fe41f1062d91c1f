#include "2_host/lockless_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "2_host/syscalls.h"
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

namespace {

// A DOS program for the real emulator: opens USER.LST for reading and writing (deny none),
// asks for a lock of record 1 (INT 21h 5Ch), writes LOCK.TXT with 'G' when granted or the
// error code as a digit, then waits for a key with the file still open.
//   mov dx,fname / mov ax,3D42h / int 21h / jc openfail / mov [handle],ax
//   mov bx,ax / mov ax,5C00h / xor cx,cx / mov dx,585 / xor si,si / mov di,585 / int 21h
//   mov byte [res],'G' / jnc report / add al,'0' / mov [res],al
//   report: mov dx,oname / mov ah,3Ch / xor cx,cx / int 21h / jc wait
//   mov bx,ax / mov ah,40h / mov cx,1 / mov dx,res / int 21h / mov ah,3Eh / int 21h
//   wait: mov ah,0 / int 16h / jmp wait
//   openfail: mov byte [res],'O' / jmp report
//   fname 'USER.LST',0  oname 'LOCK.TXT',0  handle dw 0  res db '?'
const unsigned char kHoldCom[] = {
    0xba, 0x52, 0x01, 0xb8, 0x42, 0x3d, 0xcd, 0x21, 0x72, 0x41, 0xa3, 0x64, 0x01, 0x89, 0xc3,
    0xb8, 0x00, 0x5c, 0x31, 0xc9, 0xba, 0x49, 0x02, 0x31, 0xf6, 0xbf, 0x49, 0x02, 0xcd, 0x21,
    0xc6, 0x06, 0x66, 0x01, 0x47, 0x73, 0x05, 0x04, 0x30, 0xa2, 0x66, 0x01, 0xba, 0x5b, 0x01,
    0xb4, 0x3c, 0x31, 0xc9, 0xcd, 0x21, 0x72, 0x10, 0x89, 0xc3, 0xb4, 0x40, 0xb9, 0x01, 0x00,
    0xba, 0x66, 0x01, 0xcd, 0x21, 0xb4, 0x3e, 0xcd, 0x21, 0xb4, 0x00, 0xcd, 0x16, 0xeb, 0xfa,
    0xc6, 0x06, 0x66, 0x01, 0x4f, 0xeb, 0xd8, 0x55, 0x53, 0x45, 0x52, 0x2e, 0x4c, 0x53, 0x54,
    0x00, 0x4c, 0x4f, 0x43, 0x4b, 0x2e, 0x54, 0x58, 0x54, 0x00, 0x00, 0x00, 0x3f,
};

// The host's dosbox on the search path, or empty.
std::string FindDosBox() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/dosbox";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Waits up to timeoutMs for a file in directory to be closed after writing (inotify).
bool AwaitClosedFile(const std::string& directory, const char* name, int timeoutMs) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) return false;
    bool seen = ::inotify_add_watch(watch, directory.c_str(), IN_CLOSE_WRITE) >= 0 &&
                HostExists(directory + "/" + name) &&
                !ReadHostBytes(directory + "/" + name).empty();
    const int64_t deadline = MonotonicNs() + int64_t{timeoutMs} * 1000000;
    while (!seen) {
        const int64_t left = (deadline - MonotonicNs()) / 1000000;
        if (left <= 0) break;
        pollfd ready = {watch, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Only once it holds something: a create may close the empty file first.
            if (event->len > 0 && std::strcmp(event->name, name) == 0)
                seen = !ReadHostBytes(directory + "/" + name).empty();
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    return seen;
}

}  // namespace

// The real emulator (Debian's DOSBox 0.74), headless, running a DOS program that keeps
// USER.LST open: its record lock is refused inside the emulator, nothing of it reaches the
// host, and the emulator is named as a holder that passes no locks.
TEST_F(LocklessHoldersTest, NamesTheRealDosBoxHoldingTheFile) {
    const std::string dosbox = FindDosBox();
    if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed";
    const std::string drive = tree / "drive";
    MakeDirectory(drive);
    MakeDirectory(tree / "home");
    ASSERT_EQ(0, ::rename(userFile.c_str(), (drive + "/USER.LST").c_str()));
    WriteHostBytes(drive + "/HOLD.COM",
                   std::string(reinterpret_cast<const char*>(kHoldCom), sizeof kHoldCom));
    WriteHostBytes(tree / "dosbox.conf",
                   "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                   "[autoexec]\nmount c " +
                       drive + "\nc:\nHOLD.COM\n");
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("HOME", (tree / "home").c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(dosbox.c_str(), "dosbox", "-conf", (tree / "dosbox.conf").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    const bool ran = AwaitClosedFile(drive, "LOCK.TXT", 15000);
    LocklessHolder holder;
    const bool named = FindLocklessHolder(file, holder);
    // What a host process sees of record 1: no lock of the DOS program's.
    struct flock query = {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 585;
    query.l_len = 585;
    const int asked = ::fcntl(file.fd, F_OFD_GETLK, &query);
    ::kill(child, SIGKILL);
    WaitForExitCode(child);
    ASSERT_TRUE(ran) << "the DOS program did not report within 15 s";
    EXPECT_EQ("1", ReadHostBytes(drive + "/LOCK.TXT"));  // invalid function
    EXPECT_TRUE(named);
    EXPECT_EQ(child, holder.pid);
    EXPECT_STREQ("dosbox", holder.program);
    ASSERT_EQ(0, asked);
    EXPECT_EQ(F_UNLCK, query.l_type);
}
