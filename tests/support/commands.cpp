/*
 * Runs a shell command with its two output streams sent to temporary files, which are read once
 * the child has ended. Files, unlike pipes, need no reader while the command runs, so a long
 * output cannot block it.
 */
#include "support/commands.h"

#include <unistd.h>

#include "support/host_files.h"

std::string ReadBack(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

CommandOutcome RunShellCommand(const std::string& command) {
    CommandOutcome outcome;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        if (out != nullptr) std::fclose(out);
        if (err != nullptr) std::fclose(err);
        outcome.err = "no temporary file for the command's output";
        return outcome;
    }
    std::fflush(nullptr);  // the child must not write out the test's buffers as well
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(::fileno(out), STDOUT_FILENO);
        ::dup2(::fileno(err), STDERR_FILENO);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) outcome.code = WaitForExitCode(child);
    // The child's writes moved the file offset that it shares with this stream, so the rewind in
    // ReadBack is needed.
    outcome.out = ReadBack(out);
    outcome.err = ReadBack(err);
    return outcome;
}
