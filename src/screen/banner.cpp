#include "screen/banner.h"

#include "screen/console.h"
#include "screen/text.h"

namespace {

// Code page 437 box characters.
constexpr uint8_t kTopLeft = 201, kTopRight = 187, kBottomLeft = 200, kBottomRight = 188;
constexpr uint8_t kDouble = 205, kBar = 186, kDividerLeft = 199, kDividerRight = 182;
constexpr uint8_t kSingle = 196;

constexpr uint8_t kBlack = 0, kBlue = 1, kWhite = 15;

ShortString Repeated(uint8_t ch, int count) {
    ShortString text;
    for (int i = 0; i < count; ++i) AppendChar(text, ch);
    return text;
}

ShortString Edge(uint8_t first, uint8_t fill, uint8_t last) {
    ShortString row = Repeated(first, 1);
    AppendText(row, Repeated(fill, 78));
    AppendChar(row, last);
    return row;
}

ShortString Framed(const ShortString& inside) {
    ShortString row = Repeated(kBar, 1);
    AppendText(row, inside);
    AppendChar(row, kBar);
    return row;
}

}  // namespace

void ColourWindow(uint8_t back, uint8_t fore, uint8_t left, uint8_t top, uint8_t right,
                  uint8_t bottom, bool clear) {
    SetTextColour(fore);
    SetBackColour(back);
    SetWindow(left, top, right, bottom);
    if (clear) ClearWindow();
}

void ShowTitleBanner(const ShortString& title, const ShortString& programName,
                     const ShortString& hostVersion, const ShortString& releaseDate,
                     const ShortString& programVersion) {
    ColourWindow(kBlack, kWhite, 1, 1, 80, 25, true);
    ColourWindow(kBlue, kWhite, 1, 1, 80, 7, true);

    // Each row is exactly as wide as the window, so the wrap after its last column takes
    // the cursor to the next row and the sixth leaves it on row 7 without scrolling.
    // Fields are padded, never cut: a longer text pushes the rest of the box down.
    const ShortString name = PadText(UpperText(programName) + ".EXE(c)", 15, true);
    const ShortString version = PadText(programVersion, 28, false);
    const ShortString titleText = CentreText(title + " for Q.R.B. v" + hostVersion, 77, true);
    const ShortString notice =
        CentreText(MakeText("Call-spread editor, ") + PadText(releaseDate, 9, false) +
                       " - help: README, nurvak(1), issue tracker",
                   77, true);

    WriteText(Edge(kTopLeft, kDouble, kTopRight));
    WriteText(Framed(Repeated(' ', 6) + name + " Version " + version + Repeated(' ', 20)));
    WriteText(Edge(kDividerLeft, kSingle, kDividerRight));
    WriteText(Framed(titleText));
    WriteText(Framed(notice));
    WriteText(Edge(kBottomLeft, kDouble, kBottomRight));

    // A black line between the box and whatever is drawn below it.
    SetWindow(1, 7, 80, 7);
    SetBackColour(kBlack);
    ClearWindow();

    SetWindow(1, 25, 80, 25);
    SetTextColour(kWhite);
    ClearWindow();
    Pause(1000);
}
