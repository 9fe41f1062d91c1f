// Other programs on the machine that hold the user file open but pass no record locks to the
// host: the board's copy of a record cannot be kept from overwriting ours, so a save waits
// for them to close the file.
#pragma once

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
