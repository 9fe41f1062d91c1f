// Arbitrary bytes written through the console in arbitrary windows: the cursor stays inside
// the window, the window on the screen, and nothing outside the window is touched.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "2_console/console.h"
#include "3_terminal/headless_backend.h"
#include "console_checks.h"

namespace {

// Cells outside the window in force must be as they were.
void CheckOutside(const ConsoleState& before) {
    const ConsoleState& con = Console();
    for (int row = 1; row <= kScreenRows; ++row)
        for (int column = 1; column <= kScreenColumns; ++column) {
            if (row >= con.top && row <= con.bottom && column >= con.left && column <= con.right)
                continue;
            const Cell& was = before.cells[row - 1][column - 1];
            const Cell& now = con.cells[row - 1][column - 1];
            Check(was.ch == now.ch && was.attr == now.attr);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HeadlessConsole* con = new HeadlessConsole;
    ResetConsole();
    con->backend.bells = 0;
    static ConsoleState before;
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const uint8_t op = next();
        std::memcpy(&before, &Console(), sizeof before);
        switch (op % 8) {
            case 0: {
                const int left = next() % 84, top = next() % 28, right = next() % 84,
                          bottom = next() % 28;
                SetWindow(left, top, right, bottom);
                break;
            }
            case 1:
                SetTextColour(next());
                break;
            case 2:
                SetBackColour(next());
                break;
            case 3: {
                const int column = next() % 84, row = next() % 28;
                MoveCursor(column, row);
                break;
            }
            case 4:
                ClearWindow();
                break;
            case 5:
                WriteChar(next());
                break;
            case 6: {
                const uint8_t length = next();
                ShortString text;
                for (int k = 0; k < length && i < size; ++k) AppendChar(text, next());
                WriteText(text);
                break;
            }
            default: {
                const uint8_t length = next() % 16;
                ShortString text;
                for (int k = 0; k < length && i < size; ++k) AppendChar(text, next());
                WriteLine(text);
                break;
            }
        }
        CheckConsole();
        // A window change moves nothing; every other operation draws only inside the window.
        CheckOutside(before);
        Check(CursorColumn() >= 1 && CursorRow() >= 1);
    }
    return 0;
}
