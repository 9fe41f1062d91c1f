// The terminal backend's signals: the ones that end the program through its waits, Ctrl-Z and
// the continue after it, resizes, and the faults, which put the terminal back and go on to the
// handler the process had before.
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "3_terminal/terminal_state.h"

namespace terminal_internal {
namespace {

// Signals that end the program through its own waits, so unsaved work can be saved and the
// terminal put back before the exit code 128 + signal: every signal whose default would end
// the process, but the faults below. The real-time signals are added to these.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
    SIGUSR2,   SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Faults after which nothing but an async-signal-safe reset of the terminal is possible.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

// What the crash handler writes: attributes off, cursor shown, keypad and alternate screen
// left. Built while curses is up; the handler only reads it.
char crashReset[256];
volatile sig_atomic_t crashResetLength = 0;
volatile sig_atomic_t crashRestoreArmed = 0;

void OnSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up; losing this byte only loses a duplicate.
    if (write(theTerminal.signalPipe[1], &byte, 1) < 0) {
    }
    errno = savedErrno;
}

// What each fault had before the program caught it (a sanitizer's handler, say): it gets the
// fault once the terminal is back.
struct sigaction crashPrevious[NSIG] = {};

// Faults of the processor that come again when the handler returns, since the instruction is
// run again; a trap or a bad system call has gone by then.
bool FaultRecurs(int signal, const siginfo_t* info) {
    const bool fromProcessor = info != nullptr && info->si_code > 0;
    return fromProcessor &&
           (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL);
}

void OnCrash(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    // Once only: a handler that ends with an abort after its report must not leave the
    // alternate screen again, which would put the cursor back above the report.
    if (crashRestoreArmed != 0) {
        crashRestoreArmed = 0;
        if (write(theTerminal.outFd, crashReset, static_cast<size_t>(crashResetLength)) < 0) {
        }
        if (theTerminal.haveShellModes)
            tcsetattr(theTerminal.inFd, TCSANOW, &theTerminal.shellModes);
    }
    // A fault ignored before the start still ends the program: the screen is gone.
    struct sigaction previous = crashPrevious[signal];
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN)
        previous.sa_handler = SIG_DFL;
    sigaction(signal, &previous, nullptr);
    // Returning lets the fault happen again, so the previous handler sees it with its own
    // address and registers; anything else is raised again for it.
    errno = savedErrno;
    if (FaultRecurs(signal, info)) return;
    raise(signal);
}

void CatchSignal(int signal, void (*handler)(int), int flags) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

// A signal the shell had ignored (nohup, a background job) stays ignored.
void CatchUnlessIgnored(int signal) {
    struct sigaction previous = {};
    sigaction(signal, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) return;
    CatchSignal(signal, OnSignal, SA_RESTART);
    theTerminal.caughtSignal[signal] = true;
}

struct sigaction ttyOutputStopAction = {};
bool ttyOutputStopsIgnored = false;

void AppendCapability(const char* name) {
    const char* value = Capability(name);
    if (value == nullptr) return;
    crashResetLength = static_cast<sig_atomic_t>(CopyWithoutPadding(
        value, crashReset, static_cast<size_t>(crashResetLength), sizeof crashReset));
}

}  // namespace

void InstallSignalHandling() {
    for (int signal : kEndingSignals) CatchUnlessIgnored(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) CatchUnlessIgnored(signal);
    CatchUnlessIgnored(SIGTSTP);
    CatchUnlessIgnored(SIGCONT);
    CatchUnlessIgnored(SIGWINCH);
    // On the signal stack, if the program has one (a sanitizer's), so that a stack overflow
    // still restores the terminal and reaches the previous handler.
    for (int signal : kCrashSignals) {
        struct sigaction action = {};
        action.sa_sigaction = OnCrash;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
        sigaction(signal, &action, &crashPrevious[signal]);
    }
}

// Once the terminal is set up, a write or mode change that races with the shell taking the
// terminal back (at Ctrl-Z the shell may see the job stopped before this process is) must not
// stop the program for good: it goes through instead. Every other touch of the terminal waits
// until the program owns it.
void IgnoreTtyOutputStops() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ttyOutputStopsIgnored = sigaction(SIGTTOU, &ignore, &ttyOutputStopAction) == 0;
}

void ReleaseSignalHandling() {
    for (int signal = 1; signal < NSIG; ++signal)
        if (theTerminal.caughtSignal[signal]) CatchSignal(signal, SIG_DFL, 0);
    if (ttyOutputStopsIgnored) sigaction(SIGTTOU, &ttyOutputStopAction, nullptr);
    ttyOutputStopsIgnored = false;
}

void ArmCrashRestore() {
    crashResetLength = 0;
    AppendCapability("sgr0");
    AppendCapability("cnorm");
    AppendCapability("rmcup");
    crashRestoreArmed = 1;
}

void DisarmCrashRestore() {
    crashRestoreArmed = 0;
}

void ReadSignalPipe() {
    unsigned char bytes[64];
    ssize_t count;
    while ((count = read(theTerminal.signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == SIGTSTP)
                theTerminal.stopRequested = true;
            else if (bytes[i] == SIGCONT)
                // A continue also cancels a stop not yet made, as the kernel cancels a
                // pending one.
                theTerminal.stopRequested = false, theTerminal.resumePending = true;
            else if (bytes[i] == SIGWINCH)
                theTerminal.resizeRequested = true;
            else if (theTerminal.pendingSignal == 0)
                theTerminal.pendingSignal = bytes[i];
        }
    }
}

// What the terminal has not taken goes before the screen is left, unless it takes nothing for
// this long.
constexpr int kSuspendOutputQuietMs = 300;

// Ctrl-Z: leave the screen as the shell expects it and stop. The program may be continued in
// the background (bg, or kill %1, which sends SIGTERM and then SIGCONT): the terminal is set
// up again only once it is the program's.
void Suspend() {
    if (InForeground()) {
        DrainOutput(kSuspendOutputQuietMs);
        endwin();
    }
    theTerminal.resumePending = true;
    // The shell may take the job for stopped before this process is (another process of the
    // job stopped first) and send kill's SIGTERM and SIGCONT now: then there is no stop.
    ReadSignalPipe();
    if (theTerminal.pendingSignal == 0 && theTerminal.stopRequested) {
        CatchSignal(SIGTSTP, SIG_DFL, 0);
        raise(SIGTSTP);
        CatchSignal(SIGTSTP, OnSignal, SA_RESTART);
    }
    theTerminal.stopRequested = false;
    ReadSignalPipe();  // a SIGTERM that waited for the continue ends the program at once
}

}  // namespace terminal_internal
