#include "3_screens/banner.h"

#include "1_base/text.h"
#include "2_console/console.h"

namespace {

// Code page 437 characters of the banner's divider row.
constexpr uint8_t kDividerLeft = 199, kDividerRight = 182, kSingle = 196;

// The box is as wide as the screen.
constexpr int kInside = 78;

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
    ColourWindow(kBlack, kWhite, 1, 1, 80, 25, /*clear=*/true);
    ColourWindow(kBlue, kWhite, 1, 1, 80, 7, /*clear=*/true);

    // Each row is exactly as wide as the window, so the wrap after its last column takes
    // the cursor to the next row and the sixth leaves it on row 7 without scrolling.
    // Fields are padded, never cut: a longer text pushes the rest of the box down.
    const ShortString name = PadText(UpperText(programName) + ".EXE(c)", 15, /*padLeft=*/true);
    const ShortString version = PadText(programVersion, 28, /*padLeft=*/false);
    const ShortString titleText =
        CentreText(title + " for Q.R.B. v" + hostVersion, 77, /*leftFirst=*/true);
    const ShortString notice =
        CentreText(MakeText("Call-spread editor, ") + PadText(releaseDate, 9, /*padLeft=*/false) +
                       " - help: README, nurvak(1)",
                   77, /*leftFirst=*/true);

    WriteText(EdgeRow(kDoubleTopLeft, kDoubleLine, kInside, kDoubleTopRight));
    WriteText(FramedRow(RepeatChar(' ', 6) + name + " Version " + version + RepeatChar(' ', 20)));
    WriteText(EdgeRow(kDividerLeft, kSingle, kInside, kDividerRight));
    WriteText(FramedRow(titleText));
    WriteText(FramedRow(notice));
    WriteText(EdgeRow(kDoubleBottomLeft, kDoubleLine, kInside, kDoubleBottomRight));

    // A black line between the box and whatever is drawn below it.
    SetWindow(1, 7, 80, 7);
    SetBackColour(kBlack);
    ClearWindow();

    SetWindow(1, 25, 80, 25);
    SetTextColour(kWhite);
    ClearWindow();
    Pause(1000);
}
