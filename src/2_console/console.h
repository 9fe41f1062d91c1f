// The 80x25 text console: an in-memory grid of (CP437 byte, attribute) cells with the DOS
// window, wrap, scroll and cursor rules. A backend (the terminal, or the headless one of the
// tests) shows the grid and supplies keys and time.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Attribute byte as on the PC: bits 0-3 foreground, 4-6 background, 7 blink.
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

struct ConsoleState {
    Cell cells[kScreenRows][kScreenColumns];
    // Current window, absolute corners from 1.
    uint8_t left = 1, top = 1, right = kScreenColumns, bottom = kScreenRows;
    // Cursor, absolute, from 1.
    uint8_t column = 1, row = 1;
    uint8_t attr = 0x07;
    bool cursorVisible = true;
};

// What stands behind the console: shows the grid, delivers keys, keeps time.
// KeyWaiting never blocks. AwaitKey blocks (in the kernel, never spinning) until a key is
// waiting; AwaitKeyFor the same, but no longer than the time given, and says whether a key
// is waiting. Any of the waits may throw SignalEnd.
struct ConsoleBackend {
    virtual ~ConsoleBackend() = default;
    virtual bool KeyWaiting() = 0;
    virtual uint8_t WaitKey() = 0;
    virtual void AwaitKey() = 0;
    virtual bool AwaitKeyFor(uint16_t milliseconds) = 0;
    virtual void Pause(uint16_t milliseconds) = 0;
    virtual void Bell() = 0;
    // Milliseconds on a clock that only goes forward.
    virtual uint64_t NowMs() = 0;
    // Something was put on the screen for the time given (see ShowUntilKeyOr); the headless
    // backend lets tests look at it.
    virtual void Showing(uint16_t /*milliseconds*/) {}
    // A descriptor besides the keyboard whose news AwaitKeyFor also ends on (-1: none), set
    // only for the key wait's task; woken tells that the last AwaitKeyFor ended on it.
    int wakeFd = -1;
    bool woken = false;
};

// The console's state; backends read it to show the screen.
ConsoleState& Console();
// Resets the grid to the start state: blank light grey on black, whole-screen window,
// cursor top-left and visible.
void ResetConsole();
void SetConsoleBackend(ConsoleBackend* backend);
ConsoleBackend* CurrentConsoleBackend();

void SetWindow(int left, int top, int right, int bottom);
void ClearWindow();
// The PC's colours by number; a text colour of 16 or more blinks.
constexpr uint8_t kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kLightGrey = 7;
constexpr uint8_t kDarkGrey = 8, kLightGreen = 10, kLightRed = 12, kWhite = 15;
constexpr uint8_t kBlink = 128;
void SetTextColour(uint8_t colour);
void SetBackColour(uint8_t colour);
void MoveCursor(int column, int row);
int CursorColumn();
int CursorRow();
void WriteText(const ShortString& text);
void WriteText(const char* text);
void WriteChar(uint8_t ch);
void WriteLine(const ShortString& text);
void WriteLine(const char* text);
bool KeyWaiting();
uint8_t WaitKey();
// Blocks until a key is waiting, without taking it.
void AwaitKey();
// The same for at most the time given; true when a key is waiting.
bool AwaitKeyFor(uint16_t milliseconds);
// Work that must not wait for the operator's next key: while a task is set, WaitKey and
// AwaitKey run it every everyMs (0: never on time alone) for as long as no key comes, and
// also the moment wakeFd (-1: none) is readable; the task must read what made it readable.
// nullptr sets none.
void SetKeyWaitTask(void (*task)(), uint16_t everyMs, int wakeFd = -1);
// Something on the screen that must stay readable a while without holding the program: end
// runs once, in a key wait, as soon as a key is waiting or forMs have passed, whichever comes
// first (the key stays for its reader). Another call puts its own in place; nullptr sets none.
void ShowUntilKeyOr(uint16_t forMs, void (*end)());
// Waits until what is shown for a while has ended (and whatever its end showed for a while in
// turn), without the key wait's task.
void AwaitShownEnd();
void Pause(uint16_t milliseconds);
void CursorOn();
void CursorOff();
