/*
 * Loops over one record: draw it, take a key and, for M, ask for a slot and then a value. Both
 * numbers are checked before the record changes, so a refused entry leaves it as it was and the
 * loop draws it again.
 */
#include "4_editor/slot_edit.h"

#include "1_base/text.h"
#include "2_console/console.h"
#include "4_editor/colours.h"
#include "4_editor/keyboard.h"
#include "4_editor/notices.h"
#include "4_editor/record_view.h"

namespace {

// A digits-only field after a prompt on the current row, read as a number (-1 when empty).
int16_t ReadNumber(const ShortString& prompt, int16_t maximum) {
    return TextToInt(ReadDigits(prompt, maximum));
}

}  // namespace

void EditUserRecord(UserRecord& record, uint8_t& command, bool& modified, RecordNumber recordNumber,
                    SlotMask* storedSlots) {
    for (;;) {
        ShowUserRecord(record, recordNumber);
        GetChoice(command, MakeText("JMQ[]"));
        if (command != 'M') return;

        WriteLine("");
        const int16_t slot = ReadNumber(MakeText("Modify Which Slot (Range 1-15)? "), 2);
        // An empty field reads as -1 and is refused here too. Two digits reach 99, so 16 needs the
        // upper test.
        if (slot < 1 || slot > kCallSpreadSlots) {
            ShowNotice(MakeText(kIllegalValueNotice));
            continue;
        }
        WriteLine("");
        const int16_t value =
            ReadNumber(MakeText("Editing Slot ") + LongToText(slot) + " (Range 0-255): ", 3);
        // Three digits reach 999; without this test the cast below would turn 256 into 0.
        if (value < 0 || value > 255) {
            ShowNotice(MakeText(kIllegalValueNotice));
            continue;
        }
        SetCallSpreadSlot(record, slot, static_cast<uint8_t>(value));
        // Neither modified nor the mask is cleared here, so marks from earlier rounds survive.
        modified = true;
        if (storedSlots != nullptr) *storedSlots |= SlotBit(slot);
    }
}
