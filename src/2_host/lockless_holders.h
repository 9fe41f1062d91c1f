// Other programs on the machine that hold the user file open but pass no record locks to the
// host: the board's copy of a record cannot be kept from overwriting ours, so a save waits
// for them to close the file.
#pragma once

#include "2_host/file_watch.h"
#include "2_host/host_file.h"

// Another process that holds the same file open and whose program is known to pass no record
// locks to the host.
struct LocklessHolder {
    int pid = 0;
    char program[64] = {};  // the name the operator knows it by ("DOSBox 0.74", ...)
};

// What a look through the processes of the machine found.
struct HolderLook {
    bool found = false;
    LocklessHolder holder;
    // Other processes that hold the file, whatever their program.
    int holders = 0;
    // Processes whose descriptors could not be looked at (another account's): a lock-less
    // holder among them stays unseen unless the setting says the board passes no locks.
    int hidden = 0;
};

// Looks through /proc for another process that holds the file's device and inode open and
// whose program is one known to pass no record locks to the host (DOSBox 0.74, DOSBox
// Staging): by the executable's own bytes, not by its name, so a renamed copy or the debug
// build is known too; a process whose executable is a loader or emulator of other programs
// is known by the program its command line names. Nothing is found where /proc cannot be
// read. Costs a look at every process: call it when the file was opened, not on each save.
HolderLook LookForHolders(const HostFile& file);

// The same look, true when such a holder was found.
bool FindLocklessHolder(const HostFile& file, LocklessHolder& holder);

// What the program file at path is, by its bytes: the name of a DOSBox known to pass no
// locks ("DOSBox 0.74", "DOSBox Staging"), or nullptr for any other program (DOSBox-X
// passes locks on) or a file that cannot be read. Remembered per file (device, inode, size
// and time of change), so each program is read once.
const char* LocklessProgramOf(const char* path);

// The environment variable that tells NURVAK the board passes no record locks to the host
// whatever its program (it runs under another account, whose processes cannot be looked
// at): set to 1, any other process that holds USER.LST open counts as such a holder.
constexpr const char* kLocklessBoardVariable = "NURVAK_LOCKLESS_BOARD";
// What the setting says: the variable (read once at start), or the command line's
// --lockless-board, which SetLocklessBoard records.
bool LocklessBoard();
void SetLocklessBoard(bool lockless);

// Whether a program that passes no locks holds the user file, kept up from the kernel's word
// (file_watch.h) so that keys, visits and saves cost no look through /proc: the look runs at
// the start, and again only once another process has opened the file since the last one, or
// the name has come to stand for another file. Where the watch cannot reach every open (no
// inotify, a network or FUSE mount) every update looks, as there is no other way to know.
// With the setting (LocklessBoard), any other process that holds the file counts as such a
// holder, whether or not its program can be looked at.
struct HolderWatch {
    FileWatch watch;
    // The holder; pid 0: none. A holder known only from the setting has pid -1.
    LocklessHolder holder;
    int64_t othersOpensAtLook = 0;
    int64_t othersClosesAtLook = 0;
    bool lookNeeded = true;
    // With the setting: a holder from before the watch may have the file open, unseen and not
    // to be asked of the kernel; it counts as holding until another process closes the file.
    bool unseen = false;
};
void StartHolderWatch(const HostPath& path, const HostFile& file, HolderWatch& holders);
// Brings it up to date with file, the open the caller holds on what the name stands for now;
// true when the holder changed. news, when given, gathers what the kernel told on the way
// (its counts added, its flags set).
bool UpdateHolderWatch(HolderWatch& holders, const HostPath& path, const HostFile& file,
                       WatchNews* news = nullptr);
void StopHolderWatch(HolderWatch& holders);
// The name the setting's holder goes by.
constexpr const char* kLocklessBoardName = "The board";
