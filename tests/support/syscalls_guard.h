// The file layer's settings for one scope: the default system-call table, open mode and
// drive-root hint when made and again when it goes, so that a test that injects faults (or
// runs the program, which sets the hint) leaves nothing behind, however it ends.
#pragma once

struct SyscallsGuard {
    SyscallsGuard();
    ~SyscallsGuard();
    SyscallsGuard(const SyscallsGuard&) = delete;
    SyscallsGuard& operator=(const SyscallsGuard&) = delete;
};
