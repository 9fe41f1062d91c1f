/*
 * Brackets the program's run with terminal setup and restore; exits 1 if setup fails.
 */
#include "app/run.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    ConsoleBackend* backend = StartTerminal();
    if (backend == nullptr) return 1;
    SetConsoleBackend(backend);
    const int exitCode = RunNurvak(argc - 1, argv + 1);
    RestoreTerminal();
    return exitCode;
}
