#include "3_platform/terminal.h"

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
#include <cwchar>

#include "3_platform/cp437.h"
#include "3_platform/key_decoder.h"
#include "1_base/program_end.h"
#include "3_platform/terminal_colours.h"
#include "3_platform/terminal_reprint.h"

// terminfo's macros (lines, columns, bell, ...) would shadow ordinary names below.
#undef lines
#undef columns
#undef bell

namespace {

// Signals that end the program through its own waits, so unsaved work can be saved and the
// terminal put back before the exit code 128 + signal: every signal whose default would end
// the process, but the faults below. The real-time signals are added to these.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
    SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Faults after which nothing but an async-signal-safe reset of the terminal is possible.
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

// The PC's keyboard buffer held 15 keys and lost the ones typed beyond.
constexpr int kKeyBufferSize = 15;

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
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) CatchUnlessIgnored(signal);
    CatchUnlessIgnored(SIGTSTP);
    CatchUnlessIgnored(SIGCONT);
    CatchUnlessIgnored(SIGWINCH);
    for (int signal : kCrashSignals) CatchSignal(signal, OnCrash, SA_RESETHAND | SA_NODEFER);
}

struct sigaction ttyOutputStopAction = {};
bool ttyOutputStopsIgnored = false;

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
        if (tty.caughtSignal[signal]) CatchSignal(signal, SIG_DFL, 0);
    if (ttyOutputStopsIgnored) sigaction(SIGTTOU, &ttyOutputStopAction, nullptr);
    ttyOutputStopsIgnored = false;
}

// A terminfo string, or null when the terminal has none (tigetstr gives -1 for a name that
// is not a string capability).
const char* Capability(const char* name) {
    const char* value = tigetstr(name);
    return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// Copies a terminfo string without its $<..> padding, which only a real-time writer obeys;
// returns the new length of out.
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

void AppendCapability(const char* name) {
    const char* value = Capability(name);
    if (value == nullptr) return;
    crashResetLength = static_cast<sig_atomic_t>(CopyWithoutPadding(
        value, crashReset, static_cast<size_t>(crashResetLength), sizeof crashReset));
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

int64_t NowMs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The program may touch the terminal only while its process group owns it: a write or a mode
// change from the background would stop it ("Stopped (tty output)").
bool InForeground() {
    const pid_t owner = tcgetpgrp(tty.inFd);
    return owner < 0 || owner == getpgrp();
}

bool TooSmall() {
    return LINES < kScreenRows || COLS < kScreenColumns;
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

// Brings the terminal up to date with the grid, touching only the cells that changed. After
// a stop (Ctrl-Z, or a SIGSTOP that the program never saw) the shell's modes may be in force
// and anything may be on the screen: the program's modes come first, then all of the screen.
void Flush() {
    if (!tty.started || tty.restored || !InForeground()) return;
    if (tty.resumePending) {
        tty.resumePending = false;
        reset_prog_mode();
        tty.cursorShown = -1;
        Resize();
    }
    if (TooSmall()) {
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

bool HaveKey() {
    return tty.scanCodeWaiting || tty.keyCount > 0;
}

void PushKeys(const DecodedKeys& decoded) {
    // Keys typed while the notice hides the screen have nothing to act on.
    if (TooSmall()) return;
    for (int i = 0; i < decoded.count; ++i) {
        if (tty.keyCount == kKeyBufferSize) return;
        tty.keys[(tty.keyHead + tty.keyCount) % kKeyBufferSize] = decoded.keys[i];
        ++tty.keyCount;
    }
}

// A key leaves the buffer whole; the scan code of an extended key waits outside it, as the
// PC's keyboard read kept it, for the next read.
uint8_t PopKey() {
    if (tty.scanCodeWaiting) {
        tty.scanCodeWaiting = false;
        return tty.scanCode;
    }
    const DosKey key = tty.keys[tty.keyHead];
    tty.keyHead = (tty.keyHead + 1) % kKeyBufferSize;
    --tty.keyCount;
    if (key.count == 2) {
        tty.scanCodeWaiting = true;
        tty.scanCode = key.bytes[1];
    }
    return key.bytes[0];
}

void Hangup() {
    if (tty.pendingSignal == 0) tty.pendingSignal = SIGHUP;
}

// Takes what the terminal has sent. Only its end (end of file, or EIO) is a hangup; bytes that
// make no key are the decoder's to drop.
void ReadInput() {
    uint8_t bytes[256];
    const ssize_t count = read(tty.inFd, bytes, sizeof bytes);
    if (count < 0) {
        if (errno != EINTR && errno != EAGAIN) Hangup();
        return;
    }
    if (count == 0) {
        Hangup();
        return;
    }
    const int64_t now = NowMs();
    for (ssize_t i = 0; i < count; ++i) PushKeys(DecodeByte(tty.decoder, bytes[i], now));
}

void ReadSignalPipe() {
    unsigned char bytes[64];
    ssize_t count;
    while ((count = read(tty.signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == SIGTSTP)
                tty.stopRequested = true;
            else if (bytes[i] == SIGCONT)
                // A continue also cancels a stop not yet made, as the kernel cancels a
                // pending one.
                tty.stopRequested = false, tty.resumePending = true;
            else if (bytes[i] == SIGWINCH)
                tty.resizeRequested = true;
            else if (tty.pendingSignal == 0)
                tty.pendingSignal = bytes[i];
        }
    }
}

// Ctrl-Z: leave the screen as the shell expects it and stop. The program may be continued in
// the background (bg, or kill %1, which sends SIGTERM and then SIGCONT): the terminal is set
// up again only once it is the program's.
void Suspend() {
    if (InForeground()) endwin();
    tty.resumePending = true;
    // The shell may take the job for stopped before this process is (another process of the
    // job stopped first) and send kill's SIGTERM and SIGCONT now: then there is no stop.
    ReadSignalPipe();
    if (tty.pendingSignal == 0 && tty.stopRequested) {
        CatchSignal(SIGTSTP, SIG_DFL, 0);
        raise(SIGTSTP);
        CatchSignal(SIGTSTP, OnSignal, SA_RESTART);
    }
    tty.stopRequested = false;
    ReadSignalPipe();  // a SIGTERM that waited for the continue ends the program at once
}

// Blocks in the kernel until input, a signal or the timeout (-1: none), then takes what came.
// An unfinished escape sequence shortens the wait to its deadline.
void TakeEvents(int timeoutMs) {
    const int64_t deadline = DecoderDeadline(tty.decoder);
    if (deadline >= 0) {
        const int64_t left = deadline - NowMs();
        const int untilDeadline = left < 0 ? 0 : static_cast<int>(left);
        if (timeoutMs < 0 || untilDeadline < timeoutMs) timeoutMs = untilDeadline;
    }
    // In the background the terminal is not read: that would stop the program (or, with
    // SIGTTIN ignored, fail at once and for ever). It is continued when brought back.
    const bool foreground = InForeground();
    struct pollfd fds[2] = {{foreground ? tty.inFd : -1, POLLIN, 0},
                            {tty.signalPipe[0], POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) Hangup();
        return;
    }
    if ((fds[1].revents & POLLIN) != 0) ReadSignalPipe();
    if (tty.pendingSignal != 0) return;
    if (tty.stopRequested) Suspend();
    if (tty.pendingSignal != 0) return;
    if (tty.resizeRequested) Resize();
    if (tty.resumePending && InForeground()) Flush();
    if ((fds[0].revents & POLLNVAL) != 0)
        Hangup();
    else if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        ReadInput();
    PushKeys(DecodeTimeout(tty.decoder, NowMs()));
}

void ThrowIfSignalled() {
    if (tty.pendingSignal == 0) return;
    const int signal = tty.pendingSignal;
    tty.pendingSignal = 0;
    throw SignalEnd{signal};
}

struct TerminalBackend : ConsoleBackend {
    bool KeyWaiting() override {
        TakeEvents(0);
        ThrowIfSignalled();
        return HaveKey();
    }

    void AwaitKey() override {
        TakeEvents(0);
        for (;;) {
            ThrowIfSignalled();
            if (HaveKey()) return;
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

// A short wait after Esc, so a lone Esc is seen at once, unless ESCDELAY says otherwise.
constexpr int kDefaultEscapeDelayMs = 25;

void SetUpDecoder() {
    KeyDecoderSetup& setup = tty.decoder.setup;
    setup.utf8 = tty.utf8;
    setup.escapeDelayMs = kDefaultEscapeDelayMs;
    const char* delay = std::getenv("ESCDELAY");
    if (delay != nullptr && *delay != '\0') {
        char* end = nullptr;
        const long value = std::strtol(delay, &end, 10);
        if (*end == '\0' && value >= 0 && value <= 60000) setup.escapeDelayMs = static_cast<int>(value);
    }
    // A single-byte character set: what each upper byte is in the locale, as the PC's key.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const wint_t wide = btowc(byte);
        const int pcByte = wide == WEOF ? -1 : UnicodeToCp437(static_cast<char32_t>(wide));
        setup.highBytes[byte - 0x80] =
            pcByte < 0 ? DosKey{0, {0, 0}} : DosKey{1, {static_cast<uint8_t>(pcByte), 0}};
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
    length += FormatReprintRow(console.cells[rows - 1], tty.utf8, tty.mode, line + length);
    WriteAll(tty.outFd, line, length);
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

    // The size is the terminal's own; LINES and COLUMNS left in the environment by a shell
    // of another size would draw a clipped screen or a false notice.
    use_env(FALSE);
    use_tioctl(TRUE);
    // A full screen needs a terminal that can place the cursor (not TERM=dumb, an editor's
    // shell buffer, a printing terminal): refused before anything is sent to it.
    int setupError = 0;
    if (setupterm(nullptr, tty.outFd, &setupError) == OK) {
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
    }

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
    // Keys are read and decoded by the program itself (curses knows only the sequences its
    // terminal description lists), so curses neither reads input nor cuts a drawing short
    // because input is waiting.
    typeahead(-1);
    SetUpDecoder();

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
    AppendCapability("rmcup");
    crashRestoreArmed = 1;

    tty.shadowValid = false;
    tty.cursorShown = -1;
    IgnoreTtyOutputStops();
    return &backend;
}

void RestoreTerminal() {
    if (!tty.started || tty.restored) return;
    // An end that comes while the program is in the background (kill %1 on a suspended
    // editor) leaves the terminal to the shell that has it.
    const bool foreground = InForeground();
    // Drawn first, so a terminal without an alternate screen keeps the last screen as is.
    if (foreground) Flush();
    tty.restored = true;
    crashRestoreArmed = 0;
    if (foreground) {
        endwin();
        if (tty.reprintOnExit)
            ReprintGrid();
        else
            KeepLastRow();
    }
    ReleaseSignalHandling();
}
