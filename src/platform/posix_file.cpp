#include "platform/posix_file.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

int DefaultOpen(const char* path, int flags) { return ::open(path, flags); }
int DefaultLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

const FileSyscalls kDefaultSyscalls = {DefaultOpen, ::pread,     ::pwrite, ::fstat,
                                       DefaultLock, ::fdatasync, ::close};
FileSyscalls theSyscalls = kDefaultSyscalls;

HostPath theDriveRootHint;

bool IsSeparator(uint8_t ch) { return ch == '\\' || ch == '/'; }

bool Exists(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0;
}

bool AppendPath(HostPath& path, const char* piece, size_t count) {
    size_t used = std::strlen(path.text);
    if (used + count + 2 > sizeof path.text) return false;
    if (used > 0 && path.text[used - 1] != '/') path.text[used++] = '/';
    std::memcpy(path.text + used, piece, count);
    path.text[used + count] = '\0';
    return true;
}

// The entry of directory that matches the component: the exact name, else the first that
// matches without regard to case, else the component itself (so the open fails as absent).
bool AppendComponent(HostPath& path, const char* component) {
    HostPath exact = path;
    if (!AppendPath(exact, component, std::strlen(component))) return false;
    if (Exists(exact.text)) {
        path = exact;
        return true;
    }
    DIR* dir = ::opendir(path.text[0] != '\0' ? path.text : ".");
    if (dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            if (::strcasecmp(entry->d_name, component) == 0) {
                bool ok = AppendPath(path, entry->d_name, std::strlen(entry->d_name));
                ::closedir(dir);
                return ok;
            }
        }
        ::closedir(dir);
    }
    path = exact;
    return true;
}

// Walks the components of rest (bytes after any drive prefix) from base.
bool ResolveFrom(const char* base, const uint8_t* rest, int count, HostPath& path) {
    path = HostPath{};
    if (std::strlen(base) >= sizeof path.text) return false;
    std::strcpy(path.text, base);
    int i = 0;
    while (i < count) {
        while (i < count && IsSeparator(rest[i])) ++i;
        char component[256];
        int length = 0;
        while (i < count && !IsSeparator(rest[i])) component[length++] = static_cast<char>(rest[i++]);
        component[length] = '\0';
        if (length == 0 || std::strcmp(component, ".") == 0) continue;
        if (!AppendComponent(path, component)) return false;
    }
    if (path.text[0] == '\0') std::strcpy(path.text, ".");
    return true;
}

}  // namespace

FileSyscalls& Syscalls() { return theSyscalls; }

void ResetSyscalls() { theSyscalls = kDefaultSyscalls; }

void SetDriveRootHint(const char* hostDirectory) {
    theDriveRootHint = HostPath{};
    std::strncpy(theDriveRootHint.text, hostDirectory, sizeof theDriveRootHint.text - 1);
}

bool ResolveDosName(const ShortString& name, HostPath& path) {
    const uint8_t* bytes = name.chars;
    int count = name.length;
    const bool hasDrive = count >= 2 && bytes[1] == ':' &&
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
    if (char* resolved = ::realpath(candidate.text, nullptr)) {
        std::strncpy(candidate.text, resolved, sizeof candidate.text - 1);
        std::free(resolved);
    }
    for (;;) {
        if (ResolveFrom(candidate.text, bytes + 2, count - 2, path) && Exists(path.text)) return true;
        char* slash = std::strrchr(candidate.text, '/');
        if (slash == nullptr || std::strcmp(candidate.text, "/") == 0) return false;
        if (slash == candidate.text)
            slash[1] = '\0';
        else
            *slash = '\0';
    }
}
