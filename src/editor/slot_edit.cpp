/*
 * Runs the dialog on one record: a loop draws it and takes a command, and M asks for a slot and a
 * value, each range-checked before the record changes. Changes stay in memory; the caller learns
 * from modified and the slot mask what to save.
 */
#include "editor/slot_edit.h"

#include "editor/keyboard.h"
#include "editor/record_view.h"
#include "screen/console.h"
#include "screen/text.h"

namespace {

constexpr uint8_t kPromptColour = 2;
constexpr uint8_t kNoticeColour = 140;
constexpr uint8_t kFieldForeground = 0;
constexpr uint8_t kFieldBackground = 3;

// A digits-only field after a prompt on the current row, read as a number (-1 when empty).
int16_t ReadNumber(const ShortString& prompt, int16_t maximum) {
    return TextToInt(ReadDigits(prompt, maximum));
}

}  // namespace

ShortString ReadDigits(const ShortString& prompt, int16_t maximum) {
    SetTextColour(kPromptColour);
    WriteText(prompt);
    ShortString text;
    ReadField(text, DigitSet(), maximum, kFieldForeground, kFieldBackground, false, false, true);
    return text;
}

void ShowNotice(const ShortString& text) {
    WriteLine("");
    SetTextColour(kNoticeColour);
    WriteText(text);
    WriteLine("");
    Pause(2000);
}

void EditUserRecord(UserRecord& record, uint8_t& command, bool& modified, RecordNumber recordNumber,
                    SlotMask* storedSlots) {
    for (;;) {
        ShowUserRecord(record, recordNumber);
        GetChoice(command, MakeText("JMQ[]"));
        if (command != 'M') return;

        WriteLine("");
        const int16_t slot = ReadNumber(MakeText("Modify Which Slot (Range 1-15)? "), 2);
        // An empty field gives -1 and two digits reach 99, so both ends are tested.
        if (slot < 1 || slot > kCallSpreadSlots) {
            ShowNotice(MakeText(">>Illegal Value<<"));
            continue;
        }
        WriteLine("");
        const int16_t value =
            ReadNumber(MakeText("Editing Slot ") + LongToText(slot) + " (Range 0-255): ", 3);
        // Three digits reach 999, and the cast below would turn 256 into 0.
        if (value < 0 || value > 255) {
            ShowNotice(MakeText(">>Illegal Value<<"));
            continue;
        }
        SetCallSpreadSlot(record, slot, static_cast<uint8_t>(value));
        // Set but never cleared here, like the mask, so the caller must clear both before the
        // call.
        modified = true;
        if (storedSlots != nullptr) *storedSlots |= SlotBit(slot);
    }
}
