#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"
#include "platform/process_end.h"
#include "platform/terminal_colours.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_reprint.h"

// terminfo's macros (lines, columns, bell, ...) would shadow ordinary names below.
#undef lines
#undef columns
#undef bell

namespace {

// Signals that end the program through its own waits, so unsaved work can be saved and the
// terminal put back before the exit code 128 + signal.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Faults after which nothing but an async-signal-safe reset of the terminal is possible.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

constexpr int kKeyBufferSize = 512;

struct Terminal {
    bool started = false;
    bool restored = false;
    int inFd = -1;
    int outFd = -1;
    FILE* file = nullptr;
    SCREEN* screen = nullptr;
    int signalPipe[2] = {-1, -1};
    struct termios shellModes = {};
    bool haveShellModes = false;
    bool caughtSignal[NSIG] = {};

    ColourMode mode = ColourMode::kMono;
    bool utf8 = false;
    bool reprintOnExit = false;

    Cell shadow[kScreenRows][kScreenColumns] = {};
    bool shadowValid = false;
    bool noticeShown = false;
    int cursorShown = -1;
    int pendingBells = 0;

    int pendingSignal = 0;
    bool stopRequested = false;
    bool resizeRequested = false;

    uint8_t keys[kKeyBufferSize] = {};
    int keyHead = 0;
    int keyCount = 0;
};

Terminal tty;

// What the crash handler writes: attributes off, cursor shown, keypad and alternate screen
// left. Built while curses is up; the handler only reads it.
char crashReset[256];
volatile sig_atomic_t crashResetLength = 0;
volatile sig_atomic_t crashRestoreArmed = 0;

void OnSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up; losing this byte only loses a duplicate.
    if (write(tty.signalPipe[1], &byte, 1) < 0) {
    }
    errno = savedErrno;
}

void OnCrash(int signal) {
    if (crashRestoreArmed != 0) {
        if (write(tty.outFd, crashReset, static_cast<size_t>(crashResetLength)) < 0) {
        }
        if (tty.haveShellModes) tcsetattr(tty.inFd, TCSANOW, &tty.shellModes);
    }
    ::signal(signal, SIG_DFL);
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
    tty.caughtSignal[signal] = true;
}

void InstallSignalHandling() {
    for (int signal : kEndingSignals) CatchUnlessIgnored(signal);
    CatchUnlessIgnored(SIGTSTP);
    CatchUnlessIgnored(SIGWINCH);
    for (int signal : kCrashSignals) CatchSignal(signal, OnCrash, SA_RESETHAND | SA_NODEFER);
}

void ReleaseSignalHandling() {
    for (int signal = 1; signal < NSIG; ++signal)
        if (tty.caughtSignal[signal]) CatchSignal(signal, SIG_DFL, 0);
}

// A terminfo string, or null when the terminal has none (tigetstr gives -1 for a name that
// is not a string capability).
const char* Capability(const char* name) {
    const char* value = tigetstr(name);
    return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// Appends a terminfo string without its $<..> padding, which only a real-time writer obeys.
void AppendCapability(const char* name) {
    const char* value = Capability(name);
    if (value == nullptr) return;
    size_t length = static_cast<size_t>(crashResetLength);
    for (const char* p = value; *p != '\0' && length < sizeof crashReset; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* close = std::strchr(p, '>');
            if (close != nullptr) {
                p = close;
                continue;
            }
        }
        crashReset[length++] = *p;
    }
    crashResetLength = static_cast<sig_atomic_t>(length);
}

bool HasCapability(const char* name) {
    const char* value = Capability(name);
    return value != nullptr && *value != '\0';
}

void SetCursor(int visible) {
    if (visible == tty.cursorShown) return;
    curs_set(visible);
    tty.cursorShown = visible;
}

void DrawCell(int row, int column, const Cell& cell) {
    const CellStyle style = StyleOfAttribute(cell.attr, tty.mode);
    cchar_t glyph;
    wchar_t text[2] = {0, 0};
    if (tty.utf8) {
        text[0] = static_cast<wchar_t>(Cp437ToUnicode(cell.ch));
        setcchar(&glyph, text, style.attrs, style.pair, nullptr);
    } else {
        const FallbackGlyph fallback = Cp437Fallback(cell.ch);
        attr_t lineAttrs = 0;
        short unusedPair = 0;
        if (fallback.lineDrawing != 0 &&
            getcchar(NCURSES_WACS(fallback.lineDrawing), text, &lineAttrs, &unusedPair, nullptr) !=
                ERR &&
            text[0] != 0) {
            setcchar(&glyph, text, style.attrs | lineAttrs, style.pair, nullptr);
        } else {
            text[0] = static_cast<wchar_t>(fallback.ascii);
            setcchar(&glyph, text, style.attrs, style.pair, nullptr);
        }
    }
    // The bottom-right cell reports an error because the cursor cannot move on from it, but
    // the glyph is stored all the same.
    mvadd_wch(row, column, &glyph);
}

void ShowSizeNotice() {
    erase();
    const char* lines[] = {"Please enlarge the terminal", "to at least 80 columns and 25 rows."};
    int row = 0;
    for (const char* line : lines)
        if (row < LINES) mvaddnstr(row++, 0, line, COLS);
    SetCursor(0);
    tty.noticeShown = true;
    tty.shadowValid = false;
}

// Brings the terminal up to date with the grid, touching only the cells that changed.
void Flush() {
    if (!tty.started || tty.restored) return;
    if (LINES < kScreenRows || COLS < kScreenColumns) {
        if (!tty.noticeShown) ShowSizeNotice();
    } else {
        const ConsoleState& console = Console();
        if (tty.noticeShown || !tty.shadowValid) {
            erase();  // also blanks whatever lies beyond the grid on a larger terminal
            tty.noticeShown = false;
        }
        for (int row = 0; row < kScreenRows; ++row)
            for (int column = 0; column < kScreenColumns; ++column) {
                const Cell& cell = console.cells[row][column];
                Cell& shown = tty.shadow[row][column];
                if (tty.shadowValid && shown.ch == cell.ch && shown.attr == cell.attr) continue;
                DrawCell(row, column, cell);
                shown = cell;
            }
        tty.shadowValid = true;
        if (console.cursorVisible) {
            move(console.row - 1, console.column - 1);
            SetCursor(1);
        } else {
            SetCursor(0);
        }
    }
    refresh();
    // Each bell rings on its own: a message that begins with three rings three times.
    for (; tty.pendingBells > 0; --tty.pendingBells) beep();
}

void PushKey(const DosKey& key) {
    if (key.count == 0 || tty.keyCount + key.count > kKeyBufferSize) return;
    for (int i = 0; i < key.count; ++i) {
        tty.keys[(tty.keyHead + tty.keyCount) % kKeyBufferSize] = key.bytes[i];
        ++tty.keyCount;
    }
}

uint8_t PopKey() {
    const uint8_t byte = tty.keys[tty.keyHead];
    tty.keyHead = (tty.keyHead + 1) % kKeyBufferSize;
    --tty.keyCount;
    return byte;
}

// Takes every key curses can hand over now; returns how many it handed over.
int DrainInput() {
    int taken = 0;
    for (;;) {
        wint_t value = 0;
        const int kind = get_wch(&value);
        if (kind == ERR) break;
        ++taken;
        if (kind == KEY_CODE_YES && value == KEY_RESIZE) {
            tty.shadowValid = false;
            continue;
        }
        PushKey(TranslateKey(kind == KEY_CODE_YES, static_cast<uint32_t>(value)));
    }
    return taken;
}

void Hangup() {
    if (tty.pendingSignal == 0) tty.pendingSignal = SIGHUP;
}

void ReadSignalPipe() {
    unsigned char bytes[64];
    ssize_t count;
    while ((count = read(tty.signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == SIGTSTP)
                tty.stopRequested = true;
            else if (bytes[i] == SIGWINCH)
                tty.resizeRequested = true;
            else if (tty.pendingSignal == 0)
                tty.pendingSignal = bytes[i];
        }
    }
}

void Resize() {
    tty.resizeRequested = false;
    struct winsize size = {};
    if (ioctl(tty.outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    tty.shadowValid = false;
    tty.noticeShown = false;
    clearok(curscr, TRUE);
}

// Ctrl-Z: leave the screen as the shell expects it, stop, and on resume draw it all again.
void Suspend() {
    tty.stopRequested = false;
    endwin();
    CatchSignal(SIGTSTP, SIG_DFL, 0);
    raise(SIGTSTP);
    CatchSignal(SIGTSTP, OnSignal, SA_RESTART);
    tty.cursorShown = -1;
    Resize();
}

// Blocks in the kernel until input, a signal or the timeout (-1: none), then takes what came.
void TakeEvents(int timeoutMs) {
    struct pollfd fds[2] = {{tty.inFd, POLLIN, 0}, {tty.signalPipe[0], POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) Hangup();
        return;
    }
    if ((fds[1].revents & POLLIN) != 0) ReadSignalPipe();
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        Hangup();
    } else if ((fds[0].revents & POLLIN) != 0) {
        // Readable but nothing to take: the terminal is at its end (EOF or EIO).
        int unread = 0;
        if (DrainInput() == 0 && (ioctl(tty.inFd, FIONREAD, &unread) != 0 || unread == 0)) Hangup();
    }
    if (tty.pendingSignal != 0) return;
    if (tty.stopRequested) Suspend();
    if (tty.resizeRequested) Resize();
}

void ThrowIfSignalled() {
    if (tty.pendingSignal == 0) return;
    const int signal = tty.pendingSignal;
    tty.pendingSignal = 0;
    throw SignalEnd{signal};
}

int64_t NowMs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct TerminalBackend : ConsoleBackend {
    bool KeyWaiting() override {
        TakeEvents(0);
        ThrowIfSignalled();
        return tty.keyCount > 0;
    }

    void AwaitKey() override {
        TakeEvents(0);
        for (;;) {
            ThrowIfSignalled();
            if (tty.keyCount > 0) return;
            Flush();
            TakeEvents(-1);
        }
    }

    uint8_t WaitKey() override {
        AwaitKey();
        return PopKey();
    }

    void Pause(uint16_t milliseconds) override {
        const int64_t deadline = NowMs() + milliseconds;
        TakeEvents(0);
        for (;;) {
            ThrowIfSignalled();
            Flush();
            const int64_t left = deadline - NowMs();
            if (left <= 0) return;
            TakeEvents(static_cast<int>(left));
        }
    }

    void Bell() override { ++tty.pendingBells; }
};

TerminalBackend backend;

void WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

// The alternate screen took the grid away with it: print its rows again in the normal one.
void ReprintGrid() {
    const ConsoleState& console = Console();
    const int rows = RowsToReprint(console);
    char line[kReprintRowBytes];
    for (int row = 0; row < rows; ++row) {
        const size_t length = FormatReprintRow(console.cells[row], tty.utf8, tty.mode, line);
        WriteAll(tty.outFd, line, length);
    }
}

void RestoreAtExit() {
    RestoreTerminal();
}

void CloseTerminalFiles() {
    if (tty.file != nullptr) {
        std::fclose(tty.file);
        tty.file = nullptr;
    }
    for (int& fd : tty.signalPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

ConsoleBackend* StartTerminal() {
    if (tty.started) return &backend;
    std::setlocale(LC_CTYPE, "");  // glyphs and typed characters only; numbers stay "C"
    tty.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    // The controlling terminal, so output redirected elsewhere never receives escapes.
    FILE* input = nullptr;
    FILE* output = nullptr;
    const int ttyFd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int ttyError = errno;
    if (ttyFd >= 0) {
        tty.file = fdopen(ttyFd, "r+");
        if (tty.file == nullptr) close(ttyFd);
    }
    if (tty.file != nullptr) {
        input = output = tty.file;
        tty.inFd = tty.outFd = ttyFd;
    } else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        input = stdin;
        output = stdout;
        tty.inFd = STDIN_FILENO;
        tty.outFd = STDOUT_FILENO;
    }
    if (input == nullptr) {
        std::fprintf(stderr, "nurvak: needs a terminal to run in (no /dev/tty: %s)\n",
                     std::strerror(ttyError));
        return nullptr;
    }
    tty.haveShellModes = tcgetattr(tty.inFd, &tty.shellModes) == 0;

    if (pipe2(tty.signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "nurvak: cannot set up signal handling: %s\n", std::strerror(errno));
        CloseTerminalFiles();
        return nullptr;
    }
    // Before curses starts, so it leaves these signals to the program.
    InstallSignalHandling();

    tty.screen = newterm(nullptr, output, input);
    if (tty.screen == nullptr) {
        const char* type = std::getenv("TERM");
        std::fprintf(stderr, "nurvak: cannot start the terminal (TERM is '%s')\n",
                     type != nullptr ? type : "");
        ReleaseSignalHandling();
        if (tty.haveShellModes) tcsetattr(tty.inFd, TCSANOW, &tty.shellModes);
        CloseTerminalFiles();
        return nullptr;
    }
    set_term(tty.screen);
    tty.started = true;
    std::atexit(RestoreAtExit);

    cbreak();  // keeps ISIG: Ctrl-C, Ctrl-\ and Ctrl-Z stay signals
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);  // the waits block in poll(), never in curses
    meta(stdscr, TRUE);
    if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);

    // Ctrl-S and Ctrl-Q are keys here, not flow control that would freeze the screen.
    struct termios modes = {};
    if (tcgetattr(tty.inFd, &modes) == 0) {
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
        tcsetattr(tty.inFd, TCSANOW, &modes);
        def_prog_mode();  // so curses brings this back after Ctrl-Z, not its own idea
    }

    // The PC's black and light grey are colours of their own, never the terminal's defaults.
    if (has_colors() && start_color() != ERR) {
        tty.mode = ChooseColourMode(true, COLORS, COLOR_PAIRS);
        for (short pair = 1; pair < PairCount(tty.mode); ++pair) {
            const PairColours colours = ColoursOfPair(pair, tty.mode);
            init_pair(pair, colours.foreground, colours.background);
        }
    } else {
        tty.mode = ColourMode::kMono;
    }

    tty.reprintOnExit = HasCapability("rmcup");
    crashResetLength = 0;
    AppendCapability("sgr0");
    AppendCapability("cnorm");
    AppendCapability("rmkx");
    AppendCapability("rmcup");
    crashRestoreArmed = 1;

    tty.shadowValid = false;
    tty.cursorShown = -1;
    return &backend;
}

void RestoreTerminal() {
    if (!tty.started || tty.restored) return;
    // Drawn first, so a terminal without an alternate screen keeps the last screen as is.
    Flush();
    tty.restored = true;
    crashRestoreArmed = 0;
    endwin();
    if (tty.reprintOnExit) ReprintGrid();
    ReleaseSignalHandling();
}
