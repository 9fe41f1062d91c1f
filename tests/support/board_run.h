// The whole program run headless on a board of its own: STATUS.DAT and USER.LST at the root
// of a drive letter that only the test's directory stands for, as a board under an emulator
// names its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "3_data/status_file.h"
#include "3_data/user_file.h"

// The offset in USER.LST of slot 1 to 15 of record n.
inline size_t SlotOffset(int record, int slot) {
    return static_cast<size_t>(record) * kUserRecordSize + kCallSpreadOffset + slot;
}

struct DriveBoard {
    static constexpr const char* kDrive = "F:\\";  // the argument and STATUS.DAT's data path
    std::string dir;                               // the drive's root on the host
    std::string userFile;                          // dir + "/USER.LST"
    std::vector<uint8_t> image;                    // USER.LST as written
    StatusRecord status;                           // STATUS.DAT as written
    bool ready = false;                            // both files were written

    // extraBytes: bytes of a record cut short after the last whole one.
    explicit DriveBoard(const std::vector<UserRecord>& users, size_t extraBytes = 0);
    ~DriveBoard();
    DriveBoard(const DriveBoard&) = delete;
    DriveBoard& operator=(const DriveBoard&) = delete;

    std::vector<uint8_t> Bytes() const;
};

// The board's copy of record n of a USER.LST image as it read it under its lock, with a change
// of its own (a byte that the editor does not interpret, neither slot nor name nor user
// number): what it writes back before it lets go.
constexpr int kBoardsChangeOffset = 300;
std::string BoardsCopy(const std::vector<uint8_t>& image, int n);
// The image with record n replaced by copy.
std::vector<uint8_t> WithRecord(std::vector<uint8_t> image, int n, const std::string& copy);

// RunNurvak with one argument, the board's drive unless another is given, on the console in
// force; gives the exit code.
int RunOnBoard(const std::string& argument = DriveBoard::kDrive);
