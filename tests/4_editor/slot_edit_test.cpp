#include "4_editor/slot_edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "3_terminal/headless_backend.h"
#include "4_editor/notices.h"
#include "fixture/board_fixture.h"
#include "support/screen.h"

namespace {

const std::string kPrompt = "Enter Option: (J:ump,M:odify,Q:uit,[:Back,]:Forward): ";
const std::string kSlotPrompt = "Modify Which Slot (Range 1-15)? ";
const CallSpread kSpread = {0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Built by the fixture from the record layout, not through the slot accessors under test.
UserRecord SampleRecord(const CallSpread& spread = kSpread) {
    return MakeUserRecord("SAMPLE USER", 12, spread, 3);
}

// One visit of the command prompt to the sample record as record 12.
struct Edit {
    UserRecord record = SampleRecord();
    uint8_t command = 0;
    bool modified = false;
};

Edit EditSample() {
    Edit edit;
    EditUserRecord(edit.record, edit.command, edit.modified, 12);
    return edit;
}

bool SameBytes(const UserRecord& a, const UserRecord& b) {
    return std::memcmp(a.bytes, b.bytes, kUserRecordSize) == 0;
}

// Screen rows 12 to 18 (window rows 5 to 11), where the command and the modify dialog go.
ScreenShot DialogRows() {
    return TakeScreenShot(12, 18);
}

const std::string kBlankAttrs = Runs({{0x07, 80}});

}  // namespace

TEST(SlotEdit, DialogRowsForABadSlotABadValueAndAFieldBeingTyped) {
    const std::string commandRow = Padded(kPrompt + "M");
    const std::string commandAttrs = Runs({{0x02, 54}, {0x07, 26}});
    const std::string notice = Padded(">>Illegal Value<<");
    const std::string noticeAttrs = Runs({{0x8C, 17}, {0x07, 63}});
    const struct {
        const char* keys;
        std::vector<std::string> text, attrs;
    } cases[] = {
        {"M16\r",
         {commandRow, Padded(""), Padded(kSlotPrompt + "16"), Padded(""), notice, Padded(""),
          Padded("")},
         {commandAttrs, kBlankAttrs, Runs({{0x02, 32}, {0x30, 2}, {0x07, 46}}), kBlankAttrs,
          noticeAttrs, kBlankAttrs, kBlankAttrs}},
        {"M3\r999\r",
         {commandRow, Padded(""), Padded(kSlotPrompt + "3"), Padded(""),
          Padded("Editing Slot 3 (Range 0-255): 999"), Padded(""), notice},
         {commandAttrs, kBlankAttrs, Runs({{0x02, 32}, {0x30, 2}, {0x07, 46}}), kBlankAttrs,
          Runs({{0x02, 30}, {0x30, 3}, {0x07, 47}}), kBlankAttrs, noticeAttrs}},
        {"M15\r\r",  // the prompt is one column longer for two-digit slots
         {commandRow, Padded(""), Padded(kSlotPrompt + "15"), Padded(""),
          Padded("Editing Slot 15 (Range 0-255):"), Padded(""), notice},
         {commandAttrs, kBlankAttrs, Runs({{0x02, 32}, {0x30, 2}, {0x07, 46}}), kBlankAttrs,
          Runs({{0x02, 31}, {0x30, 3}, {0x07, 46}}), kBlankAttrs, noticeAttrs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        HeadlessConsole con;
        std::vector<ScreenShot> atPause;
        con.backend.onPause = [&](uint16_t ms) {
            EXPECT_EQ(ms, 2000);
            atPause.push_back(DialogRows());
        };
        con.backend.Type(c.keys);
        con.backend.Type("Q");
        const Edit edit = EditSample();
        ASSERT_EQ(atPause.size(), 1u);
        EXPECT_EQ(atPause[0].text, c.text) << ScreenDump();
        EXPECT_EQ(atPause[0].attrs, c.attrs);
        EXPECT_EQ(edit.command, 'Q');
        EXPECT_FALSE(edit.modified);
        EXPECT_TRUE(SameBytes(edit.record, SampleRecord()));
    }

    // A legal slot: the value field waits, empty, under the slot prompt, while row 10 still
    // shows the slot's current value.
    HeadlessConsole con;
    con.backend.Type("M3\r7");
    EXPECT_THROW(EditSample(), OutOfKeys);
    EXPECT_EQ(RowText(10), Padded("Call Spread:0,0,255,0,0,0,0,0,0,0,0,0,0,0,1"));
    const ScreenShot screen = DialogRows();
    EXPECT_EQ(screen.text, (std::vector<std::string>{
                               commandRow, Padded(""), Padded(kSlotPrompt + "3"), Padded(""),
                               Padded("Editing Slot 3 (Range 0-255): 7"), Padded(""), Padded("")}));
    EXPECT_EQ(screen.attrs[4], Runs({{0x02, 30}, {0x30, 3}, {0x07, 47}}));
    EXPECT_EQ(CursorColumn(), 32);
    EXPECT_EQ(CursorRow(), 9);
    EXPECT_TRUE(Console().cursorVisible);
}

TEST(SlotEdit, StoresLegalValuesAndRejectsTheRest) {
    const struct {
        const char* keys;  // after M, before the closing ]
        int slot;          // 0: nothing may change
        int value;
        bool valuePrompt;  // whether the slot number was accepted
    } cases[] = {
        {"05\r200\r", 5, 200, true}, {"1\r000\r", 1, 0, true}, {"15\r007\r", 15, 7, true},
        {"3\r255\r", 3, 255, true},   // the value the slot holds already
        {"2\r2559\r", 2, 255, true},  // a full field drops the fourth digit
        {"0\r", 0, 0, false},        {"00\r", 0, 0, false},    {"\r", 0, 0, false},
        {"16\r", 0, 0, false},       {"99\r", 0, 0, false},    {"3\r\r", 0, 0, true},
        {"3\r256\r", 0, 0, true},    {"3\r999\r", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        HeadlessConsole con;
        bool sawValuePrompt = false;
        con.backend.onPause = [&](uint16_t) {
            sawValuePrompt = RowText(16).rfind("Editing Slot ", 0) == 0;
        };
        con.backend.Type("M");
        con.backend.Type(c.keys);
        con.backend.Type("]");
        const Edit edit = EditSample();
        EXPECT_EQ(edit.command, ']');
        EXPECT_EQ(con.backend.KeysLeft(), 0);
        CallSpread spread = kSpread;
        if (c.slot != 0) {
            spread[c.slot - 1] = static_cast<uint8_t>(c.value);
            EXPECT_EQ(con.backend.pauses, 0);
            EXPECT_TRUE(edit.modified);
            // Stored without a message: the record is drawn again at once with the value.
            std::string row = "Call Spread:";
            for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
                row += std::to_string(spread[slot - 1]) + (slot < 15 ? "," : "");
            EXPECT_EQ(RowText(10), Padded(row));
        } else {
            EXPECT_EQ(con.backend.pauses, 1);
            EXPECT_EQ(sawValuePrompt, c.valuePrompt);
            EXPECT_FALSE(edit.modified);
        }
        EXPECT_TRUE(SameBytes(edit.record, SampleRecord(spread)));
    }
}

TEST(SlotEdit, SeveralValuesInOneVisitAndTheFlagIsNeverCleared) {
    HeadlessConsole con;
    con.backend.Type("M1\r11\rM2\r22\rM16\rM3\r\rM1\r111\rQ");
    Edit edit = EditSample();
    EXPECT_EQ(edit.command, 'Q');
    EXPECT_TRUE(edit.modified);
    EXPECT_TRUE(
        SameBytes(edit.record, SampleRecord({111, 22, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})));
    EXPECT_EQ(RowText(10), Padded("Call Spread:111,22,255,0,0,0,0,0,0,0,0,0,0,0,1"));

    // A flag the caller set already stays set through an illegal entry.
    HeadlessConsole again;
    again.backend.Type("M0\r]");
    edit.modified = true;
    EditUserRecord(edit.record, edit.command, edit.modified, 12);
    EXPECT_TRUE(edit.modified);
}

TEST(SlotEdit, NavigationAndQuitKeysEndTheDialogAtOnce) {
    const struct {
        const char* key;
        uint8_t command;
    } cases[] = {{"J", 'J'}, {"j", 'J'}, {"Q", 'Q'}, {"q", 'Q'}, {"[", '['}, {"]", ']'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        HeadlessConsole con;
        con.backend.Type("x\x1b");  // ignored by the command prompt
        con.backend.Type(c.key);
        con.backend.Type("M");  // must be left for the caller
        const Edit edit = EditSample();
        EXPECT_EQ(edit.command, c.command);
        EXPECT_EQ(con.backend.KeysLeft(), 1);
        EXPECT_FALSE(edit.modified);
        EXPECT_TRUE(SameBytes(edit.record, SampleRecord()));
        // The key is echoed after the prompt; colours 7 on 0, cursor hidden at the start of
        // window row 6.
        EXPECT_EQ(RowText(12), Padded(kPrompt + static_cast<char>(c.command)));
        EXPECT_EQ(RowAttrs(12), Runs({{0x02, 54}, {0x07, 26}}));
        EXPECT_EQ(CursorStateNow(), (CursorState{1, 6, 0x07, false}));
    }
}

TEST(SlotEdit, KeysTypedDuringTheNoticeWaitForTheNextPrompt) {
    HeadlessConsole con;
    std::vector<uint64_t> pauseEnds;
    con.backend.onPause = [&](uint16_t) { pauseEnds.push_back(con.backend.nowMs); };
    con.backend.Type("M0\r", 0);
    // Typed half-way through the pause: a command, a slot and a value.
    con.backend.Type("M4\r9\r", 700);
    con.backend.Type("]", 1999);
    const Edit edit = EditSample();
    // The full two seconds passed; the keys did not cut the pause short, nor were lost.
    EXPECT_EQ(pauseEnds, (std::vector<uint64_t>{2000}));
    EXPECT_EQ(con.backend.nowMs, 2000u);
    EXPECT_EQ(edit.command, ']');
    EXPECT_TRUE(edit.modified);
    EXPECT_TRUE(
        SameBytes(edit.record, SampleRecord({0, 0, 255, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})));
}

TEST(SlotEdit, NoticeEndsTheLineBlinksAndPauses) {
    HeadlessConsole con;
    SetWindow(1, 8, 80, 24);
    WriteText("abc");
    ShowNotice(MakeText(">>Illegal Value<<"));
    EXPECT_EQ(RowText(8), Padded("abc"));
    EXPECT_EQ(RowText(9), Padded(">>Illegal Value<<"));
    EXPECT_EQ(RowAttrs(9), Runs({{0x8C, 17}, {0x07, 63}}));
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(Console().attr, 0x8C);  // left for the next drawing to set
    EXPECT_EQ(con.backend.pauses, 1);
    EXPECT_EQ(con.backend.nowMs, 2000u);
}
