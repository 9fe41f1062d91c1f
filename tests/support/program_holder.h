// A process that holds a file open under a program name of the test's choosing, as an
// emulator running the board would: a copy of a small host program (sleep) put in a
// directory under that name and exec'd with the file open on a descriptor it inherits. The
// copy may carry bytes of the test's choosing after the program's own (the kernel runs it
// all the same), such as what a DOSBox build writes into its program file.
#pragma once

#include <sys/types.h>

#include <string>

struct ProgramHolder {
    pid_t pid = -1;

    // Runs directory/program (a copy of sleep, made when missing) with path open for reading
    // and writing (none when path is empty); true once the exec has happened.
    bool Start(const std::string& directory, const std::string& program, const std::string& path,
               const std::string& turned = "");
    // Ends the process and waits for it.
    void Stop();
    ~ProgramHolder() { Stop(); }
};

// Makes directory/program a copy of the host's sleep followed by turned, each byte's low bit
// flipped back; false when that cannot be done.
bool CopySleepAs(const std::string& directory, const std::string& program,
                 const std::string& turned = "");

// What DOSBox 0.74 carries in its program file, and DOSBox Staging and DOSBox-X in theirs,
// each byte's low bit flipped (CopySleepAs turns them back): plain, they would make this
// test program, and every board process forked from it, a DOSBox too.
constexpr const char* kDosBoxBytes = "\013ENRCny!wdsrhno!$r-!bnqxshfiu!3113,3108!ENRCny!Ud`l/\013";
constexpr const char* kDosBoxStagingBytes =
    "ENRCny!Ru`fhofenrcny,ru`fhofENRCny!wdsrhno!$r-!bnqxshfiu";
constexpr const char* kDosBoxXBytes = "\013ENRCny,Y!wdsrhno!$r\013ENRCny!wdsrhno!$r-!bnqxshfiu\013";
