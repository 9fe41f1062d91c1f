// The real program on a sample board inside a tmux session of a private server: keys sent as
// an operator types them (or as raw bytes), the exit code, the terminal modes it left and
// USER.LST afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "whole/tmux/tmux_harness.h"

struct BoardSession {
    std::string dir, exitFile, pidFile, modesFile;
    std::optional<TmuxSession> tmux;

    BoardSession();
    ~BoardSession();
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    struct Options {
        long userFileSize = -1;  // cut USER.LST to that many bytes first (-1: leave it whole)
        std::string termType = "tmux-256color";
        int width = 80, height = 25;
        // Shell words run just before the program (a trap, say), and words put before its
        // name on the command line (environment settings for env).
        std::string before;
        std::string environment;
        // The pane runs an interactive bash (job control) and Start types the program's line
        // at its prompt; no terminal modes are recorded then. With underShell a sh that
        // survives SIGTERM runs the program as its child and records the exit code; without
        // it that sh becomes the program.
        bool shell = false;
        bool underShell = false;
    };
    bool Start() { return Start(Options()); }
    bool Start(const Options& options);

    std::string Screen() const { return tmux ? tmux->Capture() : std::string(); }
    void Keys(const std::string& literal) const;
    // Every byte exactly as given, straight to the terminal (send-keys -H).
    void Bytes(const std::string& bytes) const;
    // Each piece as above, one write each, then a wait until the program has read every byte
    // and waits for a key again: a key sent next is read on its own, not behind a backlog of
    // sequences whose keys fill the fifteen-key buffer on a slow machine. False if it never
    // does; the program must be waiting for a key when it is called.
    bool BytesUntilRead(const std::vector<std::string>& pieces, int seconds = 20) const;
    void Enter() const;
    // A line typed at the shell's prompt, then Enter.
    void Type(const std::string& line) const;

    // Polls the pane until the marker shows or the program has ended (no fixed waits).
    bool WaitFor(const std::string& marker, int seconds = 20) const;
    // The exit code once the program has ended; -1 if it has not within the time. Sends
    // nothing: after a signal or a failure the program must end without another key.
    int WaitForExit(int seconds = 30) const;
    // Q at the prompt, then the exit code as above; a key now and then ends the closing
    // screen, which waits for one.
    int QuitAndWaitForExit(int seconds = 30) const;
    // The program's process id once it has started; -1 while it is unknown.
    int ProgramPid() const;
    // Sends sig to the program; false (and a test failure) when its id is unknown, so that
    // no pid of 0 or 1 ever reaches kill().
    bool Signal(int sig) const;
    // The bytes the program has read so far, all files and the terminal together (rchar of
    // /proc/<pid>/io); -1 while unknown.
    long ProgramBytesRead() const;
    // True while the program sleeps in a wait for input without a timeout (its wait for a
    // key; a timed pause, such as the banner's, is not it).
    bool ProgramWaitsWithoutTimeout() const;
    // Waits until then; the count of bytes read at that moment, or -1 if it never comes.
    long BytesReadOnceIdle(int seconds = 20) const;
    // stty -a as the shell found the terminal after the program, once it has ended (not with
    // the shell option).
    std::string ModesAfterExit() const;

    std::vector<uint8_t> UserFile() const;

  private:
    int ExitCodeWithin(int seconds, bool pressKeys) const;
};

// The sample board's USER.LST with values laid over slots of its records.
struct SlotValue {
    int record, slot;
    uint8_t value;
};
std::vector<uint8_t> SampleUserFileWith(std::initializer_list<SlotValue> values);

// Hex words for send-keys -H.
std::string HexWords(const std::string& bytes);
// Echo, line editing and flow control as the shell had them (modes: stty -a's output), the
// cursor shown and the normal screen back: a test failure for each that is not.
void ExpectSaneTerminal(const TmuxSession& tmux, const std::string& modes);
// True when the word stands alone in stty's output ("icanon", not "-icanon").
bool HasWord(const std::string& text, const std::string& word);
