// A process that holds a file open under a program name of the test's choosing, as an
// emulator running the board would: a copy of a small host program (sleep) put in a
// directory under that name and exec'd with the file open on a descriptor it inherits.
#pragma once

#include <sys/types.h>

#include <string>

struct ProgramHolder {
    pid_t pid = -1;

    // Runs directory/program (a copy of sleep, made when missing) with path open for reading
    // and writing (none when path is empty); true once the exec has happened.
    bool Start(const std::string& directory, const std::string& program, const std::string& path);
    // Ends the process and waits for it.
    void Stop();
    ~ProgramHolder() { Stop(); }
};

// Makes directory/program a copy of the host's sleep; false when that cannot be done.
bool CopySleepAs(const std::string& directory, const std::string& program);
