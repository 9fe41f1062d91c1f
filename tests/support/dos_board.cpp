/*
 * Runs a DOS program in a forked emulator and steers it through small files in the directory both
 * sides see. Start assembles the program, launches the emulator and waits for HELD.TXT; LetGo then
 * puts "G" in GO.TXT, waits for DONE.TXT and reaps the child. The shared pid is positive while a
 * child is still to be reaped, so LetGo sets it back to -1 to keep the destructor from killing or
 * waiting a second time.
 */
#include "support/dos_board.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/commands.h"
#include "support/host_files.h"

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // With "/usr/bin:/bin", start goes 0, 9, 14 and the loop ends past size 13; an empty entry
    // (end == start) is skipped.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

bool AwaitFileWritten(const std::string& directory, const std::string& name, int timeoutMs) {
    const std::string path = directory + "/" + name;
    // The watch is set before the file is looked at, so a write finished between the two still
    // arrives as an event. Content already there counts at once.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) return false;
    // Only once it holds something: a create may close the empty file first.
    bool seen = ::inotify_add_watch(watch, directory.c_str(), IN_CLOSE_WRITE) >= 0 &&
                HostExists(path) && !ReadHostBytes(path).empty();
    const int64_t deadline = MonotonicNs() + int64_t{timeoutMs} * 1000000;
    while (!seen) {
        // Cut to whole milliseconds: with 0.9 ms left this is 0 and the wait ends.
        const int64_t left = (deadline - MonotonicNs()) / 1000000;
        if (left <= 0) break;
        pollfd ready = {watch, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check.
        if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && name == event->name) seen = !ReadHostBytes(path).empty();
            // Events vary in size, as len counts the name with its padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    return seen;
}

bool DosBoard::Start(const std::string& emulator, const std::string& driveDirectory,
                     const std::string& home, std::string& why) {
    drive = driveDirectory;
    const CommandOutcome assembled =
        RunShellCommand("nasm -f bin -o '" + drive +
                        "/BOARD.COM' '" NURVAK_SOURCE_DIR "/tests/support/dos/board.asm'");
    if (assembled.code != 0) {
        why = "nasm failed: " + assembled.err;
        return false;
    }
    WriteHostBytes(drive + "/GO.TXT", "-");
    const std::string conf = home + "/board.conf";
    WriteHostBytes(conf,
                   "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                   "[cpu]\ncycles=max\n[autoexec]\nmount c \"" +
                       drive + "\"\nc:\nBOARD.COM\nexit\n");
    pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(emulator.c_str(), emulator.c_str(), "-conf", conf.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        why = "fork failed";
        return false;
    }
    // On a timeout pid stays set, so the destructor ends the emulator.
    if (!AwaitFileWritten(drive, "HELD.TXT", 30000)) {
        why = "the board did not hold USER.LST within 30 s (LOCK.TXT: " + LockAnswer() + ")";
        return false;
    }
    return true;
}

std::string DosBoard::LockAnswer() const {
    return HostExists(drive + "/LOCK.TXT") ? ReadHostBytes(drive + "/LOCK.TXT") : "";
}

bool DosBoard::LetGo() {
    if (pid <= 0) return false;
    WriteHostBytes(drive + "/GO.TXT", "G");
    const bool closed = AwaitFileWritten(drive, "DONE.TXT", 30000);
    // Without the kill, the wait below could block on an emulator that never ends.
    if (!closed) ::kill(pid, SIGKILL);
    const int code = WaitForExitCode(pid);
    pid = -1;
    return closed && code == 0;
}

DosBoard::~DosBoard() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    WaitForExitCode(pid);
}
