#include "platform/posix_file.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

int DefaultOpen(const char* path, int flags) {
    return ::open(path, flags);
}
int DefaultLock(int fd, int command, struct flock* lock) {
    return ::fcntl(fd, command, lock);
}

const FileSyscalls kDefaultSyscalls = {DefaultOpen, ::pread,     ::pwrite, ::fstat,
                                       DefaultLock, ::fdatasync, ::close,  ::stat};
FileSyscalls theSyscalls = kDefaultSyscalls;

HostPath theDriveRootHint;

// The longest component a host directory can hold.
constexpr size_t kMaxComponent = NAME_MAX;

bool IsSeparator(uint8_t ch) {
    return ch == '\\' || ch == '/';
}

// DOS folds only the ASCII letters; the locale must not decide which host names match.
bool SameIgnoringCase(const char* left, const char* right) {
    for (;; ++left, ++right) {
        unsigned char a = static_cast<unsigned char>(*left);
        unsigned char b = static_cast<unsigned char>(*right);
        if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        if (a != b) return false;
        if (a == '\0') return true;
    }
}

bool Exists(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0;
}

bool SetText(HostPath& path, const char* text) {
    const size_t length = std::strlen(text);
    if (length >= sizeof path.text) return false;
    std::memcpy(path.text, text, length + 1);
    return true;
}

bool AppendPath(HostPath& path, const char* piece, size_t count) {
    size_t used = std::strlen(path.text);
    if (used + count + 2 > sizeof path.text) return false;
    if (used > 0 && path.text[used - 1] != '/') path.text[used++] = '/';
    std::memcpy(path.text + used, piece, count);
    path.text[used + count] = '\0';
    return true;
}

// ".." as DOS reads it: drop the last component, but never the base (a drive root or "/"
// stays where it is). Only a relative name with nothing left to drop climbs above the
// current directory.
bool StepBack(HostPath& path, size_t floor) {
    const size_t used = std::strlen(path.text);
    if (used <= floor) return floor == 0 ? AppendPath(path, "..", 2) : true;
    char* last = std::strrchr(path.text + floor, '/');
    const char* name = last != nullptr ? last + 1 : path.text + floor;
    if (std::strcmp(name, "..") == 0) return AppendPath(path, "..", 2);
    if (last == nullptr)
        path.text[floor] = '\0';
    else
        *last = '\0';
    return true;
}

// The entry of the directory that matches the component: the exact name, else among the
// names that match without regard to case the byte-wise smallest (readdir order is not
// stable), else the component itself, so that an open fails as absent.
bool AppendComponent(HostPath& path, const char* component, size_t length) {
    HostPath exact = path;
    if (!AppendPath(exact, component, length)) return false;
    if (Exists(exact.text)) {
        path = exact;
        return true;
    }
    char best[kMaxComponent + 1] = {};
    if (DIR* dir = ::opendir(path.text[0] != '\0' ? path.text : ".")) {
        while (const dirent* entry = ::readdir(dir)) {
            const char* candidate = entry->d_name;
            if (std::strcmp(candidate, ".") == 0 || std::strcmp(candidate, "..") == 0) continue;
            if (std::strlen(candidate) > kMaxComponent) continue;
            if (std::strcmp(candidate, component) == 0) {
                std::strcpy(best, candidate);
                break;
            }
            if (SameIgnoringCase(candidate, component) &&
                (best[0] == '\0' || std::strcmp(candidate, best) < 0))
                std::strcpy(best, candidate);
        }
        ::closedir(dir);
    }
    if (best[0] == '\0') {
        path = exact;
        return true;
    }
    return AppendPath(path, best, std::strlen(best));
}

// Walks the components of rest (the bytes after any drive prefix) from base.
bool ResolveFrom(const char* base, const uint8_t* rest, int count, HostPath& path) {
    path = HostPath{};
    if (!SetText(path, base)) return false;
    const size_t floor = std::strlen(path.text);
    int i = 0;
    while (i < count) {
        while (i < count && IsSeparator(rest[i])) ++i;
        const int begin = i;
        while (i < count && !IsSeparator(rest[i])) ++i;
        const size_t length = static_cast<size_t>(i - begin);
        if (length == 0) continue;
        if (length > kMaxComponent) return false;
        char component[kMaxComponent + 1];
        std::memcpy(component, rest + begin, length);
        component[length] = '\0';
        if (std::strcmp(component, ".") == 0) continue;
        const bool ok = std::strcmp(component, "..") == 0
                            ? StepBack(path, floor)
                            : AppendComponent(path, component, length);
        if (!ok) return false;
    }
    if (path.text[0] == '\0') std::strcpy(path.text, ".");
    return true;
}

}  // namespace

bool CutLastComponent(HostPath& path) {
    char* slash = std::strrchr(path.text, '/');
    if (slash == nullptr || std::strcmp(path.text, "/") == 0) return false;
    if (slash == path.text)
        slash[1] = '\0';
    else
        *slash = '\0';
    return true;
}

FileSyscalls& Syscalls() {
    return theSyscalls;
}

void ResetSyscalls() {
    theSyscalls = kDefaultSyscalls;
}

void SetDriveRootHint(const char* hostDirectory) {
    theDriveRootHint = HostPath{};
    if (hostDirectory == nullptr || hostDirectory[0] == '\0') return;
    // Absolute, so that a later change of the current directory does not move the drive.
    if (char* resolved = ::realpath(hostDirectory, nullptr)) {
        if (!SetText(theDriveRootHint, resolved)) theDriveRootHint = HostPath{};
        std::free(resolved);
        return;
    }
    if (hostDirectory[0] == '/') {
        if (!SetText(theDriveRootHint, hostDirectory)) theDriveRootHint = HostPath{};
        return;
    }
    if (::getcwd(theDriveRootHint.text, sizeof theDriveRootHint.text) == nullptr ||
        !AppendPath(theDriveRootHint, hostDirectory, std::strlen(hostDirectory)))
        theDriveRootHint = HostPath{};
}

bool ResolveDosName(const ShortString& name, HostPath& path) {
    const uint8_t* bytes = name.chars;
    const int count = name.length;
    // A host path cannot carry a NUL; such a name names nothing.
    if (std::memchr(bytes, '\0', static_cast<size_t>(count)) != nullptr) return false;
    const bool hasDrive =
        count >= 2 && bytes[1] == ':' &&
        ((bytes[0] >= 'A' && bytes[0] <= 'Z') || (bytes[0] >= 'a' && bytes[0] <= 'z'));
    if (!hasDrive) {
        const bool rooted = count > 0 && IsSeparator(bytes[0]);
        return ResolveFrom(rooted ? "/" : "", bytes, count, path);
    }
    char variable[] = "NURVAK_DRIVE_X";
    variable[sizeof variable - 2] = static_cast<char>(bytes[0] & ~0x20);
    if (const char* root = std::getenv(variable); root != nullptr && root[0] != '\0')
        return ResolveFrom(root, bytes + 2, count - 2, path);

    // No variable: the drive's root is the nearest ancestor of the hint (or of the current
    // directory) under which the rest of the name exists.
    HostPath candidate;
    if (theDriveRootHint.text[0] != '\0') {
        candidate = theDriveRootHint;
    } else if (::getcwd(candidate.text, sizeof candidate.text) == nullptr) {
        return false;
    }
    do {
        if (ResolveFrom(candidate.text, bytes + 2, count - 2, path) && Exists(path.text))
            return true;
    } while (CutLastComponent(candidate));
    path = HostPath{};
    return false;
}
