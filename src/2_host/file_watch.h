// What the kernel tells of one file while the program runs: every open, close and write of
// it by any process, and every rename or deletion that takes its name, as they happen
// (inotify on the file and on its directory). Nothing is looked at on the way: no /proc, no
// stat of the name; the news is read off a descriptor that a wait can block on.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "2_host/host_file.h"

struct HostPath;

// How far the kernel's word reaches on the file system that holds the file.
enum class WatchReach : uint8_t {
    Everything,  // a local file system: every open and close on this machine is seen
    NoWatch,     // no watch could be set (inotify missing, or out of watches)
    // A network file system: opens made on other machines, or by the server's side of the
    // share, are never seen.
    Network,
    // A FUSE mount: opens of the directory behind the mount, not made through it, are never
    // seen.
    Fuse,
};

// What happened since the last read.
struct WatchNews {
    uint32_t opens = 0;   // by any process, this one too
    uint32_t closes = 0;  // ... of which after writing:
    uint32_t closesAfterWrite = 0;
    bool written = false;
    // The name no longer stands for the watched file (a pack renamed another file over it,
    // or the file was deleted or moved away), or another file took the name.
    bool nameChanged = false;
    // The kernel's queue overflowed: some news was lost, and the count of holders with it.
    bool lost = false;
};

struct FileWatch {
    int fd = -1;  // the inotify descriptor; readable when there is news
    int fileWatch = -1;
    int directoryWatch = -1;
    dev_t device = 0;
    ino_t inode = 0;
    char name[256] = {};  // the file's name in its directory
    WatchReach reach = WatchReach::NoWatch;
    // Opens and closes of the file seen since the watch began, by every process; and this
    // process's own, counted as host_file makes them.
    int64_t opens = 0;
    int64_t closes = 0;
    int64_t ownOpens = 0;
    int64_t ownCloses = 0;
    // How many other processes held the file when the watch began (a look through /proc
    // tells); -1 when that is not known.
    int othersAtStart = 0;
    bool countsLost = false;
    // News read early (see DrainOwnWatch), kept for the next ReadFileWatch.
    WatchNews pending;
};

// Watches the file open as file, at path. Gives how far the watch reaches; with NoWatch the
// watch is not set (fd -1) and every query below knows nothing. othersAtStart: how many other
// processes hold the file now (-1: not known).
WatchReach StartFileWatch(const HostPath& path, const HostFile& file, int othersAtStart,
                          FileWatch& watch);
// Reads the news the kernel queued, without waiting, and counts the opens and closes.
WatchNews ReadFileWatch(FileWatch& watch);
// Waits up to timeoutMs (-1: no end) for news, in the kernel; false when none came (or the
// wait was broken by a signal).
bool AwaitFileWatch(const FileWatch& watch, int timeoutMs);
// How many other processes hold the file open now, from the counts (read the news first);
// -1 when that is not known (no watch, a lost queue, or not known at the start).
int OthersHoldingOpen(const FileWatch& watch);
// Whether any process (this one's other opens too) holds the file open for writing, asked
// of the kernel with a read lease taken and given back at once on file, an open for reading:
// 1 yes, 0 no, -1 when it cannot be asked (only the file's owner or root may take a lease,
// and not every file system has them). It needs no look at other processes, so it reaches
// other accounts'. No owner is set on the descriptor, so a writer that opens the file in the
// moment the lease stands sends no signal here; its open goes on when the lease is given back.
int OthersWriting(const HostFile& file);
// Takes the count of other holders from a look that saw every process: holders of them now.
void RecountFileWatch(FileWatch& watch, int holders);
void StopFileWatch(FileWatch& watch);

// host_file tells the watch of this process's own opens and closes, so that they are not
// taken for another program's. The kernel folds an event into the one before it when the two
// are alike and the first is not read yet (two opens in a row give one), so host_file reads
// the queue just before each open and close of its own (DrainOwnWatch): this program's event
// then never folds into another's. Another program's open in the microseconds after one of
// ours can still fold into ours and go uncounted.
void DrainOwnWatch();
void NoteOwnOpen(int fd, const struct stat& status);
void NoteOwnClose(int fd);
