/*
 * Sets up a board in a temporary directory, names that directory as the drive through an
 * environment variable, and runs the program on it. The variable belongs to the whole process, so
 * the lives of two boards must not overlap.
 */
#include "support/board_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "5_app/run.h"
#include "fixture/board_fixture.h"

namespace {
constexpr const char* kDriveVariable = "NURVAK_DRIVE_F";
}

DriveBoard::DriveBoard(const std::vector<UserRecord>& users, size_t extraBytes) {
    dir = MakeTempDirectory("nurvak-board");
    userFile = dir + "/USER.LST";
    image = UserFileBytes(users, extraBytes);
    status = MakeStatusRecord(kDrive);
    // WriteBoard is not told of extraBytes; when there are some, the second write replaces
    // USER.LST with the image that includes them.
    ready = !dir.empty() && WriteBoard(dir, status, "USER.LST", users) &&
            (extraBytes == 0 || WriteFileBytes(userFile, image));
    ::setenv(kDriveVariable, dir.c_str(), 1);
}

DriveBoard::~DriveBoard() {
    ::unsetenv(kDriveVariable);
    RemoveTree(dir);
}

std::vector<uint8_t> DriveBoard::Bytes() const {
    return ReadFileBytes(userFile);
}

std::string BoardsCopy(const std::vector<uint8_t>& image, int n) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(n) * kUserRecordSize;
    std::string copy(begin, begin + kUserRecordSize);
    // XOR with a nonzero value changes the byte whatever it held: 0x00 becomes 0x5A.
    copy[kBoardsChangeOffset] = static_cast<char>(copy[kBoardsChangeOffset] ^ 0x5A);
    return copy;
}

std::vector<uint8_t> WithRecord(std::vector<uint8_t> image, int n, const std::string& copy) {
    std::copy(copy.begin(), copy.end(),
              image.begin() + static_cast<std::ptrdiff_t>(n) * kUserRecordSize);
    return image;
}

int RunOnBoard(const std::string& argument) {
    const char* const words[] = {argument.c_str()};
    return RunNurvak(1, words);
}
