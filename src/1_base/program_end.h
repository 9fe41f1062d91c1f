// Ending the process. Every way out unwinds to the entry point, which restores the terminal
// and returns the exit code, so no path can leave the terminal in raw mode.
#pragma once

#include "1_base/short_string.h"

// Thrown by EndProgram; caught only by the entry point (and by tests).
struct ProgramEnd {
    int exitCode;
};

// Thrown from a key wait or pause when a signal that ends the program arrived (or the
// terminal went away, which counts as SIGHUP). Code that holds unsaved work catches it,
// saves, and throws it on.
struct SignalEnd {
    int signal;
};

// Exit codes of the program's own ends.
constexpr int kExitNormal = 0;
constexpr int kExitFileFailure = 1;
constexpr int kExitUsage = 2;
// No terminal to run in, or one that cannot place the cursor.
constexpr int kExitNoTerminal = 3;

[[noreturn]] void EndProgram(int exitCode);

// Runs body to its end as an entry point does and gives the exit code: kExitNormal when it
// returns, the code of a ProgramEnd, 128 + N when signal N ended it.
template <typename Body>
int ExitCodeOfRun(Body&& body) {
    try {
        body();
        return kExitNormal;
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    } catch (const SignalEnd& end) {
        return 128 + end.signal;
    }
}

// Runtime error numbers, as the error report gives them.
constexpr int kRuntimeRangeCheck = 201;
constexpr int kRuntimeDiskRead = 100;

// "Runtime error N", the line the error report writes.
ShortString RuntimeErrorText(int number);
