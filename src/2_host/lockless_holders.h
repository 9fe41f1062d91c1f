// Other programs on the machine that hold the user file open but pass no record locks to the
// host: the board's copy of a record cannot be kept from overwriting ours, so the operator is
// told.
#pragma once

#include "2_host/host_file.h"

// Another process that holds the same file open and whose program is known to pass no record
// locks to the host.
struct LocklessHolder {
    int pid = 0;
    char program[64] = {};
};

// True when another process holds the file's device and inode open (through /proc/*/fd)
// and its program is one known to pass no record locks to the host (DOSBox 0.74, DOSBox
// Staging); false when there is none, or when /proc cannot be read.
bool FindLocklessHolder(const HostFile& file, LocklessHolder& holder);
