/*
 * Checks the closing screen cell by cell and tick by tick on a console whose clock is virtual, so
 * waits cost no real time. Expected rows are built from the same values the screen is given, and a
 * pause callback photographs the screen at each one-second pause while counting the 30 ms pauses
 * of the collapse. The tests then compare those shots, the clock and the number of unread keys.
 * Keys are queued with their arrival times before the screen runs, because the call returns only
 * once it has closed.
 */
#include "3_screens/closing_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "3_terminal/headless_backend.h"
#include "support/screen.h"

namespace {

const std::string kPrompt = "Any key = exit, <ESC> = pause, or wait for timeout....";

std::string Shade(int count) {
    return Repeat(0xB2, count);
}

// Padding to 72 columns plus the two side bars gives the 74 columns of the box. The name row fills
// them exactly: 1 + 15 for the name field + 12 + 25 + 19 = 72, so a name field of another length
// would break the comparison.
std::string BoxRow(const std::string& inside) {
    return "\xBA" + Padded(inside, 72) + "\xBA";
}

// The 21 box rows as they stand on screen rows 2 to 22, for the run sequence's values.
std::vector<std::string> Box(const std::string& nameField, const std::string& promptRow) {
    return {
        "\xC9" + Repeat(0xCD, 72) + "\xBB",
        BoxRow(" " + nameField + "Version 1.0 " + std::string(25, ' ') + "     For Qrb v2.6e "),
        BoxRow(" Edits call spreads in USER.LST    28 August 93   See README, nurvak(1) "),
        BoxRow(""),
        BoxRow(" Please address Correspondence to one of the following:"),
        BoxRow(""),
        BoxRow("  The README that comes with the program:"),
        BoxRow("      setting it up, the board under an emulator, running beside it."),
        BoxRow(""),
        BoxRow("  The manual page nurvak(1), shown by: man nurvak"),
        BoxRow("      the keys, the environment, the exit status and the files."),
        BoxRow(""),
        BoxRow("  Faults and questions: the README's section \"Reporting a fault\""),
        BoxRow("      says what to include: the versions shown above, the command"),
        BoxRow("      and what the screen showed."),
        BoxRow(""),
        BoxRow("  Keep a copy of USER.LST before changing the users of a board."),
        BoxRow(""),
        BoxRow(""),
        "\xC8" + Repeat(0xCD, 72) + "\xBC",
        Padded(promptRow, 74),
    };
}

// The box in red on the green shade, its black shadow, the prompt row in light green.
void ExpectClosingScreen(const ScreenShot& shot, const std::vector<std::string>& box) {
    // Stops here on a shot that was never taken, since the fixed indexes below would read past an
    // empty vector.
    ASSERT_EQ(shot.text.size(), 25u);
    const std::string shadeAttrs = Runs({{0x28, 80}});
    EXPECT_EQ(shot.text[0], Shade(80));
    EXPECT_EQ(shot.attrs[0], shadeAttrs);
    EXPECT_EQ(shot.text[1], Shade(2) + box[0] + Shade(4));
    EXPECT_EQ(shot.attrs[1], Runs({{0x28, 2}, {0x4F, 74}, {0x28, 4}}));
    // Screen rows count from 1, the shot from 0 and the box from screen row 2, hence row - 1 and
    // row - 2. Row 3, for example, is text[2] and shows box[1]. The two blanks after the box are
    // its shadow, which starts one row below the top border.
    for (int row = 3; row <= 21; ++row) {
        EXPECT_EQ(shot.text[row - 1], Shade(2) + box[row - 2] + "  " + Shade(2)) << row;
        EXPECT_EQ(shot.attrs[row - 1], Runs({{0x28, 2}, {0x4F, 74}, {0x0F, 2}, {0x28, 2}})) << row;
    }
    EXPECT_EQ(shot.text[21], Shade(2) + box[20] + "  " + Shade(2));
    // The prompt is 73 characters wide, so the 74th cell of the row keeps the white on red of the
    // box.
    EXPECT_EQ(shot.attrs[21], Runs({{0x28, 2}, {0x4A, 73}, {0x4F, 1}, {0x0F, 2}, {0x28, 2}}));
    // The shadow's bottom edge is as wide as the box but set two columns to the right: 4 + 74 + 2
    // = 80.
    EXPECT_EQ(shot.text[22], Shade(4) + std::string(74, ' ') + Shade(2));
    EXPECT_EQ(shot.attrs[22], Runs({{0x28, 4}, {0x0F, 74}, {0x28, 2}}));
    EXPECT_EQ(shot.text[23], Shade(80));
    EXPECT_EQ(shot.attrs[23], shadeAttrs);
    EXPECT_EQ(shot.text[24], Padded(""));
    EXPECT_EQ(shot.attrs[24], Runs({{0x00, 80}}));
}

// What a run of the closing screen did, seen from the backend.
struct Seen {
    std::vector<ScreenShot> ticks;  // the screen at each one-second pause
    std::vector<bool> cursorAtTicks;
    int shortPauses = 0;
};

Seen Close(HeadlessConsole& con, const char* name = "NURVAK", uint8_t timeout = 10) {
    Seen run;
    con.backend.onPause = [&](uint16_t ms) {
        // The length of the pause tells the two phases apart: 1000 ms is a tick of the wait, and
        // the other pauses must be 30 ms. The cap of 1000 ticks lies well above the longest
        // timeout a uint8_t can give, 255, so a proper countdown cannot reach it.
        if (ms == 1000) {
            // A screen that never closes would otherwise wait for ever on the virtual clock.
            if (run.ticks.size() >= 1000) throw OutOfKeys{};
            run.ticks.push_back(TakeScreenShot());
            run.cursorAtTicks.push_back(Console().cursorVisible);
        } else {
            EXPECT_EQ(ms, 30);
            ++run.shortPauses;
        }
    };
    // The exception thrown in the callback unwinds out of the closing screen. Catching it here
    // turns an endless wait into a test failure and still returns the ticks seen so far.
    try {
        ShowClosingScreen(MakeText(name), MakeText("28 August 93"), MakeText("1.0"),
                          MakeText("2.6e"), timeout);
    } catch (const OutOfKeys&) {
        ADD_FAILURE() << "the closing screen did not close";
    }
    return run;
}

// Both prompts are centred in 73 columns with the odd blank on the left: 10 + 54 + 9 here, 30 + 14
// + 29 for the hold prompt. Equal widths let the shorter one cover the longer one completely.
const std::string kFullPrompt = std::string(10, ' ') + kPrompt + std::string(9, ' ');
const std::string kHoldPrompt = std::string(30, ' ') + "Any key = exit" + std::string(29, ' ');

}  // namespace

TEST(ClosingScreen, DrawsTheBoxOnTheShadedBackdrop) {
    // The name is shown as given: lower case stays lower case here.
    const struct {
        const char* name;
        std::string field;
    } cases[] = {{"NURVAK", "NURVAK.EXE(c)  "},
                 {"nurvak", "nurvak.EXE(c)  "},
                 {"ABCDEFGH", "ABCDEFGH.EXE(c)"}};
    for (const auto& c : cases) {
        HeadlessConsole con;
        const Seen run = Close(con, c.name);
        // The box stands from the first tick on, and nothing changes on screen while it waits.
        ASSERT_FALSE(run.ticks.empty());
        for (const auto& tick : run.ticks) ExpectClosingScreen(tick, Box(c.field, kFullPrompt));
    }
}

TEST(ClosingScreen, WaitsForAKeyAtTheEndOfATickOrForTheTimeout) {
    const struct {
        const char* what;
        int keyByte;  // -1: none; 256 + scan code: a function key
        uint64_t keyAt;
        uint8_t timeout;
        int ticks;
        int keysLeft;
    } cases[] = {
        {"no key: ten ticks", -1, 0, 10, 10, 0},
        {"one-second timeout", -1, 0, 1, 1, 0},
        {"key already waiting", 'x', 0, 10, 1, 0},
        {"key in the fourth tick", 'x', 3500, 10, 4, 0},
        {"key in the last tick stays unread", 'x', 9500, 10, 10, 1},
        {"Esc in the last tick does not hold", 27, 9500, 10, 10, 1},
        {"function key closes, scan code unread", 256 + 59, 1500, 10, 2, 1},
    };
    for (const auto& c : cases) {
        HeadlessConsole con;
        // Function keys are coded as 256 plus the scan code so that one int can hold either kind;
        // 315 goes back to 59 here. The test for 256 must come first, as such values also pass the
        // test for 0.
        if (c.keyByte >= 256)
            con.backend.TypeExtended(static_cast<uint8_t>(c.keyByte - 256), c.keyAt);
        else if (c.keyByte >= 0)
            con.backend.TypeByte(static_cast<uint8_t>(c.keyByte), c.keyAt);
        const Seen run = Close(con, "NURVAK", c.timeout);

        EXPECT_EQ(static_cast<int>(run.ticks.size()), c.ticks) << c.what;
        EXPECT_EQ(run.shortPauses, 21) << c.what;
        // Keys are looked at between ticks, so the time is whole seconds plus 630 ms of collapse.
        // A key at 3500 ms is noticed when the fourth tick ends, giving 4000 + 630.
        EXPECT_EQ(con.backend.nowMs, c.ticks * 1000u + 21 * 30) << c.what;
        // After the final tick the countdown is over and the keyboard is not read again, which is
        // why a key at 9500 ms is still queued.
        EXPECT_EQ(con.backend.KeysLeft(), c.keysLeft) << c.what;
        for (const auto& tick : run.ticks)
            EXPECT_EQ(tick.text[21].substr(2, 74), Padded(kFullPrompt, 74)) << c.what;
        for (const bool shown : run.cursorAtTicks) EXPECT_FALSE(shown) << c.what;
    }
}

TEST(ClosingScreen, EscHoldsTheScreenUntilAKeyThatStaysUnread) {
    for (const uint8_t endingKey : {uint8_t{'q'}, uint8_t{27}}) {
        HeadlessConsole con;
        con.backend.TypeByte(27, 2500);
        // Esc is tried as the ending key too: during the hold it closes the screen like another
        // key instead of starting a new pause.
        con.backend.TypeByte(endingKey, 25000);  // long past the timeout
        const Seen run = Close(con);

        // Three ticks until Esc is seen, then held ticks until the key at 25 s.
        ASSERT_EQ(run.ticks.size(), 25u);
        // The 25th tick ends at exactly 25000 ms, when the ending key becomes available, so no
        // further tick follows.
        EXPECT_EQ(con.backend.nowMs, 25000u + 21 * 30);
        EXPECT_EQ(con.backend.KeysLeft(), 1);
        EXPECT_EQ(run.shortPauses, 21);
        ExpectClosingScreen(run.ticks[2], Box("NURVAK.EXE(c)  ", kFullPrompt));
        // Esc arrives at 2500 ms and is read when the third tick ends, so index 2 still has the
        // full prompt and index 3 is the first with the hold prompt.
        for (size_t i = 3; i < run.ticks.size(); ++i)
            ExpectClosingScreen(run.ticks[i], Box("NURVAK.EXE(c)  ", kHoldPrompt));
        for (const bool shown : run.cursorAtTicks) EXPECT_FALSE(shown);
    }
}

TEST(ClosingScreen, CollapsesAndLeavesAClearScreenWithTheCursorShown) {
    HeadlessConsole con;
    // Starting with the cursor hidden proves that the closing screen turns it on itself rather
    // than restoring the state it found.
    CursorOff();
    ScreenShot lastFrame;
    con.backend.onPause = [&](uint16_t ms) {
        // Each short pause overwrites the shot, which leaves the final frame of the collapse once
        // the call returns.
        if (ms == 30) lastFrame = TakeScreenShot();
    };
    con.backend.TypeByte('x', 500);
    ShowClosingScreen(MakeText("NURVAK"), MakeText("28 August 93"), MakeText("1.0"),
                      MakeText("2.6e"), 10);

    // The last frame of the collapse: black, with only the shadow of the centre bar.
    ASSERT_EQ(lastFrame.attrs.size(), 25u);
    // Index 13 is screen row 14; the row above it must already be entirely black.
    EXPECT_EQ(lastFrame.attrs[13], Runs({{0x00, 40}, {0x0F, 4}, {0x00, 36}}));
    EXPECT_EQ(lastFrame.attrs[12], Runs({{0x00, 80}}));

    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(RowText(row), Padded("")) << row;
        EXPECT_EQ(RowAttrs(row), Runs({{0x0F, 80}})) << row;
    }
    EXPECT_EQ(WindowStateNow(), (WindowState{1, 1, 80, 25, 0x0F, 1, 1}));
    EXPECT_TRUE(Console().cursorVisible);
}
