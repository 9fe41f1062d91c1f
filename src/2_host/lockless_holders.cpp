#include "2_host/lockless_holders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "2_host/syscalls.h"

namespace {

// A program is known by the name of its executable, as /proc/PID/exe gives it: that is the
// file the kernel ran, whatever name the program was started under. DOSBox 0.74 (Debian's
// `dosbox`) and DOSBox Staging both install a binary named `dosbox`, and neither hands a
// DOS program's INT 21h 5Ch lock to the host. DOSBox-X (`dosbox-x`), dosemu2 and Wine do
// pass locks on, so their names do not count. Where exe cannot be followed (an executable
// since deleted, or a sandbox whose paths we do not see), the process's own name in
// /proc/PID/comm stands in.
constexpr const char* kLocklessPrograms[] = {"dosbox"};

bool IsLockless(const char* program) {
    for (const char* name : kLocklessPrograms)
        if (std::strcmp(program, name) == 0) return true;
    return false;
}

bool IsProcessNumber(const char* name, int& pid) {
    if (name[0] == '\0') return false;
    long value = 0;
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return false;
        value = value * 10 + (*at - '0');
        if (value > 0x7fffffff) return false;
    }
    pid = static_cast<int>(value);
    return pid > 0;
}

void CopyName(const char* text, size_t length, char (&program)[64]) {
    if (length >= sizeof program) length = sizeof program - 1;
    std::memcpy(program, text, length);
    program[length] = '\0';
}

// The program name of process pid, as described above; false when neither can be read (it
// has ended, or is not ours to look at).
bool ProgramOf(int pid, char (&program)[64]) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
    if (char* exe = Syscalls().realpath(path, nullptr)) {
        const char* slash = std::strrchr(exe, '/');
        const char* base = slash != nullptr ? slash + 1 : exe;
        CopyName(base, std::strlen(base), program);
        std::free(exe);
        return true;
    }
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    const int fd = RetryInterrupted([&] { return Syscalls().open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return false;
    char text[64];
    const ssize_t got =
        RetryInterrupted([&] { return Syscalls().pread(fd, text, sizeof text - 1, 0); });
    Syscalls().close(fd);
    if (got <= 0) return false;
    size_t length = static_cast<size_t>(got);
    if (text[length - 1] == '\n') --length;
    CopyName(text, length, program);
    return true;
}

// Whether one of pid's open descriptors reaches the file of target.
bool HoldsOpen(int pid, const struct stat& target) {
    char directory[64];
    std::snprintf(directory, sizeof directory, "/proc/%d/fd", pid);
    DIR* fds = Syscalls().opendir(directory);
    if (fds == nullptr) return false;
    bool holds = false;
    while (const dirent* entry = Syscalls().readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        char path[sizeof directory + sizeof entry->d_name];
        std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
        struct stat status;
        if (Syscalls().stat(path, &status) != 0) continue;
        if (status.st_dev == target.st_dev && status.st_ino == target.st_ino) {
            holds = true;
            break;
        }
    }
    Syscalls().closedir(fds);
    return holds;
}

}  // namespace

bool FindLocklessHolder(const HostFile& file, LocklessHolder& holder) {
    struct stat target;
    if (Syscalls().fstat(file.fd, &target) != 0) return false;
    DIR* processes = Syscalls().opendir("/proc");
    if (processes == nullptr) return false;
    const int self = static_cast<int>(::getpid());
    bool found = false;
    while (const dirent* entry = Syscalls().readdir(processes)) {
        int pid = 0;
        if (!IsProcessNumber(entry->d_name, pid) || pid == self) continue;
        // The name first: it rules out nearly every process for the price of one lookup,
        // where the descriptors would cost one per open file.
        char program[64];
        if (!ProgramOf(pid, program) || !IsLockless(program)) continue;
        if (!HoldsOpen(pid, target)) continue;
        holder.pid = pid;
        std::memcpy(holder.program, program, sizeof holder.program);
        found = true;
        break;
    }
    Syscalls().closedir(processes);
    return found;
}
