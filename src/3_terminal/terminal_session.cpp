#include "3_terminal/terminal_session.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What /proc/PID/stat says of a process: its parent, process group, controlling terminal (as
// major and minor device numbers) and that terminal's foreground process group.
struct ProcessState {
    long parent = 0;
    long group = 0;
    unsigned ttyMajor = 0, ttyMinor = 0;
    long foreground = 0;
    bool hasTty = false;
};

bool ReadProcessState(long pid, ProcessState& state) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return false;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    // The command's name stands in parentheses and may hold anything, a ')' too: the fields
    // begin after the last one.
    const char* rest = std::strrchr(line, ')');
    if (rest == nullptr) return false;
    char status = 0;
    long session = 0, tty = 0;
    if (std::sscanf(rest + 1, " %c %ld %ld %ld %ld %ld", &status, &state.parent, &state.group,
                    &session, &tty, &state.foreground) != 6)
        return false;
    // The kernel's encoding: minor in bits 0-7 and 20-31, major in bits 8-15.
    const auto code = static_cast<unsigned long>(tty);
    state.hasTty = tty != 0;
    state.ttyMajor = static_cast<unsigned>((code >> 8) & 0xFF);
    state.ttyMinor = static_cast<unsigned>((code & 0xFF) | ((code >> 12) & 0xFFF00));
    return true;
}

bool OnTerminal(const ProcessState& state, dev_t terminal) {
    return state.hasTty && state.ttyMajor == major(terminal) && state.ttyMinor == minor(terminal);
}

// Whether any process has the terminal as its controlling terminal.
bool AnySessionOwns(dev_t terminal) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool owned = false;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        ProcessState state;
        if (ReadProcessState(pid, state) && OnTerminal(state, terminal)) {
            owned = true;
            break;
        }
    }
    closedir(proc);
    return owned;
}

}  // namespace

TerminalShare ShareOfTerminal(int fd) {
    struct stat status = {};
    if (fstat(fd, &status) != 0) return TerminalShare::Alone;
    const dev_t terminal = status.st_rdev;
    ProcessState state;
    long pid = static_cast<long>(getppid());
    // Up the line of parents to the first that has the terminal; a loop in what /proc says
    // (a pid reused meanwhile) is cut off by the count.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (!ReadProcessState(pid, state)) break;
        if (OnTerminal(state, terminal))
            return state.foreground == state.group ? TerminalShare::Alone : TerminalShare::Shared;
        pid = state.parent;
    }
    // None of them: the command that started the program has gone (setsid without -w), and
    // whoever else owns the terminal reads it; a terminal no session owns has no shell.
    return AnySessionOwns(terminal) ? TerminalShare::Shared : TerminalShare::Alone;
}
