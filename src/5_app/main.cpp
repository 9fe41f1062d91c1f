#include <cstdio>
#include <exception>

#include "1_base/program_end.h"
#include "2_host/host_failure.h"
#include "3_terminal/terminal.h"
#include "5_app/help.h"
#include "5_app/run.h"

namespace {

// Something the program never expects; the terminal comes back before the report.
constexpr int kExitInternalError = 70;

// The file failures of the run, each line the screen showed with the host path tried and
// why: written once the terminal is back, where they stay in sight.
void TellFileFailures() {
    for (int i = 0; i < KeptFailureLineCount(); ++i)
        std::fprintf(stderr, "nurvak: %s\n", KeptFailureLine(i));
    ForgetKeptFailureLines();
}

int InternalError(const char* what) {
    RestoreTerminal();
    TellFileFailures();
    std::fprintf(stderr, "nurvak: internal error: %s\n", what);
    return kExitInternalError;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer on standard output and need no terminal.
    if (const int answered = AnswerInformationRequest(argc - 1, argv + 1, stdout); answered >= 0)
        return answered;
    ConsoleBackend* backend = StartTerminal();
    if (backend == nullptr) return kExitNoTerminal;
    SetConsoleBackend(backend);
    int exitCode;
    try {
        exitCode = RunNurvak(argc - 1, argv + 1);
    } catch (const std::exception& error) {
        return InternalError(error.what());
    } catch (...) {
        return InternalError("unexpected exception");
    }
    RestoreTerminal();
    TellFileFailures();
    return exitCode;
}
