/*
 * Drives a program inside a private tmux server by building tmux command lines, running them
 * through a shell and reading what they print. The constructor starts the server, the other
 * methods reach it by its socket name, and the destructor kills it with all that runs in it.
 * Nothing signals that the screen has changed, so waiting means polling fresh captures, or a
 * marker file for the raw copy.
 */
#include "whole/tmux/tmux_harness.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/host_files.h"

namespace {

// Tells apart the sockets of sessions made by one process; the process id in the name does so
// between processes.
std::atomic<int> sessionCount{0};

// The empty configuration file keeps the settings of whoever runs the tests out of the server.
std::string Tmux(const std::string& socket) {
    return "tmux -L " + socket + " -f /dev/null";
}

}  // namespace

// The exit status is dropped, so a command that fails looks like one that prints nothing. Output
// is appended by length, which keeps zero bytes.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A single quote can't stand inside single quotes, so each one closes the word, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool TmuxSession::Available() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

TmuxSession::TmuxSession(const std::string& shellCommand, int width, int height,
                         const std::string& termType) {
    socket = "nurvak-e2e-" + std::to_string(getpid()) + "-" + std::to_string(sessionCount++);
    // The terminal type is set before the session is made because a pane takes its TERM when it
    // starts. The command is quoted twice: once as the argument of sh -c, once more to pass the
    // calling shell as one word.
    RunCommand(Tmux(socket) + " start-server \\; set-option -g default-terminal " +
               ShellQuote(termType) + " \\; new-session -d -x " + std::to_string(width) + " -y " +
               std::to_string(height) + " " + ShellQuote("sh -c " + ShellQuote(shellCommand)) +
               " 2>&1");
}

TmuxSession::~TmuxSession() {
    RunCommand(Tmux(socket) + " kill-server 2>/dev/null");
}

std::string TmuxSession::Capture(bool escapes) const {
    return RunCommand(Tmux(socket) + " capture-pane -p" + (escapes ? " -e" : "") + " 2>/dev/null");
}

// Captures anew on each call, so two calls can see different screens. A row past the end gives the
// same empty string as a blank one.
std::string TmuxSession::Row(int row) const {
    std::istringstream lines(Capture());
    std::string line;
    for (int i = 1; std::getline(lines, line); ++i)
        if (i == row) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            return line;
        }
    return "";
}

bool TmuxSession::WaitFor(const std::string& text, int timeoutMs) const {
    // The text must fit on one row, since the capture puts a newline between rows.
    return PollFor(std::chrono::milliseconds(timeoutMs), 50,
                   [&] { return Capture().find(text) != std::string::npos; });
}

std::string TmuxSession::Display(const std::string& format) const {
    std::string out = RunCommand(Tmux(socket) + " display-message -p " + ShellQuote(format));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void TmuxSession::SendKeys(const std::string& keys) const {
    RunCommand(Tmux(socket) + " send-keys " + keys);
}

void TmuxSession::Resize(int width, int height) const {
    RunCommand(Tmux(socket) + " resize-window -x " + std::to_string(width) + " -y " +
               std::to_string(height));
}

std::string TmuxSession::PaneModes() const {
    return RunCommand("stty -a -F " + ShellQuote(Display("#{pane_tty}")) + " 2>&1");
}

int TmuxSession::ProgramPid() const {
    const std::string shell = Display("#{pane_pid}");
    if (shell.empty()) return -1;
    // Linux lists the children of a thread here, separated by spaces; the first is taken. The list
    // is empty until the shell has started one, which gives -1.
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    int pid = -1;
    if (!(children >> pid)) return -1;
    return pid;
}

void TmuxSession::CopyOutput(const std::string& path) {
    copyPath = path;
    // The marker file is written once cat has seen the end of the pipe, so all is on disk.
    const std::string copier = "cat > " + ShellQuote(path) + "; : > " + ShellQuote(path + ".done");
    RunCommand(Tmux(socket) + " pipe-pane -O " + ShellQuote(copier));
}

// Relies on the path stored by CopyOutput. Each copy needs a path of its own, because an existing
// marker ends the wait at once.
bool TmuxSession::StopCopying(int timeoutMs) const {
    RunCommand(Tmux(socket) + " pipe-pane");  // without a command: closes the pipe
    return PollFor(std::chrono::milliseconds(timeoutMs), 20,
                   [&] { return access((copyPath + ".done").c_str(), F_OK) == 0; });
}

std::string ExitReport(int code) {
    return "EXIT=" + std::to_string(code);
}

int ReportedExitCode(const std::string& text) {
    for (size_t at = text.find("EXIT="); at != std::string::npos; at = text.find("EXIT=", at + 1)) {
        const size_t digits = at + 5;
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // Digits must follow and end the line, so an echoed "EXIT=$?" is passed over and
        // "EXIT=143" gives 143.
        if (end > digits && (end == text.size() || text[end] == '\n'))
            return std::stoi(text.substr(digits, end - digits));
    }
    return -1;
}

int ExitCodeInFile(const std::string& path) {
    std::string text = ReadHostBytes(path);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // At most three digits are accepted, which also keeps stoi within range. A file still empty
    // gives -1.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(text);
}

// Waiting for each prompt before typing keeps keys from reaching the wrong one. With -l tmux types
// the text literally, while C-m is looked up as a key name and sends Enter. Each of the three
// waits has its own 20 seconds.
bool ModifySlot(const TmuxSession& tmux, int slot, const std::string& value,
                const std::string& redrawn) {
    constexpr int kWaitMs = 20000;
    tmux.SendKeys("-l M");
    if (!tmux.WaitFor("Modify Which Slot (Range 1-15)?", kWaitMs)) return false;
    tmux.SendKeys("-l " + ShellQuote(std::to_string(slot)));
    tmux.SendKeys("C-m");
    if (!tmux.WaitFor("Editing Slot " + std::to_string(slot) + " (Range 0-255):", kWaitMs))
        return false;
    tmux.SendKeys("-l " + ShellQuote(value));
    tmux.SendKeys("C-m");
    return tmux.WaitFor(redrawn, kWaitMs);
}

std::string TermTypeName(const char* termType) {
    std::string name;
    // Test names in GoogleTest can't hold a hyphen. The cast is needed because isalnum is
    // undefined for negative char values.
    for (const char* c = termType; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}
