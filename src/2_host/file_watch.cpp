/*
 * Follows one file through inotify and keeps a running balance of opens and closes, from which it
 * works out how many other processes hold it. StartFileWatch sets the watches and registers the
 * object as theWatch. Drain then moves kernel events into the running totals and into pending,
 * which ReadFileWatch hands out and clears. NoteOwnOpen and NoteOwnClose record this process's
 * share, which OthersHoldingOpen subtracts, so the queue must be read before that count is asked
 * for. OthersWriting stands apart and asks the kernel through a lease.
 */
#include "2_host/file_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "2_host/dos_name.h"
#include "2_host/syscalls.h"

namespace {

// The one watch of the run (the user file's), for host_file's notes of its own opens.
FileWatch* theWatch = nullptr;

// This process's open descriptors and the files they reach, so that a close is known to be
// of the watched file. A handful at most: the open for reading, one for writing, a check's.
struct OwnOpen {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};
constexpr int kOwnOpens = 16;
// Filled whether or not a watch is running, so the close of a descriptor opened before
// StartFileWatch still counts as our own. Such a close adds 1 to closes and 1 to ownCloses, and
// the balance stays at 0.
OwnOpen theOwnOpens[kOwnOpens];

constexpr uint32_t kFileEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Magic numbers of file systems whose files other machines or other paths reach unseen.
WatchReach ReachOf(int fd) {
    struct statfs system;
    // A failed query counts as a local file system, since the watches themselves are already set
    // by then.
    if (::fstatfs(fd, &system) != 0) return WatchReach::Everything;
    switch (static_cast<unsigned long>(system.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
        case 0x6B414653UL:  // AFS (kAFS)
        case 0x01161970UL:  // GFS2
        case OCFS2_SUPER_MAGIC:
            return WatchReach::Network;
        case FUSE_SUPER_MAGIC:
            return WatchReach::Fuse;
        default:
            return WatchReach::Everything;
    }
}

// An inode number is unique only within its device, so both must match.
bool IsWatched(dev_t device, ino_t inode) {
    return theWatch != nullptr && theWatch->fd >= 0 && theWatch->device == device &&
           theWatch->inode == inode;
}

}  // namespace

WatchReach StartFileWatch(const HostPath& path, const HostFile& file, int othersAtStart,
                          FileWatch& watch) {
    // Closes any earlier descriptor and resets reach to NoWatch, which is what the early returns
    // below then report.
    StopFileWatch(watch);
    struct stat status;
    if (Syscalls().fstat(file.fd, &status) != 0) return watch.reach;
    char directory[sizeof path.text];
    std::snprintf(directory, sizeof directory, "%s", path.text);
    char* slash = std::strrchr(directory, '/');
    const char* name = slash != nullptr ? slash + 1 : path.text;
    if (slash == directory)
        slash[1] = '\0';
    else if (slash != nullptr)
        *slash = '\0';
    else
        std::snprintf(directory, sizeof directory, ".");
    // Without IN_NONBLOCK the read loop in Drain would block once the queue is empty instead of
    // ending.
    watch.fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch.fd < 0) return watch.reach;
    watch.fileWatch = ::inotify_add_watch(watch.fd, path.text, kFileEvents);
    watch.directoryWatch = ::inotify_add_watch(watch.fd, directory, kDirectoryEvents | IN_ONLYDIR);
    if (watch.fileWatch < 0 || watch.directoryWatch < 0) {
        StopFileWatch(watch);
        return watch.reach;
    }
    watch.device = status.st_dev;
    watch.inode = status.st_ino;
    const size_t length = std::strlen(name);
    if (length >= sizeof watch.name) {
        StopFileWatch(watch);
        return watch.reach;
    }
    std::memcpy(watch.name, name, length + 1);
    watch.othersAtStart = othersAtStart;
    watch.reach = ReachOf(file.fd);
    // Set last, so own opens and closes are matched only against a complete watch. The pointer is
    // kept, so the caller's object must stay in place until StopFileWatch.
    theWatch = &watch;
    return watch.reach;
}

namespace {

// Reads what is queued into watch.pending.
void Drain(FileWatch& watch) {
    WatchNews& news = watch.pending;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got =
            RetryInterrupted([&] { return ::read(watch.fd, events, sizeof events); });
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Records vary in length: the 16-byte header is followed by len bytes of padded name,
            // so a len of 16 moves on by 32. Stepping before the checks lets the continue below go
            // on to the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow record belongs to no watch, so it is tested before the descriptors are
            // compared. countsLost outlasts this news and holds until a recount or a stop.
            if (event->mask & IN_Q_OVERFLOW) {
                news.lost = true;
                watch.countsLost = true;
                continue;
            }
            if (event->wd == watch.fileWatch) {
                if (event->mask & IN_OPEN) {
                    ++news.opens;
                    ++watch.opens;
                }
                if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    ++news.closes;
                    ++watch.closes;
                }
                if (event->mask & IN_CLOSE_WRITE) ++news.closesAfterWrite;
                if (event->mask & IN_MODIFY) news.written = true;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) news.nameChanged = true;
            } else if (event->wd == watch.directoryWatch && event->len > 0 &&
                       std::strcmp(event->name, watch.name) == 0) {
                news.nameChanged = true;
            }
        }
    }
}

}  // namespace

WatchNews ReadFileWatch(FileWatch& watch) {
    if (watch.fd < 0) return WatchNews{};
    Drain(watch);
    const WatchNews news = watch.pending;
    // Only the news starts afresh; the totals in watch run on for the balance.
    watch.pending = WatchNews{};
    return news;
}

void DrainOwnWatch() {
    if (theWatch != nullptr && theWatch->fd >= 0) Drain(*theWatch);
}

// Sees only what is still queued in the kernel; news already moved to pending does not end the
// wait.
bool AwaitFileWatch(const FileWatch& watch, int timeoutMs) {
    if (watch.fd < 0) return false;
    pollfd ready = {watch.fd, POLLIN, 0};
    return ::poll(&ready, 1, timeoutMs) > 0;
}

int OthersHoldingOpen(const FileWatch& watch) {
    if (watch.fd < 0 || watch.countsLost || watch.othersAtStart < 0) return -1;
    // With 1 holder at the start, 3 opens of which 2 are ours, and 2 closes, both ours, this gives
    // 1 + 1 - 0 = 2.
    const int64_t others =
        watch.othersAtStart + (watch.opens - watch.ownOpens) - (watch.closes - watch.ownCloses);
    // Fewer than none: a holder from before the start that was not known has closed.
    return others < 0 ? -1 : static_cast<int>(others);
}

int OthersWriting(const HostFile& file) {
    if (::fcntl(file.fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(file.fd, F_SETLEASE, F_UNLCK);
        return 0;
    }
    // Only EAGAIN tells of a conflicting open; other errors, such as a missing right to the lease,
    // leave the answer unknown.
    return errno == EAGAIN ? 1 : -1;
}

void RecountFileWatch(FileWatch& watch, int holders) {
    // Works the start count back from holders and leaves the totals alone: 3 holders with 2 more
    // foreign opens than closes give 1.
    watch.othersAtStart = holders - static_cast<int>((watch.opens - watch.ownOpens) -
                                                     (watch.closes - watch.ownCloses));
    watch.countsLost = false;
}

void StopFileWatch(FileWatch& watch) {
    if (theWatch == &watch) theWatch = nullptr;
    if (watch.fd >= 0) ::close(watch.fd);
    // The default fd of -1 makes a second stop harmless and turns the queries away.
    watch = FileWatch{};
}

void NoteOwnOpen(int fd, const struct stat& status) {
    for (OwnOpen& own : theOwnOpens)
        if (own.fd < 0 || own.fd == fd) {
            own = OwnOpen{fd, status.st_dev, status.st_ino};
            if (IsWatched(status.st_dev, status.st_ino)) ++theWatch->ownOpens;
            return;
        }
    // More opens than this program ever makes at once: its own closes can no longer be told.
    if (IsWatched(status.st_dev, status.st_ino)) theWatch->countsLost = true;
}

void NoteOwnClose(int fd) {
    for (OwnOpen& own : theOwnOpens)
        if (own.fd == fd) {
            // Uses the identity stored at the open, so the descriptor need not be queried again.
            if (IsWatched(own.device, own.inode)) ++theWatch->ownCloses;
            own = OwnOpen{};
            return;
        }
}
