// The board program of tests/support/dos/board.asm run by a real emulator (DOSBox 0.74),
// headless, on a host directory mounted as its drive C: it holds USER.LST open with its copy
// of record 1 written but not yet on the host until the test lets it go.
#pragma once

#include <sys/types.h>

#include <string>

// The executable named on the search path, or empty.
std::string FindOnPath(const std::string& name);

// Waits up to timeoutMs for directory/name to hold something (inotify, no polling).
bool AwaitFileWritten(const std::string& directory, const std::string& name, int timeoutMs);

struct DosBoard {
    pid_t pid = -1;
    std::string drive;  // the host directory of drive C:, with USER.LST in it

    // Assembles the board (nasm) into drive, runs emulator on it, and waits until the board
    // holds USER.LST; false (with why) when any step fails. home is the emulator's $HOME.
    bool Start(const std::string& emulator, const std::string& driveDirectory,
               const std::string& home, std::string& why);
    // Lets the board close USER.LST and end; true once it closed the file and the emulator
    // ended.
    bool LetGo();
    // What the board's lock request gave: "G" granted, else the DOS error as a digit.
    std::string LockAnswer() const;
    ~DosBoard();
};
