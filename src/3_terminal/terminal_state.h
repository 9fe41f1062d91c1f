// What the files of the terminal backend share, and nothing else includes: the one state of the
// terminal and the calls between its concerns. Lifecycle and restore are in terminal.cpp,
// signals and job control in terminal_signals.cpp, reading keys and the waits in
// terminal_input.cpp, drawing the grid in terminal_drawing.cpp.
#pragma once

#include <curses.h>
#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "2_console/console.h"
#include "3_terminal/key_decoder.h"
#include "3_terminal/terminal_colours.h"

namespace terminal_internal {

// The PC's keyboard buffer held 15 keys and lost the ones typed beyond.
constexpr int kKeyBufferSize = 15;

struct Terminal {
    bool started = false;
    bool restored = false;
    int inFd = -1;
    int outFd = -1;
    FILE* file = nullptr;
    SCREEN* screen = nullptr;
    // Curses never writes to the terminal itself: its descriptor (cursesFd, a copy of outFd)
    // points at a memory file while it draws, and the program sends what it wrote through a
    // descriptor of its own that never blocks (writeFd), so a terminal that takes no output
    // (a reader that stopped) cannot hold the keys, the saves or a signal.
    FILE* cursesFile = nullptr;
    int cursesFd = -1;
    int captureFd = -1;         // -1: curses writes to the terminal directly
    off_t captureTaken = 0;     // how much of the memory file has been queued already
    int writeFd = -1;           // -1: the program's own writes go through outFd and may block
    std::string pendingOutput;  // what the terminal has not taken yet, oldest first
    int signalPipe[2] = {-1, -1};
    struct termios shellModes = {};
    bool haveShellModes = false;
    bool caughtSignal[NSIG] = {};

    ColourMode mode = ColourMode::Mono;
    bool utf8 = false;
    bool reprintOnExit = false;
    // The terminal is not the controlling terminal of the program's session (su -c): its
    // signals (Ctrl-Z, resizes) go to the command that started the program, not to it.
    bool withoutSession = false;
    pid_t parentAtStart = 0;

    Cell shadow[kScreenRows][kScreenColumns] = {};
    bool shadowValid = false;
    bool noticeShown = false;
    int cursorShown = -1;
    int pendingBells = 0;

    int pendingSignal = 0;
    bool stopRequested = false;
    bool resizeRequested = false;
    // Stopped since the screen was last drawn: the modes and the screen are set again once
    // the program has the terminal.
    bool resumePending = false;

    KeyDecoder decoder;
    DosKey keys[kKeyBufferSize] = {};
    int keyHead = 0;
    int keyCount = 0;
    bool scanCodeWaiting = false;  // the second half of an extended key already taken
    uint8_t scanCode = 0;
};

extern Terminal theTerminal;

// ---- Lifecycle (terminal.cpp) ----

// The program may touch the terminal only while its process group owns it: a write or a mode
// change from the background would stop it ("Stopped (tty output)").
bool InForeground();
// A terminfo string, or null when the terminal has none.
const char* Capability(const char* name);
// Copies a terminfo string without its $<..> padding, which only a real-time writer obeys;
// returns the new length of out.
size_t CopyWithoutPadding(const char* value, char* out, size_t length, size_t room);

// ---- Signals and job control (terminal_signals.cpp) ----

void InstallSignalHandling();
void ReleaseSignalHandling();
void IgnoreTtyOutputStops();
// The crash handler's reset of the terminal, built from its description while curses is up;
// disarmed once the terminal is restored.
void ArmCrashRestore();
void DisarmCrashRestore();
// Takes the signals that came since the last look.
void ReadSignalPipe();
// Ctrl-Z: leaves the screen and stops, unless the stop was cancelled meanwhile.
void Suspend();

// ---- Input and the waits (terminal_input.cpp) ----

void SetUpDecoder();
ConsoleBackend* Backend();

// ---- Drawing (terminal_drawing.cpp) ----

bool TooSmall();
void Resize();
// Brings the terminal up to date with the grid; while the terminal has not taken the last
// frame, the next waits (the grid is drawn as it is then, once the terminal takes output).
void Flush();
// What curses writes between the two goes to the queue of pending output.
void BeginCapture();
void EndCapture();
// The program's own bytes, after whatever is pending.
void QueueOutput(const char* bytes, size_t count);
// Writes what the terminal takes now, without waiting.
void SendPending();
// Waits until everything pending is sent, giving up once the terminal has taken nothing for
// quietMs (a reader that stopped): the rest is dropped, and the answer is false.
bool DrainOutput(int quietMs);

}  // namespace terminal_internal
