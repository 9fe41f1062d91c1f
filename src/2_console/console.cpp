/*
 * Keeps the screen as cells in memory: written bytes become cells, cursor moves and scrolling
 * inside the current window, with window edges and cursor held as absolute positions from 1. Bell,
 * keyboard and clock go through the installed backend, so SetConsoleBackend must come before the
 * first call that needs them. WaitKey and AwaitKey first pass through RunKeyWaitTask, which runs
 * the periodic task and ends a timed display before the backend's own wait.
 */
#include "2_console/console.h"

namespace {

ConsoleState theConsole;
ConsoleBackend* theBackend = nullptr;

ConsoleBackend& Backend() {
    // Without a backend there is no keyboard and no clock: a programming error.
    if (theBackend == nullptr) __builtin_trap();
    return *theBackend;
}

// The blanks take the current attribute, so the background colour must be set before a clear or
// scroll that should show it.
void BlankRow(ConsoleState& con, int row) {
    for (int column = con.left; column <= con.right; ++column)
        con.cells[row - 1][column - 1] = Cell{' ', con.attr};
}

void LineDown(ConsoleState& con) {
    if (con.row < con.bottom) {
        ++con.row;
        return;
    }
    // Rows count from 1, so cells[row] is the line below cells[row - 1]; going downwards reads
    // each line before it is overwritten.
    for (int row = con.top; row < con.bottom; ++row)
        for (int column = con.left; column <= con.right; ++column)
            con.cells[row - 1][column - 1] = con.cells[row][column - 1];
    BlankRow(con, con.bottom);
}

void PutByte(ConsoleState& con, uint8_t ch) {
    switch (ch) {
        case 7:
            Backend().Bell();
            return;
        case 8:
            if (con.column > con.left) --con.column;
            return;
        case 10:
            LineDown(con);
            return;
        case 13:
            con.column = con.left;
            return;
        default:
            con.cells[con.row - 1][con.column - 1] = Cell{ch, con.attr};
            // The wrap comes at once, not with the next character: filling the window's bottom
            // right cell already scrolls it.
            if (con.column < con.right) {
                ++con.column;
            } else {
                con.column = con.left;
                LineDown(con);
            }
    }
}

}  // namespace

ConsoleState& Console() {
    return theConsole;
}

// The backend, the key wait task and a pending timed display stay as they are.
void ResetConsole() {
    theConsole = ConsoleState{};
}

// Only the pointer is kept, so the backend must outlive its use here.
void SetConsoleBackend(ConsoleBackend* backend) {
    theBackend = backend;
}

ConsoleBackend* CurrentConsoleBackend() {
    return theBackend;
}

// A window off the screen or inside out is ignored, keeping the old window and cursor.
void SetWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows) return;
    if (left > right || top > bottom) return;
    ConsoleState& con = theConsole;
    con.left = static_cast<uint8_t>(left);
    con.top = static_cast<uint8_t>(top);
    con.right = static_cast<uint8_t>(right);
    con.bottom = static_cast<uint8_t>(bottom);
    con.column = con.left;
    con.row = con.top;
}

void ClearWindow() {
    ConsoleState& con = theConsole;
    for (int row = con.top; row <= con.bottom; ++row) BlankRow(con, row);
    con.column = con.left;
    con.row = con.top;
}

// Colours from 16 up blink: 20 over attribute 0x17 keeps background 0x10 and gives 0x94.
void SetTextColour(uint8_t colour) {
    uint8_t fore = colour & 0x0F;
    uint8_t blink = colour >= 16 ? 0x80 : 0x00;
    theConsole.attr = static_cast<uint8_t>((theConsole.attr & 0x70) | fore | blink);
}

// Only three bits count, and blink survives: 12 over 0x94 gives 0xC4.
void SetBackColour(uint8_t colour) {
    theConsole.attr = static_cast<uint8_t>((theConsole.attr & 0x8F) | ((colour & 0x07) << 4));
}

void MoveCursor(int column, int row) {
    ConsoleState& con = theConsole;
    int absColumn = con.left + column - 1;
    int absRow = con.top + row - 1;
    if (column < 1 || row < 1 || absColumn > con.right || absRow > con.bottom) return;
    con.column = static_cast<uint8_t>(absColumn);
    con.row = static_cast<uint8_t>(absRow);
}

int CursorColumn() {
    return theConsole.column - theConsole.left + 1;
}

int CursorRow() {
    return theConsole.row - theConsole.top + 1;
}

void WriteText(const ShortString& text) {
    for (int i = 0; i < text.length; ++i) PutByte(theConsole, text.chars[i]);
}

void WriteText(const char* text) {
    WriteText(MakeText(text));
}

void WriteChar(uint8_t ch) {
    PutByte(theConsole, ch);
}

// A text that exactly fills the row has already wrapped, so the line feed then leaves an empty
// row.
void WriteLine(const ShortString& text) {
    WriteText(text);
    PutByte(theConsole, 13);
    PutByte(theConsole, 10);
}

void WriteLine(const char* text) {
    WriteLine(MakeText(text));
}

bool KeyWaiting() {
    return Backend().KeyWaiting();
}

namespace {
void (*theKeyWaitTask)() = nullptr;
uint16_t theKeyWaitTaskEveryMs = 0;
int theKeyWaitWakeFd = -1;
void (*theShownEnd)() = nullptr;
uint64_t theShownUntilMs = 0;

// Cleared before the call, so that end can set up another timed display without losing it.
void EndShown() {
    void (*end)() = theShownEnd;
    theShownEnd = nullptr;
    end();
}

// The task runs between spells of the wait (it may set another task, or none), and what is
// shown for a while ends when its time is up or a key comes.
uint64_t TaskDueFrom(uint64_t now) {
    // With no period the task is never due by time and runs only when woken.
    return theKeyWaitTaskEveryMs == 0 ? UINT64_MAX : now + theKeyWaitTaskEveryMs;
}

void RunKeyWaitTask() {
    uint64_t taskDueMs = TaskDueFrom(Backend().NowMs());
    for (;;) {
        if (theKeyWaitTask == nullptr && theShownEnd == nullptr) return;
        const uint64_t now = Backend().NowMs();
        if (theShownEnd != nullptr && now >= theShownUntilMs) {
            EndShown();
            continue;
        }
        // Sleeps to the nearer deadline: at 1000, with the display ending at 1500 and the task due
        // at 1200, the spell is 200.
        uint64_t until = theShownEnd != nullptr ? theShownUntilMs : UINT64_MAX;
        if (theKeyWaitTask != nullptr && taskDueMs < until) until = taskDueMs;
        const uint64_t spell = until > now ? until - now : 0;
        Backend().wakeFd = theKeyWaitTask != nullptr ? theKeyWaitWakeFd : -1;
        Backend().woken = false;
        // Longer spells are waited in rounds, since 70000 cast to 16 bits would become 4464.
        const bool key =
            Backend().AwaitKeyFor(static_cast<uint16_t>(spell < 60000 ? spell : 60000));
        Backend().wakeFd = -1;
        if (key) {
            if (theShownEnd != nullptr) EndShown();
            return;
        }
        const bool woken = Backend().woken;
        if (theKeyWaitTask != nullptr && (woken || Backend().NowMs() >= taskDueMs)) {
            theKeyWaitTask();
            // Counted from the task's end, with the period read again because the task may have
            // changed it.
            taskDueMs = TaskDueFrom(Backend().NowMs());
        }
    }
}
}  // namespace

// The period starts afresh with each key wait, so keys arriving faster than everyMs hold off the
// timed run.
void SetKeyWaitTask(void (*task)(), uint16_t everyMs, int wakeFd) {
    theKeyWaitTask = task;
    theKeyWaitTaskEveryMs = everyMs;
    theKeyWaitWakeFd = task != nullptr ? wakeFd : -1;
}

// A display still pending is replaced, or dropped on null, without its end being called.
void ShowUntilKeyOr(uint16_t forMs, void (*end)()) {
    theShownEnd = end;
    if (end == nullptr) return;
    theShownUntilMs = Backend().NowMs() + forMs;
    Backend().Showing(forMs);
}

// The key wait task does not run here. A display of 65535 ms takes two rounds, 60000 and 5535.
void AwaitShownEnd() {
    while (theShownEnd != nullptr) {
        const uint64_t now = Backend().NowMs();
        const uint64_t left = theShownUntilMs > now ? theShownUntilMs - now : 0;
        if (left == 0 ||
            Backend().AwaitKeyFor(static_cast<uint16_t>(left < 60000 ? left : 60000)) ||
            Backend().NowMs() >= theShownUntilMs)
            EndShown();
    }
}

uint8_t WaitKey() {
    RunKeyWaitTask();
    return Backend().WaitKey();
}

void AwaitKey() {
    RunKeyWaitTask();
    Backend().AwaitKey();
}

// Goes straight to the backend: neither the task nor a display's end runs meanwhile.
bool AwaitKeyFor(uint16_t milliseconds) {
    return Backend().AwaitKeyFor(milliseconds);
}

void Pause(uint16_t milliseconds) {
    Backend().Pause(milliseconds);
}

// The underline cursor (scan lines 6 and 7) and the hidden one (14 and 0) of the video
// BIOS come down to shown and hidden on a terminal.
void CursorOn() {
    theConsole.cursorVisible = true;
}

void CursorOff() {
    theConsole.cursorVisible = false;
}
