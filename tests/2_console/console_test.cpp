#include "2_console/console.h"

#include <gtest/gtest.h>

#include "3_terminal/headless_backend.h"
#include "support/screen.h"

TEST(Console, WritesWrapAtTheWindowEdgeAndScrollAtItsBottom) {
    HeadlessConsole con;
    SetWindow(11, 3, 20, 4);  // ten columns, two rows
    SetTextColour(14);
    SetBackColour(1);
    ClearWindow();
    WriteText("0123456789");  // exactly one row: the cursor wraps at once
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 2);
    WriteText("abcdefghij");  // a full row on the last line scrolls the window
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(RowText(3), Padded(std::string(10, ' ') + "abcdefghij"));
    EXPECT_EQ(RowText(4), Padded(""));
    EXPECT_EQ(RowAttrs(3), Runs({{0x07, 10}, {0x1E, 10}, {0x07, 60}}));
    EXPECT_EQ(RowAttrs(4), Runs({{0x07, 10}, {0x1E, 10}, {0x07, 60}}));
    // Nothing outside the window moved.
    EXPECT_EQ(RowAttrs(2), Runs({{0x07, 80}}));
    EXPECT_EQ(RowAttrs(5), Runs({{0x07, 80}}));
}

TEST(Console, ControlBytes) {
    HeadlessConsole con;
    SetWindow(5, 2, 30, 10);
    WriteChar(8);  // backspace in the first column stays there
    EXPECT_EQ(CursorColumn(), 1);
    WriteText("abc\b");
    EXPECT_EQ(CursorColumn(), 3);
    EXPECT_EQ(RowText(2).substr(4, 3), "abc");  // backspace erases nothing
    WriteText("\r");
    EXPECT_EQ(CursorColumn(), 1);
    WriteText("\n");
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 1);
    WriteText("\a\a");  // bells take no column
    EXPECT_EQ(con.backend.bells, 2);
    EXPECT_EQ(CursorColumn(), 1);
    WriteLine("x");
    EXPECT_EQ(CursorRow(), 3);
    WriteChar(0);  // every other byte is a glyph
    WriteChar(9);
    EXPECT_EQ(RowText(4).substr(4, 2), std::string("\0\t", 2));
}

TEST(Console, WindowsOffTheScreenOrInvertedAreIgnored) {
    HeadlessConsole con;
    SetWindow(2, 2, 10, 5);
    MoveCursor(3, 2);
    const struct {
        int left, top, right, bottom;
    } ignored[] = {
        {3, 2, 82, 26}, {0, 1, 10, 5}, {41, 13, 40, 13}, {1, 14, 80, 13}, {1, 1, 80, 26}};
    for (const auto& w : ignored) {
        SetWindow(w.left, w.top, w.right, w.bottom);
        EXPECT_EQ(Console().left, 2);
        EXPECT_EQ(Console().bottom, 5);
        EXPECT_EQ(CursorColumn(), 3);
        EXPECT_EQ(CursorRow(), 2);
    }
    SetBackColour(4);
    ClearWindow();  // clears the window in force
    EXPECT_EQ(RowAttrs(2), Runs({{0x07, 1}, {0x47, 9}, {0x07, 70}}));
    EXPECT_EQ(RowAttrs(6), Runs({{0x07, 80}}));
}

TEST(Console, ColoursAndCursorMoves) {
    HeadlessConsole con;
    SetTextColour(140);
    EXPECT_EQ(Console().attr, 0x8C);  // blinking light red on black
    SetBackColour(3);
    EXPECT_EQ(Console().attr, 0xBC);
    SetTextColour(2);
    EXPECT_EQ(Console().attr, 0x32);  // blink off again, background kept
    SetBackColour(12);                // backgrounds are taken mod 8
    EXPECT_EQ(Console().attr, 0x42);
    SetTextColour(31);
    EXPECT_EQ(Console().attr, 0xCF);

    SetWindow(1, 8, 80, 24);
    MoveCursor(55, 5);
    EXPECT_EQ(Console().row, 12);
    EXPECT_EQ(Console().column, 55);
    MoveCursor(81, 1);  // outside the window: ignored
    MoveCursor(1, 18);
    MoveCursor(0, 3);
    EXPECT_EQ(CursorColumn(), 55);
    EXPECT_EQ(CursorRow(), 5);
    CursorOff();
    EXPECT_FALSE(Console().cursorVisible);
    CursorOn();
    EXPECT_TRUE(Console().cursorVisible);
}
