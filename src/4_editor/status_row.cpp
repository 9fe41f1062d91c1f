#include "4_editor/status_row.h"

#include "2_console/console.h"
#include "4_editor/colours.h"

namespace {

// The message shown first; more than fit here while one is shown are not kept (the oldest
// waiting one goes).
constexpr int kMaxMessages = 16;
ShortString theMessages[kMaxMessages];
int theMessageCount = 0;
ShortString theStandingLine;
bool theRowUsed = false;  // the bottom row holds a line of the saves' own

// Writes a line on the bottom row and puts the window, cursor and colours back as they were.
void WriteRow(const ShortString& text) {
    if (text.length == 0 && !theRowUsed) return;  // the row is left as it was
    theRowUsed = text.length > 0;
    ConsoleState& console = Console();
    const ConsoleState saved = console;
    SetWindow(1, kStatusRow, kScreenColumns, kStatusRow);
    SetTextColour(kNoticeColour);
    SetBackColour(kBlack);
    ClearWindow();
    ShortString line = text;
    // The last column stays free: a character there would scroll the one-row window.
    if (line.length > kScreenColumns - 1) line.length = kScreenColumns - 1;
    WriteText(line);
    console.left = saved.left;
    console.top = saved.top;
    console.right = saved.right;
    console.bottom = saved.bottom;
    console.column = saved.column;
    console.row = saved.row;
    console.attr = saved.attr;
    console.cursorVisible = saved.cursorVisible;
}

void ShowFirst();

// The message shown has been read (its time is up, or a key came): the next, or the standing
// line.
void MessageRead() {
    for (int i = 1; i < theMessageCount; ++i) theMessages[i - 1] = theMessages[i];
    if (theMessageCount > 0) --theMessageCount;
    ShowFirst();
}

void ShowFirst() {
    if (theMessageCount == 0) {
        ShowUntilKeyOr(0, nullptr);
        WriteRow(theStandingLine);
        return;
    }
    WriteRow(theMessages[0]);
    ShowUntilKeyOr(kMessageMs, MessageRead);
}

}  // namespace

void SetStandingLine(const ShortString& text) {
    theStandingLine = text;
    if (theMessageCount == 0) WriteRow(text);
}

void ShowRowMessage(const ShortString& text) {
    if (theMessageCount == kMaxMessages) {
        for (int i = 2; i < theMessageCount; ++i) theMessages[i - 1] = theMessages[i];
        --theMessageCount;
    }
    theMessages[theMessageCount++] = text;
    if (theMessageCount == 1) ShowFirst();
}

void ReadRowMessages() {
    AwaitShownEnd();
}

void ResetStatusRow() {
    theMessageCount = 0;
    theStandingLine = ShortString{};
    theRowUsed = false;
    ShowUntilKeyOr(0, nullptr);
}
