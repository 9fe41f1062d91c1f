// The file layer's settings for one scope: the default system-call table, open mode and
// drive-root hint when made and again when it goes, so that a test that injects faults (or
// runs the program, which sets the hint) leaves nothing behind, however it ends.
#pragma once

#include <cstdint>
#include <vector>

struct SyscallsGuard {
    SyscallsGuard();
    ~SyscallsGuard();
    SyscallsGuard(const SyscallsGuard&) = delete;
    SyscallsGuard& operator=(const SyscallsGuard&) = delete;
};

// What the editor's record locks met, counted by CountLocks's lock call in the system-call
// table (own-file-description locks, as the program takes them on this system).
// A wait is the tries on one descriptor and range from the first refused one on.
struct LockCounts {
    int conflicts = 0;     // a wait began: a try found the write lock taken
    int waitsGranted = 0;  // a later try of that wait was granted the write lock
    int unlocks = 0;
    std::vector<int64_t> waitNs;  // from the first refused try to the granted one
    int64_t refusedAt = 0;
    int waitingFd = -1;        // the wait under way (-1: none) ...
    int64_t waitingStart = 0;  // ... and the start of its range
};
extern LockCounts theLockCounts;

// Starts theLockCounts from nothing and puts the counting call in the table (a guard in
// scope puts the default back).
void CountLocks();
