/*
 * Redraws the whole record on each call: it clears the window, writes labels and values from the
 * top and ends on the option prompt with the cursor hidden. The text after that goes out in
 * sequence with no positioning, so the order of the writes is the layout.
 */
#include "4_editor/record_view.h"

#include "1_base/text.h"
#include "2_console/console.h"
#include "4_editor/colours.h"

namespace {

void WriteLabel(const char* label) {
    SetTextColour(kLabelColour);
    WriteText(label);
}

void WriteValue(const ShortString& value) {
    SetTextColour(kValueColour);
    WriteText(value);
}

}  // namespace

void ShowUserRecord(const UserRecord& record, RecordNumber recordNumber) {
    SetWindow(1, 8, 80, 24);
    SetTextColour(kLabelColour);
    SetBackColour(kBackColour);
    ClearWindow();

    // Nothing is cut to fit: a long name carries the rest of the row onto the next one.
    WriteLabel("User Name:");
    WriteValue(UserName(record) + "  ");
    WriteLabel("User#");
    WriteValue(LongToText(UserNumber(record)) + "  ");
    WriteLabel("Rec#");
    WriteValue(LongToText(recordNumber) + "  ");
    WriteLabel("Status:");
    WriteValue(RecordStatus(record, recordNumber));
    WriteLine("");
    WriteLine("");

    WriteLabel("Call Spread:");
    ShortString spread;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
        AppendText(spread, LongToText(CallSpreadSlot(record, slot)));
        // Commas stand between slots only: fifteen values take fourteen.
        if (slot < kCallSpreadSlots) AppendChar(spread, ',');
    }
    WriteValue(spread);
    WriteLine("");
    WriteLine("");

    SetTextColour(kPromptColour);
    WriteText("Enter Option: (J:ump,M:odify,Q:uit,[:Back,]:Forward): ");
    // GetChoice sets no colour of its own, so the key it echoes after this prompt appears in the
    // label colour.
    SetTextColour(kLabelColour);
    CursorOff();
}
