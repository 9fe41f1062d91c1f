#include "support/board_run.h"

#include <cstdlib>

#include "7_app/run.h"
#include "4_data/shared_file.h"
#include "fixture/board_fixture.h"
#include "3_platform/syscalls.h"

namespace {
constexpr const char* kDriveVariable = "NURVAK_DRIVE_F";
}

DriveBoard::DriveBoard(const std::vector<UserRecord>& users) {
    dir = MakeTempDirectory("nurvak-board");
    userFile = dir + "/USER.LST";
    image = UserFileBytes(users);
    ready = !dir.empty() && WriteBoard(dir, MakeStatusRecord(kDrive), "USER.LST", users);
    ::setenv(kDriveVariable, dir.c_str(), 1);
}

DriveBoard::~DriveBoard() {
    ::unsetenv(kDriveVariable);
    RemoveTree(dir);
}

std::vector<uint8_t> DriveBoard::Bytes() const {
    return ReadFileBytes(userFile);
}

int RunOnBoard() {
    const char* const words[] = {DriveBoard::kDrive};
    return RunNurvak(1, words);
}

SyscallsGuard::SyscallsGuard() {
    ResetSyscalls();
    SetOpenMode(ReadWriteCompat);
}

SyscallsGuard::~SyscallsGuard() {
    ResetSyscalls();
    SetOpenMode(ReadWriteCompat);
}
