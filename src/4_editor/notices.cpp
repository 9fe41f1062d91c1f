/*
 * Holds the caller through the pause and leaves the notice colour set afterwards.
 */
#include "4_editor/notices.h"

#include "2_console/console.h"
#include "4_editor/colours.h"

void ShowNotice(const ShortString& text) {
    WriteLine("");
    SetTextColour(kNoticeColour);
    WriteText(text);
    WriteLine("");
    Pause(kNoticeMs);
}
