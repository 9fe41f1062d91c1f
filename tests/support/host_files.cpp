/*
 * Gives tests their temporary files and the forked children that act on them as other processes. A
 * LockHolder's child reports one byte once it has its lock, waits for the byte from LetGo, then
 * unlocks and sends the time that UnlockTime reads; Release closes the pipe and reaps it.
 * LetGoAfterRefusals ties this to the file layer by putting a counting function in
 * Syscalls().lock. ProbeFromChild looks from a child because a process never conflicts with its
 * own classic locks.
 */
#include "support/host_files.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "2_host/syscalls.h"
#include "fixture/board_fixture.h"

namespace {

// Bounds each of the holder's two waits, the one before it lets go and the one after.
constexpr int kLongestHoldMs = 60 * 1000;

// A child that outlived its test must not keep the test runner's output open.
void LeaveTheTestOutput() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0) return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

// Both set commands are the non-blocking ones: a range locked by another fails at once instead of
// waiting.
int LockCommand(LockKind kind, bool query) {
    if (kind == LockKind::OpenFileDescription) return query ? F_OFD_GETLK : F_OFD_SETLK;
    return query ? F_GETLK : F_SETLK;
}

}  // namespace

// The zeroed struct matters: the open file description commands refuse a request whose l_pid is
// not 0. A length of 0 reaches to the end of the file, however far it grows.
struct flock LockRange(short type, int64_t offset, int64_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    return lock;
}

// A pipe may take only part of the data, so the loop goes on from where the last call stopped. On
// false, part of it may have been written.
bool WriteAll(int fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// The end of the stream before count bytes gives false, with what did arrive left in data.
bool ReadAll(int fd, void* data, size_t count) {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The order matters: closing toChild is what tells the child to end, so waiting first could hang.
// fromChild stays open until the child is reaped, so that a last report does not meet a closed
// pipe. Setting each to -1 makes a second call do nothing.
void EndChild(int& toChild, pid_t& pid, int& fromChild) {
    if (toChild >= 0) ::close(toChild);
    toChild = -1;
    if (pid > 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
    if (fromChild >= 0) ::close(fromChild);
    fromChild = -1;
}

TempDir::TempDir() {
    const std::string made = MakeTempDirectory("nurvak-test");
    if (made.empty()) throw std::runtime_error("mkdtemp failed");
    char resolved[PATH_MAX];
    path = ::realpath(made.c_str(), resolved) != nullptr ? resolved : made;
}

TempDir::~TempDir() {
    RemoveTree(path);
}

ScopedVariable::ScopedVariable(const std::string& variable, const char* value) : name(variable) {
    // Copied, since setenv may change what the pointer leads to. A variable that was set but empty
    // is saved as an empty string and comes back as such; one that was unset is cleared again.
    if (const char* old = std::getenv(name.c_str())) saved = old;
    if (value != nullptr)
        ::setenv(name.c_str(), value, 1);
    else
        ::unsetenv(name.c_str());
}

ScopedVariable::~ScopedVariable() {
    if (saved)
        ::setenv(name.c_str(), saved->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ShortString PathText(const std::string& text) {
    return MakeText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Text(const ShortString& text) {
    return std::string(reinterpret_cast<const char*>(text.chars), text.length);
}

// A directory already there is accepted, but the parent must exist: only one level is made.
void MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + path);
}

void WriteHostBytes(const std::string& path, const std::string& bytes) {
    if (!WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())))
        throw std::runtime_error("write " + path);
}

std::string ReadHostBytes(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// lstat does not follow a symbolic link, so a link whose target is missing still counts as
// existing.
bool HostExists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

int64_t MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool LockHolder::Start(const std::string& path, LockKind kind, int64_t offset, int64_t length,
                       const std::string& lastWrite) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    pid = ::fork();
    if (pid == 0) {
        LeaveTheTestOutput();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        // Opened after the fork: an inherited descriptor would share its open file description
        // with the test, and locks of that kind would not conflict between the two.
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock = LockRange(F_WRLCK, offset, length);
        // A range that is already locked gives 'E' at once, and Start returns false.
        const char ready =
            (fd >= 0 && ::fcntl(fd, LockCommand(kind, false), &lock) == 0) ? 'L' : 'E';
        WriteAll(fromChild[1], &ready, 1);
        if (ready != 'L') ::_exit(1);
        // Until the test says to let go, or goes away, but never for longer than a test can
        // last; once let go, until it goes away.
        pollfd wait = {toChild[0], POLLIN, 0};
        while (::poll(&wait, 1, kLongestHoldMs) < 0 && errno == EINTR) {
        }
        // A closed pipe also ends the poll, but then no byte is read: the child exits without
        // lastWrite or a stamp, and its exit drops the lock.
        char command = 0;
        if ((wait.revents & POLLIN) != 0 && ::read(toChild[0], &command, 1) == 1) {
            if (!lastWrite.empty() && ::pwrite(fd, lastWrite.data(), lastWrite.size(), offset) !=
                                          static_cast<ssize_t>(lastWrite.size()))
                ::_exit(1);
            // Taken while the lock is still held, so no waiter can have gained the range before
            // this time.
            const int64_t stamp = MonotonicNs();
            struct flock unlock = LockRange(F_UNLCK, offset, length);
            ::fcntl(fd, LockCommand(kind, false), &unlock);
            WriteAll(fromChild[1], &stamp, sizeof stamp);
            while (::poll(&wait, 1, kLongestHoldMs) < 0 && errno == EINTR) {
            }
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    control = toChild[1];
    report = fromChild[0];
    if (pid < 0) {
        Release();
        return false;
    }
    char ready = 0;
    return ReadAll(report, &ready, 1) && ready == 'L';
}

bool LockHolder::LetGo() {
    // A child that has gone (it holds for a minute at most) makes this fail, not end the test.
    struct sigaction ignore = {}, before = {};
    // Writing to a pipe whose reader has gone raises SIGPIPE, which would kill the test; when
    // ignored, the write fails instead. The old handling is put back right after.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    const char command = 'U';
    const bool told = control >= 0 && WriteAll(control, &command, 1);
    ::sigaction(SIGPIPE, &before, nullptr);
    // True means only that the order was sent; the range may still be locked until UnlockTime
    // returns.
    return told;
}

namespace {
// Syscalls().lock is a plain function and carries no state, so the holder and the count are kept
// here.
LockHolder* theHolderToLetGo = nullptr;
int theRefusalsLeft = 0;

// With refusals at 2, the first refusal leaves 1 and the second reaches 0 and lets the holder go.
// The caller still gets that second refusal, so its wait goes on and a later try can succeed.
int LettingGoLock(int fd, int command, struct flock* lock) {
    const int result = ::fcntl(fd, command, lock);
    if (result < 0 && (errno == EAGAIN || errno == EACCES) && theHolderToLetGo != nullptr &&
        --theRefusalsLeft == 0) {
        // LetGo makes system calls that may change errno, which the caller needs to tell a refusal
        // from another failure.
        const int refusal = errno;
        theHolderToLetGo->LetGo();
        theHolderToLetGo = nullptr;
        errno = refusal;
    }
    return result;
}
}  // namespace

// refusals must be at least 1, since the count is lowered before it is compared with 0. The holder
// must live until it has been let go, as only its address is kept.
void LetGoAfterRefusals(LockHolder& holder, int refusals) {
    theHolderToLetGo = &holder;
    theRefusalsLeft = refusals;
    Syscalls().lock = LettingGoLock;
}

bool LockHolder::UnlockTime(int64_t& ns) {
    return report >= 0 && ReadAll(report, &ns, sizeof ns);
}

void LockHolder::Release() {
    EndChild(control, pid, report);
}

LockProbe ProbeFromChild(const std::string& path, LockKind kind, int64_t offset, int64_t length) {
    LockProbe probe;
    int fromChild[2];
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return probe;
    const pid_t child = ::fork();
    if (child == 0) {
        LeaveTheTestOutput();
        ::close(fromChild[0]);
        LockProbe seen;
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock query = LockRange(F_WRLCK, offset, length);
        // The query overwrites its struct with the lock that is in the way, or sets the type to
        // F_UNLCK when there is none. The real attempt below therefore needs a fresh request.
        if (fd >= 0 && ::fcntl(fd, LockCommand(kind, true), &query) == 0) {
            seen.ran = true;
            seen.type = query.l_type;
            seen.start = query.l_start;
            seen.length = query.l_len;
            seen.pid = query.l_pid;
            struct flock lock = LockRange(F_WRLCK, offset, length);
            seen.lockErrno = ::fcntl(fd, LockCommand(kind, false), &lock) == 0 ? 0 : errno;
        }
        WriteAll(fromChild[1], &seen, sizeof seen);
        ::_exit(0);
    }
    ::close(fromChild[1]);
    if (child > 0) {
        // A partial answer is thrown away, so ran is true only for a complete one.
        if (!ReadAll(fromChild[0], &probe, sizeof probe)) probe = LockProbe{};
        int status;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fromChild[0]);
    return probe;
}

int RunInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Given when body throws. The exception must stop here, or it would unwind into the
        // child's copy of the test.
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    if (child < 0) return -1;
    return WaitForExitCode(child);
}

// A status of -1 is std::system's own failure. For example, 0x0300 gives 3, while 0x0009, a death
// by SIGKILL, gives -1.
int ExitCodeOf(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int WaitForExitCode(pid_t child) {
    int status;
    pid_t got;
    while ((got = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return got == child ? ExitCodeOf(status) : -1;
}

bool DropDacOverride() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // The capability sets are split into 32-bit words: CAP_DAC_OVERRIDE is 1, so this is bit 1 of
    // word 0.
    const unsigned bit = 1u << (CAP_DAC_OVERRIDE % 32);
    auto& set = data[CAP_DAC_OVERRIDE / 32];
    // An ordinary user has no override to give up: the file modes bind it already.
    if ((set.effective & bit) == 0 && (set.permitted & bit) == 0) return true;
    // Without this, a root process would get the capability back from the bounding set at its next
    // exec.
    if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0) return false;
    set.effective &= ~bit;
    set.permitted &= ~bit;
    set.inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}
