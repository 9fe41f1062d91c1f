// The terminal backend on a real pseudo-terminal: each case runs the backend in a child whose
// controlling terminal is a pty and reads everything it sends to the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "1_base/program_end.h"
#include "2_console/console.h"
#include "3_terminal/terminal.h"
#include "3_terminal/terminal_reprint.h"
#include "support/terminal_stream.h"

namespace {

// A row full of what a hostile user name could hold: an erase-screen sequence, a title-setting
// OSC, C1 CSI and DCS, BEL, the line controls, NUL and DEL.
const char kNastyRow[] = "\x1b[2J\x9b\x31\x6d|\x1b]0;PWN\x07|\x90q|\r\n\b\t|\x00|\x7f|\xc9\xcd\xbb";
constexpr size_t kNastyLength = sizeof kNastyRow - 1;

void FillNastyRow(ConsoleState& console, int row) {
    for (size_t i = 0; i < kNastyLength; ++i)
        console.cells[row - 1][i] = Cell{static_cast<uint8_t>(kNastyRow[i]), 0x1F};
}

// The same row as the PC shows it.
const char kNastyGlyphs[] =
    "\u2190[2J\u00a21m|\u2190]0;PWN\u2022|\u00c9q|\u266a\u25d9\u25d8\u25cb| |\u2302|"
    "\u2554\u2550\u2557";

TEST(TerminalReprint, KeepsRowsUpToTheLastVisibleOne) {
    ConsoleState console;
    EXPECT_EQ(RowsToReprint(console), 0);  // blank light grey on black
    console.cells[10][5].ch = 0xFF;        // a blank glyph is still blank
    EXPECT_EQ(RowsToReprint(console), 0);
    console.cells[2][79].attr = 0x10;  // a blue blank is something to see
    EXPECT_EQ(RowsToReprint(console), 3);
    console.cells[6][0].ch = 'x';
    EXPECT_EQ(RowsToReprint(console), 7);
}

TEST(TerminalReprint, RowHoldsGlyphsAndColoursOnly) {
    ConsoleState console;
    FillNastyRow(console, 1);
    char out[kReprintRowBytes];
    const std::string coloured(out,
                               FormatReprintRow(console.cells[0], true, ColourMode::Sixteen, out));
    const StreamCheck check = CheckStream(coloured, true, false);
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.text, kNastyGlyphs);
    EXPECT_EQ(coloured.substr(0, 13), "\x1b[0;97;44m\u2190");  // white on blue, bright as 9x
    EXPECT_EQ(coloured.substr(coloured.size() - 6), "\x1b[0m\r\n");

    const std::string eight(out, FormatReprintRow(console.cells[0], true, ColourMode::Eight, out));
    EXPECT_EQ(eight.substr(0, 15), "\x1b[0;1;37;44m\u2190");

    const std::string plain(out, FormatReprintRow(console.cells[0], false, ColourMode::Mono, out));
    const StreamCheck ascii = CheckStream(plain, false, false);
    EXPECT_EQ(ascii.fault, "");
    EXPECT_EQ(ascii.text, "<[2Jc1m|<]0;PWNo|Eq|d##o| |^|+=+");
}

TEST(TerminalReprint, TrailingBlackBlanksAreDropped) {
    ConsoleState console;
    console.cells[0][0] = Cell{'H', 0x07};
    console.cells[0][1] = Cell{'i', 0x8C};
    char out[kReprintRowBytes];
    EXPECT_EQ(std::string(out, FormatReprintRow(console.cells[0], true, ColourMode::Sixteen, out)),
              "\x1b[0;37;40mH\x1b[0;91;40;5mi\x1b[0m\r\n");
    EXPECT_EQ(std::string(out, FormatReprintRow(console.cells[1], true, ColourMode::Sixteen, out)),
              "\r\n");
}

// ---- The backend in a pty ----

struct PtyChild {
    pid_t pid = -1;
    int master = -1;
    int results = -1;  // bytes the child reports
    std::string screen;
    std::string reported;
};

// Runs body in a child on a fresh 80x25 pty with the given TERM and locale. The child runs
// beforeStart (if any), starts the terminal, reports 'R', runs body (which returns the exit
// code) and restores the terminal.
PtyChild StartChild(const char* termType, const char* locale,
                    const std::function<int(int reportFd)>& body,
                    const std::function<void(int reportFd)>& beforeStart = nullptr) {
    PtyChild child;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return child;
    struct winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid == 0) {
        close(pipeFds[0]);
        setenv("TERM", termType, 1);
        setenv("LC_ALL", locale, 1);
        unsetenv("ESCDELAY");
        ResetConsole();
        if (beforeStart) beforeStart(pipeFds[1]);
        ConsoleBackend* backend = StartTerminal();
        if (backend == nullptr) _exit(99);
        SetConsoleBackend(backend);
        if (write(pipeFds[1], "R", 1) != 1) _exit(98);
        int code;
        try {
            code = body(pipeFds[1]);
        } catch (const SignalEnd& end) {
            const unsigned char signal = static_cast<unsigned char>(end.signal);
            if (write(pipeFds[1], &signal, 1) != 1) _exit(98);
            code = 128 + end.signal;
        }
        RestoreTerminal();
        _exit(code);
    }
    close(pipeFds[1]);
    child.results = pipeFds[0];
    return child;
}

int64_t NowMs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads the screen and the reports until done() holds or 20 s pass (a failing backend must not
// hang the suite). The pty is read all along, so the child never blocks on output.
bool PumpUntil(PtyChild& child, const std::function<bool()>& done) {
    const int64_t deadline = NowMs() + 20000;
    bool screenOpen = true;  // a pty whose other side has gone is not polled again
    while (!done()) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        struct pollfd fds[2] = {{screenOpen ? child.master : -1, POLLIN, 0},
                                {child.results, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = read(child.master, buffer, sizeof buffer);
            if (n > 0) child.screen.append(buffer, static_cast<size_t>(n));
            if (n <= 0) screenOpen = false;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = read(child.results, buffer, sizeof buffer);
            if (n <= 0) return done();  // the child has gone: nothing more will come
            child.reported.append(buffer, static_cast<size_t>(n));
        }
    }
    return true;
}

bool WaitReported(PtyChild& child, size_t count) {
    return PumpUntil(child, [&] { return child.reported.size() >= count; });
}

// Reads what is left and collects the exit status.
int Finish(PtyChild& child) {
    int status = 0;
    const int64_t deadline = NowMs() + 20000;
    for (;;) {
        const pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) break;
        if (NowMs() > deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            ADD_FAILURE() << "child did not end";
            break;
        }
        struct pollfd fd = {child.master, POLLIN, 0};
        if (child.master >= 0 && poll(&fd, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = read(child.master, buffer, sizeof buffer);
            if (n > 0) child.screen.append(buffer, static_cast<size_t>(n));
        }
    }
    char buffer[4096];
    ssize_t n;
    while (child.master >= 0 && (n = read(child.master, buffer, sizeof buffer)) > 0)
        child.screen.append(buffer, static_cast<size_t>(n));
    while ((n = read(child.results, buffer, sizeof buffer)) > 0)
        child.reported.append(buffer, static_cast<size_t>(n));
    if (child.master >= 0) close(child.master);
    close(child.results);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

void Send(PtyChild& child, const std::string& bytes) {
    ASSERT_EQ(write(child.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void Report(int fd, uint8_t byte) {
    if (write(fd, &byte, 1) != 1) _exit(97);
}

TEST(TerminalBackend, GridBytesNeverReachTheTerminalAsControls) {
    struct Case {
        const char* term;
        const char* locale;
        bool utf8;
        const char* glyphs;
    } cases[] = {
        {"xterm-256color", "C.UTF-8", true, kNastyGlyphs},
        {"xterm", "C.UTF-8", true, kNastyGlyphs},
        {"screen", "C", false, "<[2Jc1m|<]0;PWNo|Eq|d##o| |^|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        PtyChild child = StartChild(c.term, c.locale, [](int report) {
            FillNastyRow(Console(), 3);
            Pause(0);
            Report(report, 'D');
            return 2;  // the usage end: the grid is printed again after curses let go
        });
        ASSERT_GT(child.pid, 0);
        EXPECT_TRUE(WaitReported(child, 2));
        EXPECT_EQ(Finish(child), 2);
        const StreamCheck check = CheckStream(child.screen, c.utf8, false);
        EXPECT_EQ(check.fault, "");
        // Once drawn by curses and once more in the lines left behind.
        EXPECT_EQ(Count(check.text, c.glyphs), 2u) << check.text;
    }
}

TEST(TerminalBackend, KeysArriveAsThePcKeyboardGivesThem) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", [](int report) {
        // Typed during a pause: kept for the next read.
        Pause(1500);
        for (int i = 0; i < 2; ++i) Report(report, WaitKey());
        Report(report, 'K');
        for (int i = 0; i < 22; ++i) Report(report, WaitKey());
        auto cpuMs = [] {
            struct rusage usage = {};
            getrusage(RUSAGE_SELF, &usage);
            return usage.ru_utime.tv_sec * 1000 + usage.ru_utime.tv_usec / 1000 +
                   usage.ru_stime.tv_sec * 1000 + usage.ru_stime.tv_usec / 1000;
        };
        const int64_t cpuBefore = cpuMs();
        const int64_t before = NowMs();
        Pause(1000);
        // A pause waits in the kernel: well under a tenth of its length on the processor (the
        // pause alone, not the start of curses before it).
        Report(report, NowMs() - before >= 1000 ? 'T' : 't');
        Report(report, cpuMs() - cpuBefore < 100 ? 'C' : 'c');
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReported(child, 1));
    Send(child, "xy");
    ASSERT_TRUE(WaitReported(child, 4));
    // Backspace as DEL and as BS, Enter, Ctrl-S (no flow control), Ctrl-U, Ctrl-X, Ctrl-N,
    // keypad-mode cursor keys, F1, F12, Del, Home, PgDn, a typed e-acute, then a lone Esc.
    Send(child, "a\x7f\x08\r\x13\x15\x18\x0e\x1bOA\x1bOP\x1b[24~\x1b[3~\x1bOH\x1b[6~\xc3\xa9");
    Send(child, "\x1b");
    EXPECT_TRUE(WaitReported(child, 4 + 22 + 2));
    EXPECT_EQ(Finish(child), 0);
    const std::string expected =
        std::string("Rxy") + "K" + "a\x08\x08\r\x13\x15\x18\x0e" +
        std::string("\x00\x48\x00\x3b\x00\x86\x00\x53\x00\x47\x00\x51", 12) + "\x82\x1b" + "TC";
    EXPECT_EQ(child.reported, expected);
}

constexpr int kTypedAhead = 40;  // bytes

// In the child: true once count bytes wait in the terminal's queue, however slow the machine
// (bounded, so a lost byte fails the test rather than hanging it).
bool WaitQueued(int count) {
    const int64_t deadline = NowMs() + 20000;
    int queued = 0;
    while (ioctl(STDIN_FILENO, FIONREAD, &queued) == 0 && queued < count && NowMs() < deadline) {
        const struct timespec tick = {0, 10 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    return queued >= count;
}

// In the child: every key until the one given, reported as taken.
void ReportKeysUntil(int report, uint8_t last) {
    uint8_t key;
    do {
        key = WaitKey();
        Report(report, key);
    } while (key != last);
}

TEST(TerminalBackend, TheKeyboardBufferHoldsFifteenKeys) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", [](int report) {
        // Every byte typed ahead in the terminal's queue before the first look.
        if (!WaitQueued(kTypedAhead)) return 3;  // never all there: the exit code says so
        while (KeyWaiting()) Report(report, WaitKey());
        Report(report, 'E');
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReported(child, 1));
    // Twenty keys typed ahead: ten characters and ten arrows, an arrow one key of two bytes.
    std::string keys(10, ']');
    for (int i = 0; i < 10; ++i) keys += "\x1b[A";
    ASSERT_EQ(keys.size(), static_cast<size_t>(kTypedAhead));
    Send(child, keys);
    EXPECT_TRUE(PumpUntil(child, [&] { return child.reported.find('E') != std::string::npos; }));
    EXPECT_EQ(Finish(child), 0);
    std::string expected = "R" + std::string(10, ']');
    for (int i = 0; i < 5; ++i) expected += std::string("\x00\x48", 2);
    EXPECT_EQ(child.reported, expected + "E");
}

// Mouse reports, focus events and reports are no keys of the PC: however many wait ahead of
// a typed key, none of them takes its place in the buffer.
TEST(TerminalBackend, ReportsTakeNoPlaceInTheKeyboardBuffer) {
    std::string bytes;
    for (int i = 0; i < 30; ++i) bytes += "\x1b[<35;120;40M";  // the mouse moved
    for (int i = 0; i < 5; ++i) bytes += "\x1b[I\x1b[O\x1b[?1;2c";
    bytes += "]";
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", [&](int report) {
        if (!WaitQueued(static_cast<int>(bytes.size()))) return 3;
        // Blocks until a key; the reports alone would leave it waiting.
        ReportKeysUntil(report, ']');
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReported(child, 1));
    Send(child, bytes);
    EXPECT_TRUE(PumpUntil(child, [&] { return child.reported.find(']') != std::string::npos; }));
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(child.reported, "R]");
}

// With ESCDELAY=0 a sequence whose first byte ends one read and whose rest is still waiting
// in the terminal's queue is one key: the delay counts only once nothing is waiting.
TEST(TerminalBackend, WithNoDelayBytesStillWaitingBelongToTheSequence) {
    // Invalid UTF-8 fills the backend's read up to the Esc; the rest waits behind it.
    const std::string bytes = std::string(255, '\xff') + "\x1b[A]";
    PtyChild child = StartChild(
        "xterm-256color", "C.UTF-8",
        [&](int report) {
            if (!WaitQueued(static_cast<int>(bytes.size()))) return 3;
            ReportKeysUntil(report, ']');
            return 0;
        },
        [](int) { setenv("ESCDELAY", "0", 1); });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReported(child, 1));
    Send(child, bytes);
    EXPECT_TRUE(PumpUntil(child, [&] { return child.reported.find(']') != std::string::npos; }));
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(child.reported, std::string("R\x00\x48]", 4));
}

// ESCDELAY above the default is the backend's wait after Esc: a third of a second after the
// Esc nothing is settled yet, and the bytes that come then finish an Up arrow. (Had the
// default delay been used, that wait would have given the Esc key.)
TEST(TerminalBackend, AnEscapeDelayFromTheEnvironmentIsWaitedFor) {
    PtyChild child = StartChild(
        "xterm-256color", "C.UTF-8",
        [](int report) {
            if (!WaitQueued(1)) return 3;
            Report(report, AwaitKeyFor(300) ? 'K' : 'W');
            ReportKeysUntil(report, ']');
            return 0;
        },
        [](int) { setenv("ESCDELAY", "60000", 1); });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReported(child, 1));
    Send(child, "\x1b");
    ASSERT_TRUE(WaitReported(child, 2));
    Send(child, "[A]");
    EXPECT_TRUE(PumpUntil(child, [&] { return child.reported.find(']') != std::string::npos; }));
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(child.reported, std::string("RW\x00\x48]", 5));
}

// A pasted digit is typed only while an input shows the cursor for the operator; with none
// (a notice, the closing screen) the paste does nothing, and typed keys still act.
TEST(TerminalBackend, APasteReachesOnlyAnInputThatWaits) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", [](int report) {
        CursorOff();
        Report(report, 'W');
        ReportKeysUntil(report, 'x');
        CursorOn();
        Report(report, 'W');
        ReportKeysUntil(report, 'y');
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReported(child, 2));
    Send(child, "\x1b[200~12\x1b[201~x");
    ASSERT_TRUE(WaitReported(child, 4));
    Send(child, "\x1b[200~3\r4\x1b[201~y");
    EXPECT_TRUE(PumpUntil(child, [&] { return child.reported.find('y') != std::string::npos; }));
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(child.reported, "RWxW34y");
}

TEST(TerminalBackend, EndingSignalsEndTheWaitAndRestoreTheTerminal) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        PtyChild child = StartChild("xterm-256color", "C.UTF-8", [](int) {
            CursorOff();
            AwaitKey();
            return 0;
        });
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(WaitReported(child, 1));
        kill(child.pid, signal);
        EXPECT_TRUE(WaitReported(child, 2));
        EXPECT_EQ(Finish(child), 128 + signal);
        ASSERT_EQ(child.reported.size(), 2u);
        EXPECT_EQ(child.reported[1], static_cast<char>(signal));
        // Leaving the screen: attributes off, cursor shown, keypad and alternate screen left.
        const size_t leave = child.screen.rfind("\x1b[?1049l");
        EXPECT_NE(leave, std::string::npos);
        EXPECT_NE(child.screen.find("\x1b[?25h", child.screen.rfind("\x1b[?25l")),
                  std::string::npos);
    }
}

TEST(TerminalBackend, TerminalThatGoesAwayCountsAsHangup) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", [](int) {
        AwaitKey();
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReported(child, 1));
    close(child.master);
    child.master = -1;
    EXPECT_TRUE(WaitReported(child, 2));
    EXPECT_EQ(Finish(child), 128 + SIGHUP);
}

TEST(TerminalBackend, SmallTerminalShowsANoticeUntilItIsLargeEnough) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", [](int report) {
        WriteText("GRID-MARK");
        Report(report, WaitKey());
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReported(child, 1));
    ASSERT_TRUE(
        PumpUntil(child, [&] { return child.screen.find("GRID-MARK") != std::string::npos; }));
    struct winsize size = {};
    size.ws_row = 20;
    size.ws_col = 60;
    ioctl(child.master, TIOCSWINSZ, &size);
    EXPECT_TRUE(
        PumpUntil(child, [&] { return child.screen.find("enlarge") != std::string::npos; }));
    const size_t noticeAt = child.screen.find("enlarge");
    size.ws_row = 30;
    size.ws_col = 100;
    ioctl(child.master, TIOCSWINSZ, &size);
    EXPECT_TRUE(PumpUntil(
        child, [&] { return child.screen.find("GRID-MARK", noticeAt) != std::string::npos; }));
    Send(child, "q");
    EXPECT_TRUE(WaitReported(child, 2));
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(child.reported, "Rq");
}

// ---- A terminal that takes no output (a reader that stopped) ----

// The reports only, while nobody reads the pty: its buffer fills and stays full.
bool WaitReportedUnread(PtyChild& child, size_t count) {
    const int64_t deadline = NowMs() + 20000;
    while (child.reported.size() < count) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        struct pollfd fd = {child.results, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[64];
        const ssize_t n = read(child.results, buffer, sizeof buffer);
        if (n <= 0) return false;
        child.reported.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Far more frames than a pty holds, each changing every cell, then a mark and the key wait.
int DrawManyFramesThenWait(int report) {
    for (int frame = 0; frame < 300; ++frame) {
        ConsoleState& console = Console();
        for (auto& row : console.cells)
            for (Cell& cell : row)
                cell = Cell{static_cast<uint8_t>('A' + frame % 26),
                            static_cast<uint8_t>(frame % 2 == 0 ? 0x1F : 0x4E)};
        Pause(1);
    }
    MoveCursor(1, 1);
    WriteText("LAST-FRAME");
    Report(report, 'D');
    Report(report, WaitKey());
    return 0;
}

void ResizeTo(PtyChild& child, unsigned short rows, unsigned short columns) {
    struct winsize size = {};
    size.ws_row = rows;
    size.ws_col = columns;
    ioctl(child.master, TIOCSWINSZ, &size);
}

TEST(TerminalBackend, ASignalIsActedOnWhileTheTerminalTakesNoOutput) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", DrawManyFramesThenWait);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReportedUnread(child, 2)) << "blocked while drawing";
    ResizeTo(child, 30, 100);  // a redraw of everything, which the terminal cannot take either
    kill(child.pid, SIGTERM);
    EXPECT_TRUE(WaitReportedUnread(child, 3)) << "the signal waited for the terminal";
    EXPECT_EQ(Finish(child), 128 + SIGTERM);
    EXPECT_EQ(child.reported, std::string("RD") + static_cast<char>(SIGTERM));
}

TEST(TerminalBackend, FramesTheTerminalCouldNotTakeAreDrawnOnceItTakesOutput) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", DrawManyFramesThenWait);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReportedUnread(child, 2));
    EXPECT_TRUE(
        PumpUntil(child, [&] { return child.screen.find("LAST-FRAME") != std::string::npos; }));
    Send(child, "q");
    EXPECT_TRUE(WaitReported(child, 3));
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(child.reported, "RDq");
    // The frames in between were dropped, not queued: far fewer bytes than 300 full frames.
    EXPECT_LT(child.screen.size(), 300u * 2000u);
    EXPECT_EQ(CheckStream(child.screen, true, false).fault, "");
}

// Frames read as the terminal takes them, for many megabytes: what curses wrote for each is
// taken from the memory file after the one before, and the file emptied now and then.
TEST(TerminalBackend, FramesPastManyMegabytesReachTheTerminalWhole) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", [](int report) {
        // A millisecond's wait after each lets the terminal take the frame, so that few
        // are dropped.
        for (int frame = 0; frame < 1500; ++frame) {
            for (auto& row : Console().cells)
                for (Cell& cell : row)
                    cell = Cell{static_cast<uint8_t>('A' + frame % 26),
                                static_cast<uint8_t>(frame % 2 == 0 ? 0x1F : 0x4E)};
            Pause(1);
        }
        MoveCursor(1, 1);
        WriteText("LAST-FRAME");
        Pause(0);
        Report(report, 'D');
        Report(report, WaitKey());
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(WaitReported(child, 2));
    EXPECT_TRUE(
        PumpUntil(child, [&] { return child.screen.find("LAST-FRAME") != std::string::npos; }));
    EXPECT_GT(child.screen.size(), 3u << 19) << "the frames did not pass the memory file's bound";
    Send(child, "q");
    EXPECT_TRUE(WaitReported(child, 3));
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(child.reported, "RDq");
    EXPECT_EQ(CheckStream(child.screen, true, false).fault, "");
}

// ---- Faults and the handler that was there before the terminal started ----

int crashReportFd = -1;
bool abortAfterReport = false;  // as a sanitizer ends once it has reported
int* volatile faultAddress = reinterpret_cast<int*>(0x10);
volatile long recursionLeft = 1L << 40;  // never reached: the stack ends first

// Reports the signal, whether the terminal's modes were the shell's again (curses had echo and
// line mode off) and, with the fault's own details, whether its address is the one that
// faulted; then marks the screen, to show the terminal's reset came first.
void ReportCrash(int signal, char address) {
    struct termios modes = {};
    const tcflag_t shell = ECHO | ICANON;
    const bool restored = tcgetattr(STDIN_FILENO, &modes) == 0 && (modes.c_lflag & shell) == shell;
    const char report[3] = {static_cast<char>(signal), restored ? 'T' : 't', address};
    if (write(crashReportFd, report, sizeof report) != 3) _exit(97);
    if (write(STDOUT_FILENO, "PREVIOUS-HANDLER", 16) != 16) _exit(97);
    if (abortAfterReport) std::abort();
    _exit(42);
}

void PreviousWithInfo(int signal, siginfo_t* info, void*) {
    ReportCrash(signal, info->si_addr == faultAddress ? 'A' : 'a');
}

void PreviousPlain(int signal) {
    ReportCrash(signal, '-');
}

int Deeper(volatile char* above) {
    volatile char frame[512];
    frame[0] = above[0];
    recursionLeft = recursionLeft - 1;
    if (recursionLeft == 0) return 0;
    return Deeper(frame) + frame[1];
}

enum class Previous { Default, Ignored, WithInfo, Plain, Aborting };

// Sets up what the signal has before the terminal starts; a handler runs on a signal stack of
// its own, as a sanitizer's does.
void InstallPrevious(int signal, Previous previous) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    abortAfterReport = previous == Previous::Aborting;
    if (previous == Previous::Default || previous == Previous::Ignored) {
        action.sa_handler = previous == Previous::Default ? SIG_DFL : SIG_IGN;
    } else if (previous == Previous::Plain) {
        action.sa_handler = PreviousPlain;
    } else {
        static char alternateStack[64 * 1024];
        stack_t stack = {};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        if (sigaltstack(&stack, nullptr) != 0) _exit(96);
        action.sa_sigaction = PreviousWithInfo;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    }
    if (sigaction(signal, &action, nullptr) != 0) _exit(96);
}

TEST(TerminalBackend, FaultsRestoreTheTerminalThenReachThePreviousHandler) {
    enum class Fault { BadAddress, StackOverflow, Abort, Raised };
    struct Case {
        const char* name;
        Fault fault;
        int signal;
        Previous previous;
        // After the start's 'R': nothing when no handler was there; else the signal, T for the
        // shell's modes back, then A (a) for the address of the bad pointer (another one), -
        // when the handler is not told.
        const char* reported;
        int ends;  // exit code, or 1000 + the signal that ended the child
    } cases[] = {
        // The fault itself reaches the handler, with the address that faulted, as a
        // sanitizer's report needs it.
        {"bad address", Fault::BadAddress, SIGSEGV, Previous::WithInfo, "\x0bTA", 42},
        // On the previous handler's own signal stack, where a sanitizer reports an overflow.
        {"stack overflow", Fault::StackOverflow, SIGSEGV, Previous::WithInfo, "\x0bTa", 42},
        {"abort", Fault::Abort, SIGABRT, Previous::Plain, "\x06T-", 42},
        // A handler that ends with an abort: the terminal is not restored a second time.
        {"aborting handler", Fault::BadAddress, SIGSEGV, Previous::Aborting, "\x0bTA",
         1000 + SIGABRT},
        // No handler there before: the process ends by the signal, even one ignored.
        {"default", Fault::BadAddress, SIGSEGV, Previous::Default, "", 1000 + SIGSEGV},
        {"ignored", Fault::Raised, SIGTRAP, Previous::Ignored, "", 1000 + SIGTRAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyChild child = StartChild(
            "xterm-256color", "C.UTF-8",
            [&c](int) {
                WriteText("GRID-MARK");
                Pause(0);
                if (c.fault == Fault::BadAddress) *faultAddress = 1;
                if (c.fault == Fault::StackOverflow) {
                    volatile char top[1] = {0};
                    return Deeper(top);
                }
                if (c.fault == Fault::Abort) std::abort();
                if (c.fault == Fault::Raised) raise(c.signal);
                return 0;
            },
            [&c](int reportFd) {
                crashReportFd = reportFd;
                InstallPrevious(c.signal, c.previous);
            });
        ASSERT_GT(child.pid, 0);
        const std::string expected = std::string("R") + c.reported;
        EXPECT_TRUE(WaitReported(child, expected.size()));
        EXPECT_EQ(Finish(child), c.ends);
        EXPECT_EQ(child.reported, expected);
        // The grid was up, then the alternate screen was left once, before the handler wrote.
        const size_t grid = child.screen.find("GRID-MARK");
        const size_t leave = child.screen.find("\x1b[?1049l", grid);
        EXPECT_NE(grid, std::string::npos);
        EXPECT_NE(leave, std::string::npos);
        EXPECT_EQ(Count(child.screen, "\x1b[?1049l"), 1u);
        const size_t marker = child.screen.find("PREVIOUS-HANDLER");
        if (c.reported[0] != '\0') {
            EXPECT_NE(marker, std::string::npos);
            EXPECT_GT(marker, leave);
        } else {
            EXPECT_EQ(marker, std::string::npos);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The handler the sanitizer installed at the start of the process gets the fault and its
// report reaches the screen the program has just left.
TEST(TerminalBackend, TheSanitizersReportOfAFaultSurvives) {
    PtyChild child = StartChild("xterm-256color", "C.UTF-8", [](int) {
        WriteText("GRID-MARK");
        Pause(0);
        *faultAddress = 1;
        return 0;
    });
    ASSERT_GT(child.pid, 0);
    EXPECT_NE(Finish(child), 0);
    const size_t leave = child.screen.find("\x1b[?1049l", child.screen.find("GRID-MARK"));
    ASSERT_NE(leave, std::string::npos);
    const size_t report = child.screen.find("AddressSanitizer: SEGV on unknown address", leave);
    EXPECT_NE(report, std::string::npos) << child.screen.substr(leave);
    // Left once: the sanitizer may end with an abort, whose handler must not send the cursor
    // back to where it stood before the screen started, above the report.
    EXPECT_EQ(Count(child.screen, "\x1b[?1049l"), 1u);
}
#endif

}  // namespace
