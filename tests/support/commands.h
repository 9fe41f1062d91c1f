// The programs' answers as a test reads them: what a stream of the test's own holds, and a
// shell command's exit code and two output streams.
#pragma once

#include <cstdio>
#include <string>

// An exit code and what went to standard output and standard error.
struct CommandOutcome {
    int code = -1;
    std::string out, err;
};

// Everything a temporary stream holds (such as one of std::tmpfile), read from its start; the
// stream is closed.
std::string ReadBack(std::FILE* file);

// Runs command with /bin/sh and waits for it; the code is -1 when it did not exit normally.
// Its standard input is the test's, unless the command redirects it.
CommandOutcome RunShellCommand(const std::string& command);
