// Host files for the file-layer tests: temporary directory trees, and forked children that
// stand in for the running board (holding a record lock, or looking at ours).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "1_base/short_string.h"

// A fresh directory under the system's temporary directory, removed with all it holds.
struct TempDir {
    std::string path;  // absolute, without symbolic links
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& relative) const { return path + "/" + relative; }
};

// Sets (or, given nullptr, clears) an environment variable for one scope, such as a drive's
// NURVAK_DRIVE_ variable, and puts the old value back.
struct ScopedVariable {
    std::string name;
    std::optional<std::string> saved;
    ScopedVariable(const std::string& variable, const char* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
};

// A host path or DOS name as the program takes it, every byte kept (a NUL too).
ShortString PathText(const std::string& text);
// The bytes of a text, as a string to compare.
std::string Text(const ShortString& text);

void MakeDirectory(const std::string& path);
void WriteHostBytes(const std::string& path, const std::string& bytes);
std::string ReadHostBytes(const std::string& path);
bool HostExists(const std::string& path);

// Monotonic time in nanoseconds; the same clock in every process of the machine.
int64_t MonotonicNs();

enum class LockKind { OpenFileDescription, Classic };

// A child that opens path for reading and writing, takes a write lock of the given kind on
// length bytes from offset, and says so on a pipe. It keeps the lock until the test tells it
// to let go (LetGo); then it writes lastWrite at offset (when not empty, as a board's own write
// under its lock), notes the monotonic time, unlocks, and reports the time. Release ends it.
struct LockHolder {
    pid_t pid = -1;
    int control = -1;  // a byte on it tells the child to let go; closing it, to end
    int report = -1;

    // True once the child holds the lock.
    bool Start(const std::string& path, LockKind kind, int64_t offset, int64_t length,
               const std::string& lastWrite = "");
    // Tells the child to write lastWrite and unlock; UnlockTime then gives when it unlocked.
    bool LetGo();
    // After LetGo: waits for the child to unlock and gives the time taken just before; false
    // when it failed to make lastWrite whole.
    bool UnlockTime(int64_t& ns);
    void Release();
    ~LockHolder() { Release(); }
};

// Has the holder let go once the lock calls of the file layer (Syscalls().lock) have met its
// lock refused `refusals` times, so that a test sees the wait begun before the board lets go,
// without a guess at how long that takes. Tries other than the refused ones are passed on
// unchanged. Inside a SyscallsGuard.
void LetGoAfterRefusals(LockHolder& holder, int refusals);

// The pieces of the test's child processes: a write-lock (or unlock) request for a range;
// whole transfers on a pipe (interrupted calls made again); and the end of a child that
// reads toChild and writes fromChild: the first closed, the child reaped, the second closed.
struct flock LockRange(short type, int64_t offset, int64_t length);
bool WriteAll(int fd, const void* data, size_t count);
bool ReadAll(int fd, void* data, size_t count);
void EndChild(int& toChild, pid_t& pid, int& fromChild);

// What another process finds on a range: the test query's answer, then whether its own
// non-blocking write lock went through (0) or the errno that refused it.
struct LockProbe {
    bool ran = false;
    short type = 0;
    int64_t start = 0, length = 0;
    int pid = 0;
    int lockErrno = 0;
};
LockProbe ProbeFromChild(const std::string& path, LockKind kind, int64_t offset, int64_t length);

// Takes CAP_DAC_OVERRIDE away from this process for good, so that file modes bind root too;
// for a forked child. True at once for a process that never had it (an ordinary user); false
// when the system would not let it go.
bool DropDacOverride();

// The exit code in a status as waitpid or std::system give it; -1 when the process did not
// exit (a signal ended it) or the status says nothing.
int ExitCodeOf(int status);
// Waits for the child to end (a signal to this process does not cut the wait short) and
// gives its exit code as ExitCodeOf does.
int WaitForExitCode(pid_t child);
// Runs body in a forked child and gives its exit code (-1 if it did not exit normally).
int RunInChild(const std::function<int()>& body);
