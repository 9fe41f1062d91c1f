#include "support/syscalls_guard.h"

#include "3_platform/dos_name.h"
#include "3_platform/syscalls.h"
#include "4_data/shared_file.h"

namespace {

void PutDefaultsBack() {
    ResetSyscalls();
    SetOpenMode(ReadWriteCompat);
    SetDriveRootHint("");
}

}  // namespace

SyscallsGuard::SyscallsGuard() {
    PutDefaultsBack();
}

SyscallsGuard::~SyscallsGuard() {
    PutDefaultsBack();
}
