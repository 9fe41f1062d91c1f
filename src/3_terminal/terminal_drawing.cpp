// The terminal backend's drawing: the grid's cells through curses (only those that changed),
// the cursor, the bells, and the notice shown instead while the terminal is too small; and the
// queue of output the terminal has not taken yet.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>

#include "1_base/cp437.h"
#include "3_terminal/terminal_state.h"

namespace terminal_internal {
namespace {

void SetCursor(int visible) {
    if (visible == theTerminal.cursorShown) return;
    curs_set(visible);
    theTerminal.cursorShown = visible;
}

void DrawCell(int row, int column, const Cell& cell) {
    const CellStyle style = StyleOfAttribute(cell.attr, theTerminal.mode);
    cchar_t glyph;
    wchar_t text[2] = {0, 0};
    if (theTerminal.utf8) {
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
    theTerminal.noticeShown = true;
    theTerminal.shadowValid = false;
}

}  // namespace

void BeginCapture() {
    if (theTerminal.captureFd >= 0) dup2(theTerminal.captureFd, theTerminal.cursesFd);
}

void EndCapture() {
    if (theTerminal.captureFd < 0) return;
    dup2(theTerminal.outFd, theTerminal.cursesFd);
    // Frames follow one another in the memory file; it is emptied only once it has grown past
    // a bound, so that a frame costs one look at its end and one read, not four calls.
    const off_t end = lseek(theTerminal.captureFd, 0, SEEK_CUR);
    const off_t taken = theTerminal.captureTaken;
    if (end > taken) {
        const auto size = static_cast<size_t>(end - taken);
        const size_t start = theTerminal.pendingOutput.size();
        theTerminal.pendingOutput.resize(start + size);
        const ssize_t got =
            pread(theTerminal.captureFd, &theTerminal.pendingOutput[start], size, taken);
        theTerminal.pendingOutput.resize(start + static_cast<size_t>(got > 0 ? got : 0));
        theTerminal.captureTaken = end;
    }
    constexpr off_t kCaptureBound = 1 << 20;
    if (end >= kCaptureBound || end < 0) {
        if (ftruncate(theTerminal.captureFd, 0) != 0) {
        }
        lseek(theTerminal.captureFd, 0, SEEK_SET);
        theTerminal.captureTaken = 0;
    }
}

void QueueOutput(const char* bytes, size_t count) {
    theTerminal.pendingOutput.append(bytes, count);
}

void SendPending() {
    std::string& pending = theTerminal.pendingOutput;
    const int fd = theTerminal.writeFd >= 0 ? theTerminal.writeFd : theTerminal.outFd;
    size_t sent = 0;
    while (sent < pending.size()) {
        const ssize_t written = write(fd, pending.data() + sent, pending.size() - sent);
        if (written > 0) {
            sent += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) break;
        sent = pending.size();  // a terminal gone (hangup): nothing will take it
    }
    pending.erase(0, sent);
}

bool DrainOutput(int quietMs) {
    SendPending();
    while (!theTerminal.pendingOutput.empty()) {
        struct pollfd out = {theTerminal.writeFd, POLLOUT, 0};
        const int ready = poll(&out, 1, quietMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (out.revents & POLLOUT) == 0) break;
        SendPending();
    }
    const bool sent = theTerminal.pendingOutput.empty();
    theTerminal.pendingOutput.clear();
    return sent;
}

bool TooSmall() {
    return LINES < kScreenRows || COLS < kScreenColumns;
}

void Resize() {
    theTerminal.resizeRequested = false;
    struct winsize size = {};
    if (ioctl(theTerminal.outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    theTerminal.shadowValid = false;
    theTerminal.noticeShown = false;
    clearok(curscr, TRUE);
}

// Brings the terminal up to date with the grid, touching only the cells that changed. After
// a stop (Ctrl-Z, or a SIGSTOP that the program never saw) the shell's modes may be in force
// and anything may be on the screen: the program's modes come first, then all of the screen.
void Flush() {
    if (!theTerminal.started || theTerminal.restored || !InForeground()) return;
    if (theTerminal.resumePending) {
        theTerminal.resumePending = false;
        reset_prog_mode();
        theTerminal.cursorShown = -1;
        Resize();
    }
    // A frame the terminal cannot take yet is not queued behind the last: the grid is drawn as
    // it stands once the terminal has taken the rest.
    SendPending();
    if (!theTerminal.pendingOutput.empty()) return;
    BeginCapture();
    if (TooSmall()) {
        if (!theTerminal.noticeShown) ShowSizeNotice();
    } else {
        const ConsoleState& console = Console();
        if (theTerminal.noticeShown || !theTerminal.shadowValid) {
            erase();  // also blanks whatever lies beyond the grid on a larger terminal
            theTerminal.noticeShown = false;
        }
        for (int row = 0; row < kScreenRows; ++row)
            for (int column = 0; column < kScreenColumns; ++column) {
                const Cell& cell = console.cells[row][column];
                Cell& shown = theTerminal.shadow[row][column];
                if (theTerminal.shadowValid && shown.ch == cell.ch && shown.attr == cell.attr)
                    continue;
                DrawCell(row, column, cell);
                shown = cell;
            }
        theTerminal.shadowValid = true;
        if (console.cursorVisible) {
            move(console.row - 1, console.column - 1);
            SetCursor(1);
        } else {
            SetCursor(0);
        }
    }
    refresh();
    // Each bell rings on its own: a message that begins with three rings three times.
    for (; theTerminal.pendingBells > 0; --theTerminal.pendingBells) beep();
    EndCapture();
    SendPending();
}

}  // namespace terminal_internal
