// Runs the real program in a private tmux server and reads its screen, for end-to-end tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

// Asks done() every intervalMs until it holds; false once timeout has passed (done() is asked
// once more at the end).
template <typename Done>
bool PollFor(std::chrono::milliseconds timeout, int intervalMs, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return done();
}

struct TmuxSession {
    // True when tmux can be run at all; tests skip otherwise.
    static bool Available();

    // Starts a server of its own (socket unique to this process and session) with one
    // width x height pane running shellCommand under sh -c, TERM set to termType.
    TmuxSession(const std::string& shellCommand, int width = 80, int height = 25,
                const std::string& termType = "tmux-256color");
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // The pane's visible rows, one line each (escapes: with SGR sequences).
    std::string Capture(bool escapes = false) const;
    // One row (1-based) of the visible pane, trailing blanks dropped.
    std::string Row(int row) const;
    // Polls the pane until it shows text; false after timeoutMs.
    bool WaitFor(const std::string& text, int timeoutMs) const;
    // tmux's own view of the pane: "#{cursor_flag}" and friends.
    std::string Display(const std::string& format) const;
    void SendKeys(const std::string& keys) const;
    // Gives the pane a new size, as an operator dragging the window's edge would.
    void Resize(int width, int height) const;
    // The terminal modes of the pane as stty -a reports them now.
    std::string PaneModes() const;
    // Copies every byte the pane receives from now on into path, exactly as the terminal gets
    // them (tmux pipe-pane). StopCopying ends the copy and waits up to timeoutMs until the
    // file is complete; false if it never is.
    void CopyOutput(const std::string& path);
    bool StopCopying(int timeoutMs) const;
    // The process the pane's shell started (the program under test), or -1.
    int ProgramPid() const;

    std::string socket;
    std::string copyPath;
};

// Shell words that report the exit code of the command before them on a line of its own,
// "EXIT=N", where the test reads it (from a pane or from the command's output).
constexpr const char* kEchoExit = "; echo EXIT=$?";
// That line for code N, to wait for or to look for.
std::string ExitReport(int code);
// The code of the first such report in text; -1 while there is none.
int ReportedExitCode(const std::string& text);
// The code a shell wrote to the file with echo $?; -1 while it holds none.
int ExitCodeInFile(const std::string& path);

// Modifies a slot at the command prompt as an operator does: M, the slot and Enter, the value
// and Enter, each once the program asks for it. True once the pane shows redrawn, the record
// as it must look afterwards.
bool ModifySlot(const TmuxSession& tmux, int slot, const std::string& value,
                const std::string& redrawn);

// A test name from the letters and digits of a terminal type ("tmux-256color": tmux256color).
std::string TermTypeName(const char* termType);

// Runs a command, returns its standard output.
std::string RunCommand(const std::string& command);
// Quotes a word for sh.
std::string ShellQuote(const std::string& word);
