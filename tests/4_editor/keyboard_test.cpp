#include "4_editor/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "3_terminal/headless_backend.h"
#include "4_editor/colours.h"
#include "support/host_files.h"
#include "support/screen.h"

namespace {

// A digits field of the given size after a 10-column prompt on screen row 5, as the dialogs
// use it; returns the text entered.
std::string ReadDigits(HeadlessConsole& con, const char* keys, int16_t maximum) {
    SetWindow(1, 5, 80, 20);
    SetTextColour(kPromptColour);
    WriteText("Prompt ?? ");
    con.backend.Type(keys);
    ShortString text = MakeText("77");
    ReadField(text, DigitSet(), maximum, kFieldForeground, kFieldBackground, /*keepCase=*/false,
              /*masked=*/false, /*showField=*/true);
    return Text(text);
}

}  // namespace

TEST(Keyboard, ReadKeyNoWaitNeverWaitsAndSwallowsExtendedKeys) {
    HeadlessConsole con;
    con.backend.Type("a", 100);  // not typed yet
    EXPECT_EQ(ReadKeyNoWait(), 0);
    EXPECT_EQ(con.backend.KeysLeft(), 1);
    EXPECT_EQ(con.backend.nowMs, 0u);

    HeadlessConsole keys;
    keys.backend.TypeExtended(0x51);  // PgDn: its scan code is the letter Q
    keys.backend.Type("z");
    EXPECT_EQ(ReadKeyNoWait(), 0);
    EXPECT_EQ(ReadKeyNoWait(), 'z');
    EXPECT_EQ(keys.backend.KeysLeft(), 0);
}

TEST(Keyboard, GetChoiceTakesOnlyListedKeysAndEchoesThemInCapitals) {
    HeadlessConsole con;
    SetWindow(1, 8, 80, 24);
    MoveCursor(55, 5);
    con.backend.Type("x5\x1b");
    con.backend.TypeExtended(0x51);  // PgDn, scan code Q
    con.backend.TypeExtended(0x48);  // up arrow
    con.backend.Type("j]");
    uint8_t choice = 0;
    GetChoice(choice, MakeText("JMQ[]"));
    EXPECT_EQ(choice, 'J');
    EXPECT_EQ(con.backend.KeysLeft(), 1);  // the ] stays for the next prompt
    EXPECT_EQ(RowText(12), Padded(std::string(54, ' ') + "J"));
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 6);
    EXPECT_FALSE(Console().cursorVisible);
}

TEST(Keyboard, ReadFieldEntriesAndErasures) {
    const struct {
        const char* keys;
        int16_t maximum;
        const char* text;
        const char* field;  // what the bar shows afterwards
    } cases[] = {
        {"5\r", 3, "5", "5  "},         // the old contents of the variable are gone
        {"123\b\r", 2, "1", "1 "},      // the 3 is dropped, backspace erases the 2
        {"\r", 2, "", "  "},            // empty entry
        {"\x0e", 2, "", "  "},          // Ctrl-N ends too
        {"\b\x15\x18\r", 2, "", "  "},  // erase keys with nothing stored
        {"12\x15"
         "3\r",
         3, "3", "3  "},  // Ctrl-U erases all
        {"99\x18\x18"
         "4\x0e",
         3, "4", "4  "},  // Ctrl-X erases all
        {"a1B\x1b"
         "2\r",
         3, "12", "12 "},  // letters and Esc are ignored
        {"007\r", 3, "007", "007"},
        {"5\r", 0, "", ""},  // nothing can be stored and no bar is drawn
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        HeadlessConsole con;
        SetTextColour(4);
        SetBackColour(2);
        EXPECT_EQ(ReadDigits(con, c.keys, c.maximum), c.text);
        EXPECT_EQ(con.backend.KeysLeft(), 0);
        const int width = c.maximum;
        EXPECT_EQ(RowText(5), Padded(std::string("Prompt ?? ") + c.field));
        EXPECT_EQ(RowAttrs(5), width > 0 ? Runs({{0x22, 10}, {0x30, width}, {0x07, 70 - width}})
                                         : Runs({{0x22, 10}, {0x07, 70}}));
        // The line is ended and the colours are white on black, whatever they were before.
        EXPECT_EQ(CursorStateNow(), (CursorState{1, 2, 0x0F, false}));
    }
}

TEST(Keyboard, AFullFieldDropsFurtherDigitsWithoutEcho) {
    HeadlessConsole con;
    EXPECT_THROW(ReadDigits(con, "123", 2), OutOfKeys);
    EXPECT_EQ(RowText(5), Padded("Prompt ?? 12"));
    EXPECT_EQ(CursorColumn(), 13);  // after the field, not after a third digit
    EXPECT_EQ(con.backend.bells, 0);
    EXPECT_TRUE(Console().cursorVisible);  // visible while it waits
}

TEST(Keyboard, ExtendedKeysLeaveNothingInAField) {
    HeadlessConsole con;
    con.backend.TypeExtended(0x31);  // Alt-N: its scan code is the digit 1
    con.backend.TypeExtended(0x4B);  // left arrow
    EXPECT_EQ(ReadDigits(con, "\r", 3), "");
    EXPECT_EQ(con.backend.KeysLeft(), 0);
}

TEST(Keyboard, CaseAndMasking) {
    CharSet letters;
    Include(letters, 'A');
    Include(letters, 'b');
    const struct {
        const char* keys;
        bool keepCase, masked;
        const char* text;
        const char* shown;
    } cases[] = {
        {"ab\r", false, false, "A", "A"},    // a upper-cased into the set; b becomes B, not in it
        {"aAb\r", true, false, "Ab", "Ab"},  // kept case: only A and b are in the set
        {"Ab\r", true, true, "Ab", "**"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        HeadlessConsole con;
        con.backend.Type(c.keys);
        ShortString text;
        ReadField(text, letters, 5, kLabelColour, kBackColour, c.keepCase, c.masked,
                  /*showField=*/false);
        EXPECT_EQ(Text(text), c.text);
        EXPECT_EQ(RowText(1), Padded(c.shown));
        EXPECT_EQ(CursorRow(), 2);
    }
}
