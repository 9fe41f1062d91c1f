#include "3_screens/window_effects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "3_terminal/headless_backend.h"
#include "support/screen.h"

namespace {

// Put on every cell first, in a colour none of the effects uses, so an untouched cell shows.
constexpr uint8_t kScribble = 0x5E;

struct Rect {
    int left, top, right, bottom;
};

// An expected screen: per row, the text and the attribute of every cell.
struct Picture {
    std::string text[kScreenRows];
    uint8_t attr[kScreenRows][kScreenColumns];

    Picture(char ch, uint8_t colour) {
        for (int row = 0; row < kScreenRows; ++row) {
            text[row] = std::string(kScreenColumns, ch);
            for (int column = 0; column < kScreenColumns; ++column) attr[row][column] = colour;
        }
    }
    // Blanks the rectangle's cells that lie on the screen.
    void Blank(const Rect& r, uint8_t colour) {
        for (int row = r.top; row <= r.bottom && row <= kScreenRows; ++row)
            for (int column = r.left; column <= r.right && column <= kScreenColumns; ++column) {
                text[row - 1][column - 1] = ' ';
                attr[row - 1][column - 1] = colour;
            }
    }
    std::string Attrs(int row) const {
        std::string runs;
        int column = 0;
        while (column < kScreenColumns) {
            const uint8_t a = attr[row - 1][column];
            int count = 0;
            while (column < kScreenColumns && attr[row - 1][column] == a) ++column, ++count;
            runs += (runs.empty() ? "" : " ") + Runs({{a, count}});
        }
        return runs;
    }
};

// The screen as a picture expects it, to compare with the one the console holds.
ScreenShot Shot(const Picture& picture) {
    ScreenShot shot;
    for (int row = 1; row <= kScreenRows; ++row) {
        shot.text.push_back(picture.text[row - 1]);
        shot.attrs.push_back(picture.Attrs(row));
    }
    return shot;
}

}  // namespace

TEST(ImplodeWindow, ClosingScreenCollapseDrawsTwentyOneFrames) {
    HeadlessConsole con;
    FillScreen('#', kScribble);
    std::vector<ScreenShot> frames;
    std::vector<uint64_t> pauseEnds;
    con.backend.onPause = [&](uint16_t ms) {
        EXPECT_EQ(ms, 30);
        frames.push_back(TakeScreenShot());
        pauseEnds.push_back(con.backend.nowMs);
    };
    ImplodeWindow(4, 0, 15, 0, 1, 1, 80, 25, true, true, 30);

    ASSERT_EQ(frames.size(), 21u);
    for (size_t i = 0; i < pauseEnds.size(); ++i) EXPECT_EQ(pauseEnds[i], 30 * (i + 1));

    // Each frame on a black screen: red with white text, its shadow (white on black)
    // one row down and two columns right, wherever it stays on the screen.
    auto frame = [](const Rect& r) {
        Picture p(' ', 0x00);
        if (r.right + 2 <= kScreenColumns && r.bottom + 1 <= kScreenRows)
            p.Blank({r.left + 2, r.top + 1, r.right + 2, r.bottom + 1}, 0x0F);
        p.Blank(r, 0x4F);
        return p;
    };
    // The rows close on row 13 at frame 13, the columns step on to 39-42 at frame 20.
    std::vector<Rect> rects;
    for (int k = 1; k <= 20; ++k) {
        const int rows = k < 13 ? k - 1 : 12;
        rects.push_back({1 + 2 * (k - 1), 1 + rows, 80 - 2 * (k - 1), 25 - rows});
    }
    const struct {
        int frame;
        Rect rect;
    } worked[] = {{1, {1, 1, 80, 25}},
                  {2, {3, 2, 78, 24}},
                  {13, {25, 13, 56, 13}},
                  {14, {27, 13, 54, 13}},
                  {20, {39, 13, 42, 13}}};
    for (const auto& w : worked) EXPECT_EQ(Shot(frame(w.rect)), frames[w.frame - 1]) << w.frame;
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(Shot(frame(rects[k - 1])), frames[k - 1]) << k;
    // Frame 1 covers everything: nothing of the old screen is left.
    EXPECT_EQ(frames[0].text[0], Padded(""));
    EXPECT_EQ(frames[0].attrs[0], Runs({{0x4F, 80}}));

    // The last frame, (41,13)-(40,13), is inverted: its clears erase frame 20's bar in
    // black, and only that bar's shadow remains until the screen is cleared.
    Picture last(' ', 0x00);
    last.Blank({41, 14, 44, 14}, 0x0F);
    EXPECT_EQ(Shot(last), frames[20]);

    EXPECT_EQ(TakeScreenShot(), Shot(Picture(' ', 0x00)));
    EXPECT_EQ(WindowStateNow(), (WindowState{1, 1, 80, 25, 0x00, 1, 1}));
}

TEST(ImplodeWindow, OneCellDrawsOnlyTheFinalFrameInTheGroundColour) {
    for (const bool shadow : {true, false}) {
        HeadlessConsole con;
        FillScreen('#', kScribble);
        std::vector<ScreenShot> frames;
        con.backend.onPause = [&](uint16_t) { frames.push_back(TakeScreenShot()); };
        ImplodeWindow(4, 0, 15, 1, 10, 5, 10, 5, shadow, true, 7);

        ASSERT_EQ(frames.size(), 1u) << shadow;
        EXPECT_EQ(con.backend.nowMs, 7u);
        Picture expected('#', kScribble);
        expected.Blank({10, 5, 10, 5}, 0x11);
        if (shadow) expected.Blank({12, 6, 12, 6}, 0x11);
        EXPECT_EQ(Shot(expected), frames[0]) << shadow;
        EXPECT_EQ(TakeScreenShot(), Shot(Picture(' ', 0x11))) << shadow;
    }
}

TEST(ShadowWindow, ShadowOnTheRightOfTheClosingBox) {
    HeadlessConsole con;
    FillScreen('#', kScribble);
    ShadowWindow(4, 0, 15, 3, 2, 76, 22, true, true);

    Picture expected('#', kScribble);
    expected.Blank({5, 3, 78, 23}, 0x0F);
    expected.Blank({3, 2, 76, 22}, 0x4F);
    EXPECT_EQ(Shot(expected), TakeScreenShot());
    // Spelled out: black columns 77 and 78 beside the box, black row 23 under it.
    EXPECT_EQ(RowAttrs(3), Runs({{kScribble, 2}, {0x4F, 74}, {0x0F, 2}, {kScribble, 2}}));
    EXPECT_EQ(RowAttrs(23), Runs({{kScribble, 4}, {0x0F, 74}, {kScribble, 2}}));

    EXPECT_EQ(WindowStateNow(), (WindowState{3, 2, 76, 22, 0x4F, 3, 2}));
}

TEST(ShadowWindow, ShadowOffTheScreenClearsTheWindowInForceBefore) {
    const struct {
        Rect window;
        bool shadowRight;
    } cases[] = {
        {{2, 5, 20, 8}, false},    // shadow would start at column 0
        {{1, 5, 20, 8}, false},    // column -1
        {{60, 3, 79, 6}, true},    // shadow would end at column 81
        {{10, 20, 30, 25}, true},  // row 26
    };
    for (const auto& c : cases) {
        HeadlessConsole con;
        FillScreen('#', kScribble);
        SetWindow(50, 10, 60, 12);
        const Rect& w = c.window;
        ShadowWindow(4, 2, 15, w.left, w.top, w.right, w.bottom, true, c.shadowRight);

        Picture expected('#', kScribble);
        expected.Blank({50, 10, 60, 12}, 0x2F);  // the shadow's clear, in its colour
        expected.Blank(w, 0x4F);
        EXPECT_EQ(Shot(expected), TakeScreenShot()) << w.left << "," << w.top;
    }
}

TEST(ShadowWindow, WithoutShadowOnlyTheWindow) {
    HeadlessConsole con;
    FillScreen('#', kScribble);
    SetWindow(50, 10, 60, 12);
    ShadowWindow(1, 0, 14, 5, 5, 9, 6, false, true);
    Picture expected('#', kScribble);
    expected.Blank({5, 5, 9, 6}, 0x1E);
    EXPECT_EQ(Shot(expected), TakeScreenShot());
}

TEST(PlainWindow, ClearsTheRectangleAndKeepsIt) {
    HeadlessConsole con;
    FillScreen('#', kScribble);
    PlainWindow(3, 12, 20, 4, 30, 6);
    Picture expected('#', kScribble);
    expected.Blank({20, 4, 30, 6}, 0x3C);
    EXPECT_EQ(Shot(expected), TakeScreenShot());
    EXPECT_EQ(WindowStateNow(), (WindowState{20, 4, 30, 6, 0x3C, 20, 4}));
}

TEST(ShadeScreen, TwentyFourRowsOfShadeAndABlankBlackRow25) {
    HeadlessConsole con;
    FillScreen('#', kScribble);
    ShadeScreen(8, 2);
    Picture expected('\xB2', 0x28);
    expected.Blank({1, 25, 80, 25}, 0x00);
    EXPECT_EQ(Shot(expected), TakeScreenShot());
    EXPECT_EQ(WindowStateNow(), (WindowState{1, 25, 80, 25, 0x00, 1, 25}));
}
