// The terminal backend's lifecycle: start-up on the controlling terminal, and the one restore
// that every way out reaches, which leaves what the grid showed readable below the prompt.
#include "3_terminal/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "3_terminal/terminal_reprint.h"
#include "3_terminal/terminal_session.h"
#include "3_terminal/terminal_state.h"

// terminfo's macros (lines, columns, bell, ...) would shadow ordinary names below.
#undef lines
#undef columns
#undef bell

namespace terminal_internal {

Terminal theTerminal;

// tigetstr gives -1 for a name that is not a string capability.
const char* Capability(const char* name) {
    const char* value = tigetstr(name);
    return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

size_t CopyWithoutPadding(const char* value, char* out, size_t length, size_t room) {
    for (const char* p = value; *p != '\0' && length < room; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* close = std::strchr(p, '>');
            if (close != nullptr) {
                p = close;
                continue;
            }
        }
        out[length++] = *p;
    }
    return length;
}

bool InForeground() {
    const pid_t owner = tcgetpgrp(theTerminal.inFd);
    return owner < 0 || owner == getpgrp();
}

}  // namespace terminal_internal

using namespace terminal_internal;

namespace {

bool HasCapability(const char* name) {
    const char* value = Capability(name);
    return value != nullptr && *value != '\0';
}

// At the end the terminal gets what is pending, the end of curses and the grid's rows, unless
// it takes nothing for this long: a reader that stopped must not keep the program from ending.
constexpr int kEndOutputQuietMs = 300;

// The alternate screen took the grid away with it: print its rows again in the normal one.
void ReprintGrid() {
    const ConsoleState& console = Console();
    const int rows = RowsToReprint(console);
    char line[kReprintRowBytes];
    for (int row = 0; row < rows; ++row) {
        const size_t length =
            FormatReprintRow(console.cells[row], theTerminal.utf8, theTerminal.mode, line);
        QueueOutput(line, length);
    }
}

// Without an alternate screen the grid stays where it is, but curses, as it ends, blanks the
// terminal's last row (Linux console, ansi) and leaves the cursor on it for the shell to
// write over. The grid's last row that holds something is written once more and the cursor
// goes to the row below it, as after the reprint.
void KeepLastRow() {
    const ConsoleState& console = Console();
    const int rows = RowsToReprint(console);
    const char* placeCursor = Capability("cup");
    if (rows == 0 || placeCursor == nullptr) return;
    char line[kReprintRowBytes + 64];
    size_t length = CopyWithoutPadding(tiparm(placeCursor, rows - 1, 0), line, 0, 64);
    length += FormatReprintRow(console.cells[rows - 1], theTerminal.utf8, theTerminal.mode,
                               line + length);
    QueueOutput(line, length);
}

void RestoreAtExit() {
    RestoreTerminal();
}

void CloseTerminalFiles() {
    if (theTerminal.file != nullptr) {
        std::fclose(theTerminal.file);
        theTerminal.file = nullptr;
    }
    if (theTerminal.cursesFile != nullptr) {
        std::fclose(theTerminal.cursesFile);
        theTerminal.cursesFile = nullptr;
        theTerminal.cursesFd = -1;
    }
    for (int* fd : {&theTerminal.captureFd, &theTerminal.writeFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    for (int& fd : theTerminal.signalPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

ConsoleBackend* StartTerminal() {
    if (theTerminal.started) return Backend();
    std::setlocale(LC_CTYPE, "");  // glyphs and typed characters only; numbers stay "C"
    theTerminal.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    // The controlling terminal, so output redirected elsewhere never receives escapes.
    FILE* input = nullptr;
    const int ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int ttyError = errno;
    if (ttyFd >= 0) {
        theTerminal.file = fdopen(ttyFd, "r+");
        if (theTerminal.file == nullptr) close(ttyFd);
    }
    if (theTerminal.file != nullptr) {
        input = theTerminal.file;
        theTerminal.inFd = theTerminal.outFd = ttyFd;
    } else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        // No controlling terminal (util-linux su -c starts a session of its own, as setsid
        // does), but a terminal on standard input and output: the program runs there as any
        // full-screen program does, unless a shell of the session that owns the terminal reads
        // the same keys meanwhile. That is refused, the terminal left as it is.
        const pid_t parent = getppid();
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
            if (ShareOfTerminal(fd) == TerminalShare::Shared) {
                std::fprintf(stderr,
                             "nurvak: standard %s is a terminal that a shell of another session "
                             "reads at the same time (started in the background, or under "
                             "setsid?); start it in the foreground, or give it a terminal of its "
                             "own with su --pty, runuser -u or sudo -u\n",
                             fd == STDIN_FILENO ? "input" : "output");
                return nullptr;
            }
        }
        input = stdin;
        theTerminal.inFd = STDIN_FILENO;
        theTerminal.outFd = STDOUT_FILENO;
        theTerminal.withoutSession = true;
        theTerminal.parentAtStart = parent;
    }
    if (input == nullptr) {
        std::fprintf(stderr, "nurvak: needs a terminal to run in (no /dev/tty: %s)\n",
                     std::strerror(ttyError));
        return nullptr;
    }
    theTerminal.haveShellModes = tcgetattr(theTerminal.inFd, &theTerminal.shellModes) == 0;

    // The size is the terminal's own; LINES and COLUMNS left in the environment by a shell
    // of another size would draw a clipped screen or a false notice.
    use_env(FALSE);
    use_tioctl(TRUE);
    // A full screen needs a terminal that can place the cursor (not TERM=dumb, an editor's
    // shell buffer, a printing terminal): refused before anything is sent to it.
    int setupError = 0;
    const bool described = setupterm(nullptr, theTerminal.outFd, &setupError) == OK;
    if (!described) {
        // Newer terminals (kitty, alacritty, foot, wezterm) set a TERM whose description
        // comes in a package of its own, often not installed.
        const char* type = std::getenv("TERM");
        std::fprintf(stderr,
                     setupError == 0 ? "nurvak: cannot start the terminal: no terminfo entry for "
                                       "TERM '%s' (install ncurses-term, or run with "
                                       "TERM=xterm-256color)\n"
                                     : "nurvak: cannot start the terminal: no terminfo database "
                                       "found for TERM '%s' (install ncurses-base)\n",
                     type != nullptr ? type : "");
        CloseTerminalFiles();
        return nullptr;
    }
    const bool placesCursor = HasCapability("cup");
    del_curterm(cur_term);
    if (!placesCursor) {
        const char* type = std::getenv("TERM");
        std::fprintf(stderr,
                     "nurvak: needs a terminal that can place the cursor; TERM '%s' cannot\n",
                     type != nullptr ? type : "");
        CloseTerminalFiles();
        return nullptr;
    }

    if (pipe2(theTerminal.signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "nurvak: cannot set up signal handling: %s\n", std::strerror(errno));
        CloseTerminalFiles();
        return nullptr;
    }
    // Curses draws through a copy of the terminal's descriptor that points at a memory file
    // while it writes; the program sends the bytes on through a descriptor of its own that
    // never blocks. Without either, curses writes to the terminal as it draws.
    theTerminal.cursesFd = fcntl(theTerminal.outFd, F_DUPFD_CLOEXEC, 3);
    if (theTerminal.cursesFd >= 0) {
        theTerminal.cursesFile = fdopen(theTerminal.cursesFd, "w");
        if (theTerminal.cursesFile == nullptr) close(theTerminal.cursesFd);
    }
    if (theTerminal.cursesFile == nullptr) {
        std::fprintf(stderr, "nurvak: cannot set up the terminal's output: %s\n",
                     std::strerror(errno));
        CloseTerminalFiles();
        return nullptr;
    }
    const char* ttyPath = theTerminal.file != nullptr ? "/dev/tty" : ttyname(theTerminal.outFd);
    if (ttyPath != nullptr)
        theTerminal.writeFd = open(ttyPath, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (theTerminal.writeFd >= 0) theTerminal.captureFd = memfd_create("nurvak-frame", MFD_CLOEXEC);
    theTerminal.captureTaken = 0;

    // Before curses starts, so it leaves these signals to the program.
    InstallSignalHandling();
    // Without a session of its own the program learns of no hangup when the command that
    // started it ends (su ends its shell on Ctrl-C); from then on a shell would read the same
    // keys. Its parent's end is taken as the hangup, also when it came before this.
    if (theTerminal.withoutSession) {
        prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (getppid() != theTerminal.parentAtStart) raise(SIGHUP);
    }

    theTerminal.screen = newterm(nullptr, theTerminal.cursesFile, input);
    if (theTerminal.screen == nullptr) {
        const char* type = std::getenv("TERM");
        std::fprintf(stderr, "nurvak: cannot start the terminal (TERM is '%s')\n",
                     type != nullptr ? type : "");
        ReleaseSignalHandling();
        if (theTerminal.haveShellModes)
            tcsetattr(theTerminal.inFd, TCSANOW, &theTerminal.shellModes);
        CloseTerminalFiles();
        return nullptr;
    }
    set_term(theTerminal.screen);
    theTerminal.started = true;
    std::atexit(RestoreAtExit);

    cbreak();  // keeps ISIG: Ctrl-C, Ctrl-\ and Ctrl-Z stay signals
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Keys are read and decoded by the program itself (curses knows only the sequences its
    // terminal description lists), so curses neither reads input nor cuts a drawing short
    // because input is waiting.
    typeahead(-1);
    SetUpDecoder();

    // Ctrl-S and Ctrl-Q are keys here, not flow control that would freeze the screen.
    struct termios modes = {};
    if (tcgetattr(theTerminal.inFd, &modes) == 0) {
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
        // On a terminal that is not the session's, Ctrl-Z would stop the command that started
        // the program (su), and its shell would read the keys while the program runs on: it
        // is a key, as on the PC. Ctrl-C and Ctrl-\ still reach that command, which ends the
        // program.
        if (theTerminal.withoutSession) modes.c_cc[VSUSP] = _POSIX_VDISABLE;
        tcsetattr(theTerminal.inFd, TCSANOW, &modes);
        def_prog_mode();  // so curses brings this back after Ctrl-Z, not its own idea
    }

    // The PC's black and light grey are colours of their own, never the terminal's defaults.
    if (has_colors() && start_color() != ERR) {
        theTerminal.mode = ChooseColourMode(true, COLORS, COLOR_PAIRS);
        for (short pair = 1; pair < PairCount(theTerminal.mode); ++pair) {
            const PairColours colours = ColoursOfPair(pair, theTerminal.mode);
            init_pair(pair, colours.foreground, colours.background);
        }
    } else {
        theTerminal.mode = ColourMode::Mono;
    }

    theTerminal.reprintOnExit = HasCapability("rmcup");
    ArmCrashRestore();

    theTerminal.shadowValid = false;
    theTerminal.cursorShown = -1;
    IgnoreTtyOutputStops();
    return Backend();
}

void RestoreTerminal() {
    if (!theTerminal.started || theTerminal.restored) return;
    // An end that comes while the program is in the background (kill %1 on a suspended
    // editor) leaves the terminal to the shell that has it.
    const bool foreground = InForeground();
    // Drawn first, once what is pending has gone, so a terminal without an alternate screen
    // keeps the last screen as is; a terminal that takes nothing gets nothing more but its
    // modes.
    const bool takesOutput = foreground && DrainOutput(kEndOutputQuietMs);
    if (takesOutput) Flush();
    theTerminal.restored = true;
    DisarmCrashRestore();
    if (foreground) {
        // What curses writes as it ends is queued like a frame; the shell's modes are put back
        // at once (curses would wait for the output to drain first).
        BeginCapture();
        endwin();
        EndCapture();
        if (theTerminal.haveShellModes)
            tcsetattr(theTerminal.inFd, TCSANOW, &theTerminal.shellModes);
        if (!takesOutput)
            theTerminal.pendingOutput.clear();
        else if (theTerminal.reprintOnExit)
            ReprintGrid();
        else
            KeepLastRow();
        DrainOutput(kEndOutputQuietMs);
    }
    ReleaseSignalHandling();
}
