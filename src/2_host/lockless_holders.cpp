#include "2_host/lockless_holders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "2_host/syscalls.h"

namespace {

// What the builds write into their own program file. DOSBox Staging and DOSBox-X grew out
// of DOSBox and may still carry its strings, so their own names are asked first; DOSBox-X
// hands a DOS program's INT 21h 5Ch locks to the host, the other two answer them inside the
// emulator. The bytes are kept turned (each one's low bit flipped) so that no program that
// carries this table, this one included, is taken for a DOSBox; and none is a name this
// program shows.
struct Signature {
    const char* turned;
    const char* program;  // nullptr: a program that passes locks on
};
constexpr Signature kSignatures[] = {
    {"enrcny,ru`fhof", "DOSBox Staging"},
    {"ENRCny,Y", nullptr},
    {"ENRCny!wdsrhno!$r-!bnqxshfiu", "DOSBox 0.74"},
};
constexpr int kSignatureCount = static_cast<int>(std::size(kSignatures));
constexpr size_t kLongestSignature = 32;

// A program file already read: what it was found to be.
struct KnownProgram {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed = {};
    const char* program = nullptr;
};
constexpr int kKnownPrograms = 32;
KnownProgram theKnown[kKnownPrograms];
int theKnownCount = 0;
int theKnownNext = 0;

bool theLocklessBoardRead = false;
bool theLocklessBoard = false;

const KnownProgram* Remembered(const struct stat& status) {
    for (int i = 0; i < theKnownCount; ++i) {
        const KnownProgram& known = theKnown[i];
        if (known.device == status.st_dev && known.inode == status.st_ino &&
            known.size == status.st_size && known.changed.tv_sec == status.st_ctim.tv_sec &&
            known.changed.tv_nsec == status.st_ctim.tv_nsec)
            return &known;
    }
    return nullptr;
}

void Remember(const struct stat& status, const char* program) {
    KnownProgram& known = theKnown[theKnownNext];
    known = KnownProgram{status.st_dev, status.st_ino, status.st_size, status.st_ctim, program};
    theKnownNext = (theKnownNext + 1) % kKnownPrograms;
    if (theKnownCount < kKnownPrograms) ++theKnownCount;
}

// Reads the open program file through, looking for the signatures; the first one found in
// the order of kSignatures decides.
const char* ProgramByBytes(int fd) {
    static char buffer[65536 + kLongestSignature];
    size_t kept = 0;
    off_t offset = 0;
    int best = -1;
    static char signatures[kSignatureCount][kLongestSignature + 1];
    static size_t lengths[kSignatureCount];
    if (lengths[0] == 0)
        for (int i = 0; i < kSignatureCount; ++i) {
            const char* turned = kSignatures[i].turned;
            for (lengths[i] = 0; turned[lengths[i]] != '\0'; ++lengths[i])
                signatures[i][lengths[i]] = static_cast<char>(turned[lengths[i]] ^ 1);
        }
    for (;;) {
        const ssize_t got = RetryInterrupted(
            [&] { return Syscalls().pread(fd, buffer + kept, sizeof buffer - kept, offset); });
        if (got <= 0) break;
        offset += got;
        const size_t length = kept + static_cast<size_t>(got);
        for (int i = 0; i < kSignatureCount; ++i) {
            if (best >= 0 && i >= best) break;
            if (::memmem(buffer, length, signatures[i], lengths[i]) != nullptr) best = i;
        }
        if (best == 0) break;
        // The tail stays for a signature that straddles two reads.
        kept = length < kLongestSignature ? length : kLongestSignature;
        std::memmove(buffer, buffer + length - kept, kept);
    }
    return best >= 0 ? kSignatures[best].program : nullptr;
}

// What the program file open at fd is (see LocklessProgramOf); false when it cannot be told.
bool ProgramOfOpenFile(int fd, const char*& program) {
    // With its times (the table's look gives none), which tell a program rewritten in place
    // from the one remembered.
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (const KnownProgram* known = Remembered(status)) {
        program = known->program;
        return true;
    }
    program = ProgramByBytes(fd);
    Remember(status, program);
    return true;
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

void CopyName(const char* text, char (&program)[64]) {
    std::snprintf(program, sizeof program, "%s", text);
}

// The words of pid's command line past the first: a loader or an emulator of other programs
// (ld.so, qemu-user, box64) runs DOSBox as an argument of its own.
const char* ProgramOfCommandLine(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
    const int fd = RetryInterrupted([&] { return Syscalls().open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return nullptr;
    char words[4096];
    const ssize_t got =
        RetryInterrupted([&] { return Syscalls().pread(fd, words, sizeof words - 1, 0); });
    Syscalls().close(fd);
    if (got <= 0) return nullptr;
    words[got] = '\0';
    const char* word = words + std::strlen(words) + 1;
    for (int n = 0; n < 8 && word < words + got; ++n, word += std::strlen(word) + 1) {
        if (word[0] == '\0' || word[0] == '-') continue;
        char program[4200];
        // A relative name is relative to the process's own directory.
        if (word[0] == '/')
            std::snprintf(program, sizeof program, "%s", word);
        else
            std::snprintf(program, sizeof program, "/proc/%d/cwd/%s", pid, word);
        struct stat status;
        if (Syscalls().stat(program, &status) != 0 || !S_ISREG(status.st_mode) ||
            (status.st_mode & S_IXUSR) == 0)
            continue;
        if (const char* found = LocklessProgramOf(program)) return found;
    }
    return nullptr;
}

// Whether pid's program passes no locks, with its name; false for any other program.
bool LocklessProgram(int pid, char (&program)[64]) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
    const int fd = RetryInterrupted([&] { return Syscalls().open(path, O_RDONLY | O_CLOEXEC); });
    if (fd >= 0) {
        const char* found = nullptr;
        const bool told = ProgramOfOpenFile(fd, found);
        Syscalls().close(fd);
        if (told && found == nullptr) found = ProgramOfCommandLine(pid);
        if (found != nullptr) CopyName(found, program);
        if (told) return found != nullptr;
    }
    // The executable cannot be read (a sandbox whose paths we do not see): the name the
    // process runs under is all there is to go by.
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    const int comm = RetryInterrupted([&] { return Syscalls().open(path, O_RDONLY | O_CLOEXEC); });
    if (comm < 0) return false;
    char text[64] = {};
    const ssize_t got =
        RetryInterrupted([&] { return Syscalls().pread(comm, text, sizeof text - 1, 0); });
    Syscalls().close(comm);
    if (got <= 0) return false;
    text[got] = '\0';
    if (char* newline = std::strchr(text, '\n')) *newline = '\0';
    if (std::strcmp(text, "dosbox") != 0 && std::strcmp(text, "dosbox-debug") != 0) return false;
    CopyName(text, program);
    return true;
}

enum class Holding : uint8_t { No, Yes, Hidden };

// Whether one of pid's open descriptors reaches the file of target.
Holding HoldsOpen(int pid, const struct stat& target) {
    char directory[64];
    std::snprintf(directory, sizeof directory, "/proc/%d/fd", pid);
    DIR* fds = Syscalls().opendir(directory);
    if (fds == nullptr) return errno == EACCES || errno == EPERM ? Holding::Hidden : Holding::No;
    Holding holds = Holding::No;
    while (const dirent* entry = Syscalls().readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        char path[sizeof directory + sizeof entry->d_name];
        std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
        struct stat status;
        if (Syscalls().stat(path, &status) != 0) continue;
        if (status.st_dev == target.st_dev && status.st_ino == target.st_ino) {
            holds = Holding::Yes;
            break;
        }
    }
    Syscalls().closedir(fds);
    return holds;
}

}  // namespace

const char* LocklessProgramOf(const char* path) {
    const int fd = RetryInterrupted([&] { return Syscalls().open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return nullptr;
    const char* program = nullptr;
    ProgramOfOpenFile(fd, program);
    Syscalls().close(fd);
    return program;
}

HolderLook LookForHolders(const HostFile& file) {
    HolderLook look;
    struct stat target;
    if (Syscalls().fstat(file.fd, &target) != 0) return look;
    DIR* processes = Syscalls().opendir("/proc");
    if (processes == nullptr) return look;
    const int self = static_cast<int>(::getpid());
    while (const dirent* entry = Syscalls().readdir(processes)) {
        int pid = 0;
        if (!IsProcessNumber(entry->d_name, pid) || pid == self) continue;
        const Holding holds = HoldsOpen(pid, target);
        if (holds == Holding::Hidden) ++look.hidden;
        if (holds != Holding::Yes) continue;
        ++look.holders;
        char program[64];
        if (look.found || !LocklessProgram(pid, program)) continue;
        look.found = true;
        look.holder.pid = pid;
        std::memcpy(look.holder.program, program, sizeof program);
    }
    Syscalls().closedir(processes);
    return look;
}

bool FindLocklessHolder(const HostFile& file, LocklessHolder& holder) {
    const HolderLook look = LookForHolders(file);
    if (look.found) holder = look.holder;
    return look.found;
}

bool LocklessBoard() {
    if (!theLocklessBoardRead) {
        const char* value = std::getenv(kLocklessBoardVariable);
        theLocklessBoard = value != nullptr && std::strcmp(value, "1") == 0;
        theLocklessBoardRead = true;
    }
    return theLocklessBoard;
}

void SetLocklessBoard(bool lockless) {
    theLocklessBoardRead = true;
    theLocklessBoard = lockless;
}

namespace {

// One look through /proc. The watch counts other holders on from what it saw; where some
// processes could not be looked at, holders the kernel's word showed it are kept (another
// account's DOSBox opens the file where its descriptors are not to be seen). A holder that
// had the file open before the watch and could not be seen is not counted; once it closes,
// the count is not known, and the next open by another process looks again.
void Look(HolderWatch& holders, const HostFile& file) {
    const HolderLook look = LookForHolders(file);
    FileWatch& watch = holders.watch;
    const int counted = OthersHoldingOpen(watch);
    RecountFileWatch(watch, look.hidden > 0 && counted > look.holders ? counted : look.holders);
    holders.othersOpensAtLook = watch.opens - watch.ownOpens;
    holders.othersClosesAtLook = watch.closes - watch.ownCloses;
    holders.lookNeeded = false;
    holders.unseen = false;
    holders.holder = look.found ? look.holder : LocklessHolder{};
    if (look.found || !LocklessBoard()) return;
    // With the setting, any other holder is the board, whether or not it could be seen; one
    // that had the file open before the watch and could not be seen is asked of the kernel
    // (for the file's owner or root), and where it cannot be, the board may hold it.
    if (OthersHoldingOpen(watch) <= 0 && look.hidden > 0) {
        const int writing = OthersWriting(file);
        if (writing == 1) RecountFileWatch(watch, 1);
        holders.unseen = writing < 0;
    }
    if (OthersHoldingOpen(watch) > 0 || holders.unseen) {
        holders.holder.pid = -1;
        CopyName(kLocklessBoardName, holders.holder.program);
    }
}

bool Changed(const LocklessHolder& before, const LocklessHolder& now) {
    return before.pid != now.pid || std::strcmp(before.program, now.program) != 0;
}

}  // namespace

void StartHolderWatch(const HostPath& path, const HostFile& file, HolderWatch& holders) {
    StopHolderWatch(holders);
    StartFileWatch(path, file, -1, holders.watch);
    Look(holders, file);
}

bool UpdateHolderWatch(HolderWatch& holders, const HostPath& path, const HostFile& file,
                       WatchNews* gathered) {
    const LocklessHolder before = holders.holder;
    FileWatch& watch = holders.watch;
    if (watch.fd < 0 || watch.reach != WatchReach::Everything) {
        Look(holders, file);
        return Changed(before, holders.holder);
    }
    const WatchNews news = ReadFileWatch(watch);
    if (gathered != nullptr) {
        gathered->opens += news.opens;
        gathered->closes += news.closes;
        gathered->closesAfterWrite += news.closesAfterWrite;
        gathered->written = gathered->written || news.written;
        gathered->nameChanged = gathered->nameChanged || news.nameChanged;
        gathered->lost = gathered->lost || news.lost;
    }
    if (news.nameChanged) {
        StartFileWatch(path, file, -1, watch);
        holders.lookNeeded = true;
    }
    if (holders.unseen && watch.closes - watch.ownCloses != holders.othersClosesAtLook) {
        // The unseen holder let go (or another did): the count starts again from none.
        holders.unseen = false;
        RecountFileWatch(watch, 0);
    }
    const int others = OthersHoldingOpen(watch);
    if (others == 0 && !holders.lookNeeded && !holders.unseen) {
        holders.holder = LocklessHolder{};
    } else if (holders.lookNeeded || news.lost ||
               watch.opens - watch.ownOpens != holders.othersOpensAtLook) {
        Look(holders, file);
    }
    return Changed(before, holders.holder);
}

void StopHolderWatch(HolderWatch& holders) {
    StopFileWatch(holders.watch);
    holders = HolderWatch{};
}
