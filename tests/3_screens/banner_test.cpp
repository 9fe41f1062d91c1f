#include "3_screens/banner.h"

#include <gtest/gtest.h>

#include <string>

#include "3_terminal/headless_backend.h"
#include "support/screen.h"

namespace {

const std::string kBar = "\xBA";
// Put on every cell first, in a colour the banner never uses, so a cell it fails to clear
// shows in the comparison.
constexpr uint8_t kScribble = 0x5E;

void Banner(const char* title, const char* name = "NURVAK", const char* version = "1.0",
            const char* date = "28 August 93") {
    ShowTitleBanner(MakeText(title), MakeText(name), MakeText("2.6e"), MakeText(date),
                    MakeText(version));
}

std::string Framed(const std::string& inside) {
    return kBar + inside + kBar;
}

}  // namespace

TEST(TitleBanner, DrawsTheBoxForTheRunSequence) {
    HeadlessConsole con;
    FillScreen('#', kScribble);
    Banner("Varnholt");

    const std::string white_on_blue = Runs({{0x1F, 80}});
    EXPECT_EQ(RowText(1), "\xC9" + Repeat(0xCD, 78) + "\xBB");
    EXPECT_EQ(RowText(2),
              Framed(std::string(8, ' ') + "NURVAK.EXE(c) Version 1.0" + std::string(45, ' ')));
    EXPECT_EQ(RowText(3), "\xC7" + Repeat(0xC4, 78) + "\xB6");
    EXPECT_EQ(RowText(4),
              Framed(std::string(27, ' ') + "Varnholt for Q.R.B. v2.6e" + std::string(26, ' ')));
    EXPECT_EQ(RowText(5), Framed(std::string(10, ' ') +
                                 "Call-spread editor, 28 August 93 - help: README, nurvak(1)" +
                                 std::string(10, ' ')));
    EXPECT_EQ(RowText(6), "\xC8" + Repeat(0xCD, 78) + "\xBC");
    for (int row = 1; row <= 6; ++row) EXPECT_EQ(RowAttrs(row), white_on_blue) << row;
    // Row 7 is the black line under the box; everything below was cleared white on black.
    for (int row = 7; row <= 25; ++row) {
        EXPECT_EQ(RowText(row), Padded("")) << row;
        EXPECT_EQ(RowAttrs(row), Runs({{0x0F, 80}})) << row;
    }
}

TEST(TitleBanner, ShortReleaseDateStillTakesNineColumns) {
    HeadlessConsole con;
    Banner("Varnholt", "NURVAK", "1.0", "1 May 94");
    // "1 May 94" and one blank make the nine-column field; the notice is 55 long, so
    // 23 blanks are shared out, the odd one on the left.
    EXPECT_EQ(RowText(5), Framed(std::string(12, ' ') +
                                 "Call-spread editor, 1 May 94  - help: README, nurvak(1)" +
                                 std::string(11, ' ')));
}

TEST(TitleBanner, TitleIsCentredWithTheOddSpaceOnTheLeft) {
    // " for Q.R.B. v2.6e" adds 17 characters to the title.
    const struct {
        int titleLength, left, right;
    } cases[] = {{23, 19, 19}, {24, 19, 18}, {60, 1, 0}, {61, 0, 0}};
    for (const auto& c : cases) {
        HeadlessConsole con;
        const std::string title(c.titleLength, 'T');
        Banner(title.c_str());
        EXPECT_EQ(RowText(4), Framed(std::string(c.left, ' ') + title + " for Q.R.B. v2.6e" +
                                     std::string(c.right, ' ')))
            << c.titleLength;
        // The row stays one row: the box below it has not moved.
        EXPECT_EQ(RowText(6), "\xC8" + Repeat(0xCD, 78) + "\xBC") << c.titleLength;
    }
}

TEST(TitleBanner, NameFieldIsUpperCasedAndRightAligned) {
    const struct {
        const char* name;
        const char* version;
        std::string row;
    } cases[] = {
        {"ABCDEFGH", "1.0",
         std::string(6, ' ') + "ABCDEFGH.EXE(c) Version 1.0" + std::string(45, ' ')},
        {"nurvak", "1.0", std::string(8, ' ') + "NURVAK.EXE(c) Version 1.0" + std::string(45, ' ')},
        {"ab1z", "12.3b",
         std::string(10, ' ') + "AB1Z.EXE(c) Version 12.3b" + std::string(43, ' ')},
    };
    for (const auto& c : cases) {
        HeadlessConsole con;
        Banner("Varnholt", c.name, c.version);
        EXPECT_EQ(RowText(2), Framed(c.row)) << c.name;
    }
}

TEST(TitleBanner, PausesOneSecondWithTheBoxDrawnAndLeavesRow25) {
    for (const bool cursorShown : {true, false}) {
        HeadlessConsole con;
        if (!cursorShown) CursorOff();
        FillScreen('#', kScribble);
        ScreenShot atPause;
        con.backend.onPause = [&](uint16_t) { atPause = TakeScreenShot(); };
        Banner("Varnholt");
        EXPECT_EQ(con.backend.pauses, 1);
        EXPECT_EQ(con.backend.nowMs, 1000u);
        // The pause is the last step: the screen it shows is the finished one.
        EXPECT_EQ(atPause, TakeScreenShot());
        EXPECT_EQ(RowAttrs(25), Runs({{0x0F, 80}}));

        EXPECT_EQ(WindowStateNow(), (WindowState{1, 25, 80, 25, 0x0F, 1, 25}));
        EXPECT_EQ(Console().cursorVisible, cursorShown);
    }
}

TEST(ColourWindow, SetsColoursAndWindowAndClearsOnlyWhenAsked) {
    HeadlessConsole con;
    WriteText("keep");
    ColourWindow(2, 14, 1, 1, 10, 2, false);
    EXPECT_EQ(Console().attr, 0x2E);
    EXPECT_EQ(Console().right, 10);
    EXPECT_EQ(RowText(1), Padded("keep"));
    ColourWindow(3, 12, 1, 1, 10, 2, true);
    EXPECT_EQ(RowText(1), Padded(""));
    EXPECT_EQ(RowAttrs(1), Runs({{0x3C, 10}, {0x07, 70}}));
    EXPECT_EQ(RowAttrs(3), Runs({{0x07, 80}}));
}
