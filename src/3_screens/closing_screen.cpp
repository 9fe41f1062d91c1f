#include "3_screens/closing_screen.h"

#include "1_base/text.h"
#include "2_console/console.h"
#include "3_screens/window_effects.h"

namespace {

constexpr uint8_t kEsc = 27;

// The box: columns 3 to 76, rows 2 to 22; every row is written exactly 74 wide, so the
// wrap after its last column moves to the next.
constexpr uint8_t kBoxLeft = 3, kBoxTop = 2, kBoxRight = 76, kBoxBottom = 22;
constexpr int kInside = 72;

// Where the operator finds help, one row of at most 72 columns each.
const char* const kContactRows[12] = {
    "  The README that comes with the program:",
    "      setting it up, the board under an emulator, running beside it.",
    "",
    "  The manual page nurvak(1), shown by: man nurvak",
    "      the keys, the environment, the exit status and the files.",
    "",
    "  Faults and questions: the README's section \"Reporting a fault\"",
    "      says what to include: the versions shown above, the command",
    "      and what the screen showed.",
    "",
    "  Keep a copy of USER.LST before changing the users of a board.",
    "",
};

ShortString EmptyRow() {
    return FramedRow(RepeatChar(' ', kInside));
}

void DrawBox(const ShortString& programName, const ShortString& releaseDate,
             const ShortString& programVersion, const ShortString& hostVersion) {
    // Fields are padded, never cut: a longer text wraps into the next box row.
    const ShortString name = PadText(programName + ".EXE(c)", 15, /*padLeft=*/false);
    const ShortString version = PadText(programVersion, 4, /*padLeft=*/false);
    const ShortString host = PadText(MakeText("For Qrb v") + hostVersion, 18, /*padLeft=*/true);
    const ShortString date = CentreText(releaseDate, 18, /*leftFirst=*/true);

    WriteText(EdgeRow(kDoubleTopLeft, kDoubleLine, kInside, kDoubleTopRight));
    WriteText(
        FramedRow(MakeText(" ") + name + "Version " + version + RepeatChar(' ', 25) + host + " "));
    WriteText(
        FramedRow(MakeText(" Edits call spreads in USER.LST") + date + "See README, nurvak(1) "));
    WriteText(EmptyRow());
    WriteText(FramedRow(PadText(MakeText(" Please address Correspondence to one of the following:"),
                                kInside, /*padLeft=*/false)));
    WriteText(EmptyRow());
    for (const char* contact : kContactRows)
        WriteText(FramedRow(PadText(MakeText(contact), kInside, /*padLeft=*/false)));
    WriteText(EmptyRow());
    WriteText(EdgeRow(kDoubleBottomLeft, kDoubleLine, kInside, kDoubleBottomRight));
}

// One second of waiting with the cursor hidden.
void Tick() {
    CursorOff();
    Pause(1000);
}

}  // namespace

void ShowClosingScreen(const ShortString& programName, const ShortString& releaseDate,
                       const ShortString& programVersion, const ShortString& hostVersion,
                       uint8_t timeoutSeconds) {
    ShadeScreen(kDarkGrey, kGreen);
    ShadowWindow(kRed, kBlack, kWhite, kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, /*shadow=*/true,
                 /*shadowRight=*/true);
    DrawBox(programName, releaseDate, programVersion, hostVersion);
    // The cursor now stands at the start of the box's last row.
    SetTextColour(kLightGreen);
    WriteText(CentreText(MakeText("Any key = exit, <ESC> = pause, or wait for timeout...."),
                         kInside, /*leftFirst=*/true));

    // A key is looked at only at the end of a tick. On the tick that reaches the timeout the
    // screen closes whatever is waiting, and that key stays in the keyboard buffer.
    uint8_t ticks = 0;
    bool timedOut = false;
    do {
        Tick();
        ++ticks;
        if (ticks >= timeoutSeconds) timedOut = true;
    } while (!(KeyWaiting() || timedOut));

    if (!timedOut && WaitKey() == kEsc) {
        // Held: no timeout any more; the key that ends the hold is left unread.
        SetWindow(kBoxLeft, kBoxBottom, kBoxRight, kBoxBottom);
        SetTextColour(kLightGreen);
        WriteText(CentreText(MakeText("Any key = exit"), kInside, /*leftFirst=*/true));
        do {
            Tick();
        } while (!KeyWaiting());
    }

    ImplodeWindow(kRed, kBlack, kWhite, kBlack, 1, 1, 80, 25, /*shadow=*/true,
                  /*shadowRight=*/true, 30);
    CursorOn();
    PlainWindow(kBlack, kWhite, 1, 1, 80, 25);
}
