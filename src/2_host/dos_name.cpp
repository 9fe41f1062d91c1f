#include "2_host/dos_name.h"

#include <limits.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "1_base/cp437.h"
#include "2_host/host_failure.h"
#include "2_host/syscalls.h"

namespace {

HostPath theDriveRootHint;
// Each drive letter's root once it is worked out from the hint (empty: not yet); a new hint
// forgets them.
HostPath theDriveRoots[26];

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
    return Syscalls().stat(path, &status) == 0;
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

// The component as DOS reads it: trailing dots name nothing ("DATA." is DATA), and bytes
// above 127 are code page 437, which an emulator keeps on the host in UTF-8. Empty when
// nothing differs from the bytes as written (or the host form would be too long).
void DosForm(const char* component, size_t length, char (&form)[kMaxComponent + 1]) {
    form[0] = '\0';
    size_t kept = length;
    while (kept > 0 && component[kept - 1] == '.') --kept;
    if (kept == 0) kept = length;  // all dots: leave such a name alone
    char out[kMaxComponent * 4 + 1];
    size_t used = 0;
    bool differs = kept != length;
    for (size_t i = 0; i < kept; ++i) {
        const auto byte = static_cast<uint8_t>(component[i]);
        if (byte < 0x80) {
            out[used++] = static_cast<char>(byte);
            continue;
        }
        used += EncodeUtf8(Cp437ToUnicode(byte), out + used);
        differs = true;
    }
    if (!differs || used > kMaxComponent) return;
    std::memcpy(form, out, used);
    form[used] = '\0';
}

// Finds the entry of the directory path that the component names, into found (path with the
// entry appended): the name as written, else its DOS form, else among the names that match
// either without regard to case the byte-wise smallest (readdir order is not stable). False
// when no entry matches.
bool FindEntry(const HostPath& path, const char* component, size_t length, HostPath& found) {
    found = path;
    if (!AppendPath(found, component, length)) return false;
    if (Exists(found.text)) return true;
    char form[kMaxComponent + 1];
    DosForm(component, length, form);
    if (form[0] != '\0') {
        HostPath dos = path;
        if (AppendPath(dos, form, std::strlen(form)) && Exists(dos.text)) {
            found = dos;
            return true;
        }
    }
    char best[kMaxComponent + 1] = {};
    bool readWhole = false;
    if (DIR* dir = Syscalls().opendir(path.text[0] != '\0' ? path.text : ".")) {
        // readdir tells its end from a failure only by errno.
        for (errno = 0; const dirent* entry = Syscalls().readdir(dir); errno = 0) {
            const char* candidate = entry->d_name;
            if (std::strcmp(candidate, ".") == 0 || std::strcmp(candidate, "..") == 0) continue;
            if (std::strlen(candidate) > kMaxComponent) continue;
            const bool matches = SameIgnoringCase(candidate, component) ||
                                 (form[0] != '\0' && SameIgnoringCase(candidate, form));
            if (matches && (best[0] == '\0' || std::strcmp(candidate, best) < 0))
                std::strcpy(best, candidate);
        }
        readWhole = errno == 0;
        Syscalls().closedir(dir);
    }
    // A directory read only in part names nothing: the smallest of the names seen so far
    // may not be the one a whole read gives, and the save would go into another file than
    // the one the editor read.
    if (!readWhole || best[0] == '\0') return false;
    found = path;
    return AppendPath(found, best, std::strlen(best));
}

// Appends the entry that the component names, or the component as written when none does,
// so that an open fails as absent.
bool AppendComponent(HostPath& path, const char* component, size_t length) {
    HostPath found;
    if (!FindEntry(path, component, length, found)) return AppendPath(path, component, length);
    path = found;
    return true;
}

// The next component of rest from i on, as [begin, i) with i left at its end; false when
// only separators are left.
bool NextComponent(const uint8_t* rest, int count, int& i, int& begin) {
    while (i < count && IsSeparator(rest[i])) ++i;
    begin = i;
    while (i < count && !IsSeparator(rest[i])) ++i;
    return i > begin;
}

// Walks the components of rest (the bytes after any drive prefix) from base.
bool ResolveFrom(const char* base, const uint8_t* rest, int count, HostPath& path) {
    path = HostPath{};
    if (!SetText(path, base)) return false;
    const size_t floor = std::strlen(path.text);
    int i = 0, begin = 0;
    while (NextComponent(rest, count, i, begin)) {
        const size_t length = static_cast<size_t>(i - begin);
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

// The first component of rest that names an entry ("." and ".." do not), as [begin, end);
// false when there is none.
bool FirstComponent(const uint8_t* rest, int count, int& begin, int& end) {
    for (end = 0; NextComponent(rest, count, end, begin);) {
        const int length = end - begin;
        if ((length == 1 && rest[begin] == '.') ||
            (length == 2 && rest[begin] == '.' && rest[begin + 1] == '.'))
            continue;
        return true;
    }
    return false;
}

bool IsDriveLetter(uint8_t ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

bool HasDrive(const ShortString& name) {
    return name.length >= 2 && name.chars[1] == ':' && IsDriveLetter(name.chars[0]);
}

// Whether a name is on the drive and can stand on the host (a NUL names nothing there).
bool OnDrive(const ShortString& name, int letter) {
    return HasDrive(name) && (name.chars[0] & ~0x20) == letter &&
           std::memchr(name.chars, '\0', static_cast<size_t>(name.length)) == nullptr;
}

// The drive variable of a letter, when it names a root.
const char* DriveVariable(int letter) {
    char variable[] = "NURVAK_DRIVE_X";
    variable[sizeof variable - 2] = static_cast<char>(letter & ~0x20);
    const char* root = std::getenv(variable);
    return root != nullptr && root[0] != '\0' ? root : nullptr;
}

// Whether a name on the drive has a first directory, which its drive's root must hold (a name
// without one, such as "C:\USER.LST", is rooted wherever the search starts).
bool HasFirstDirectory(const ShortString& name, int letter) {
    int begin = 0, end = 0;
    return OnDrive(name, letter) && FirstComponent(name.chars + 2, name.length - 2, begin, end);
}

// Whether the host directory holds the first directory of a name on a drive.
bool HoldsFirstDirectory(const HostPath& directory, const ShortString& name) {
    const uint8_t* rest = name.chars + 2;
    const int count = name.length - 2;
    int begin = 0, end = 0;
    if (!FirstComponent(rest, count, begin, end)) return false;
    const auto length = static_cast<size_t>(end - begin);
    if (length > kMaxComponent) return false;
    char component[kMaxComponent + 1];
    std::memcpy(component, rest + begin, length);
    component[length] = '\0';
    HostPath found;
    return FindEntry(directory, component, length, found);
}

// Climbs from start to the nearest directory (start itself included) that holds the first
// directory of any of the names on the drive; false when no ancestor holds one, up to "/".
bool FindDriveRoot(const ShortString* names, int count, int letter, HostPath& start) {
    do {
        for (int i = 0; i < count; ++i)
            if (HasFirstDirectory(names[i], letter) && HoldsFirstDirectory(start, names[i]))
                return true;
    } while (CutLastComponent(start));
    return false;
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

void SetDriveRootHint(const char* hostDirectory) {
    theDriveRootHint = HostPath{};
    for (HostPath& root : theDriveRoots) root = HostPath{};
    if (hostDirectory == nullptr || hostDirectory[0] == '\0') return;
    // Absolute, so that a later change of the current directory does not move the drive.
    if (char* resolved = Syscalls().realpath(hostDirectory, nullptr)) {
        if (!SetText(theDriveRootHint, resolved)) theDriveRootHint = HostPath{};
        std::free(resolved);
        return;
    }
    if (hostDirectory[0] == '/') {
        if (!SetText(theDriveRootHint, hostDirectory)) theDriveRootHint = HostPath{};
        return;
    }
    if (Syscalls().getcwd(theDriveRootHint.text, sizeof theDriveRootHint.text) == nullptr ||
        !AppendPath(theDriveRootHint, hostDirectory, std::strlen(hostDirectory)))
        theDriveRootHint = HostPath{};
}

namespace {

bool Placed(bool resolved, const char* base) {
    if (!resolved) NoteHostFailure("find on the host from", base, 0, "the path would be too long");
    return resolved;
}

// Why a drive without a variable has no root: nothing from the search's start up holds the
// name's first directory.
void NoteNoDriveRoot(const ShortString& name, int letter, const HostPath& start) {
    int begin = 0, end = 0;
    FirstComponent(name.chars + 2, name.length - 2, begin, end);
    char reason[sizeof start.text + 400];
    std::snprintf(reason, sizeof reason,
                  "NURVAK_DRIVE_%c is not set, and no directory from %s up holds %.*s (set "
                  "NURVAK_DRIVE_%c to the host directory of drive %c:)",
                  letter, start.text, end - begin,
                  reinterpret_cast<const char*>(name.chars + 2 + begin), letter, letter);
    NoteHostFailure("find drive", nullptr, 0, reason);
}

}  // namespace

bool ResolveDosName(const ShortString& name, HostPath& path) {
    const uint8_t* bytes = name.chars;
    const int count = name.length;
    // A host path cannot carry a NUL; such a name names nothing.
    if (std::memchr(bytes, '\0', static_cast<size_t>(count)) != nullptr) {
        NoteHostFailure("find", nullptr, 0, "the name holds a NUL byte");
        return false;
    }
    if (!HasDrive(name)) {
        const bool rooted = count > 0 && IsSeparator(bytes[0]);
        return Placed(ResolveFrom(rooted ? "/" : "", bytes, count, path), rooted ? "/" : ".");
    }
    if (const char* root = DriveVariable(bytes[0]))
        return Placed(ResolveFrom(root, bytes + 2, count - 2, path), root);

    // No variable: the drive's root is the nearest ancestor of the hint (or of the current
    // directory) that holds the name's first directory. Once the hint is known, the root is
    // fixed for the rest of the run: it must not follow whichever copy of a file happens to
    // exist at the moment of some later open.
    HostPath& fixed = theDriveRoots[(bytes[0] & ~0x20) - 'A'];
    if (theDriveRootHint.text[0] != '\0' && fixed.text[0] != '\0')
        return Placed(ResolveFrom(fixed.text, bytes + 2, count - 2, path), fixed.text);
    HostPath candidate;
    if (theDriveRootHint.text[0] != '\0') {
        candidate = theDriveRootHint;
    } else if (Syscalls().getcwd(candidate.text, sizeof candidate.text) == nullptr) {
        NoteHostFailure("find the current directory", nullptr, errno);
        return false;
    }
    const int letter = bytes[0] & ~0x20;
    const HostPath start = candidate;
    if (HasFirstDirectory(name, letter) && !FindDriveRoot(&name, 1, letter, candidate)) {
        NoteNoDriveRoot(name, letter, start);
        path = HostPath{};
        return false;
    }
    if (theDriveRootHint.text[0] != '\0') fixed = candidate;
    return Placed(ResolveFrom(candidate.text, bytes + 2, count - 2, path), candidate.text);
}

void PlaceDriveRoots(const ShortString* names, int count) {
    if (theDriveRootHint.text[0] == '\0') return;
    for (int letter = 'A'; letter <= 'Z'; ++letter) {
        if (DriveVariable(letter) != nullptr) continue;
        bool named = false;
        for (int i = 0; i < count; ++i) named = named || HasFirstDirectory(names[i], letter);
        if (!named) continue;
        HostPath root = theDriveRootHint;
        if (FindDriveRoot(names, count, letter, root)) theDriveRoots[letter - 'A'] = root;
    }
}

bool DriveHasVariable(int letter) {
    return IsDriveLetter(static_cast<uint8_t>(letter)) && DriveVariable(letter) != nullptr;
}

int DriveOfHostDirectory(const char* hostDirectory) {
    char* directory = Syscalls().realpath(hostDirectory, nullptr);
    int best = 0;
    size_t bestLength = 0;
    for (int letter = 'A'; letter <= 'Z' && directory != nullptr; ++letter) {
        const char* variable = DriveVariable(letter);
        if (variable == nullptr) continue;
        char* root = Syscalls().realpath(variable, nullptr);
        if (root == nullptr) continue;
        const size_t length = std::strlen(root);
        const bool holds =
            std::strncmp(directory, root, length) == 0 &&
            (directory[length] == '/' || directory[length] == '\0' || std::strcmp(root, "/") == 0);
        if (holds && length >= bestLength) best = letter, bestLength = length;
        std::free(root);
    }
    std::free(directory);
    if (best != 0) return best;
    for (int letter = 'C'; letter <= 'Z'; ++letter)
        if (DriveVariable(letter) == nullptr) return letter;
    return 'C';
}
