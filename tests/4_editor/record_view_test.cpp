/*
 * Checks what ShowUserRecord leaves on a screen that was full of other text. Each case in a table
 * gives a record with the rows and colours expected from screen row 8 down. The test fills a
 * headless console with scribble, draws the record, then compares text, attributes, window and
 * cursor. It ends by drawing the same record again, which must change nothing.
 */
#include "4_editor/record_view.h"

#include <gtest/gtest.h>

#include <string>

#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/screen.h"

namespace {

// 54 columns wide with its closing blank, which is why the cases expect a 54-column prompt run and
// the cursor in column 55.
const std::string kPrompt = "Enter Option: (J:ump,M:odify,Q:uit,[:Back,]:Forward): ";

// Leaves something on every row of the screen, so the test sees what the view clears.
void Scribble() {
    // With the window covering the full screen, window rows equal screen rows, so the loop below
    // reaches rows 1 to 25.
    SetWindow(1, 1, 80, 25);
    SetTextColour(14);
    SetBackColour(4);
    for (int row = 1; row <= 25; ++row) {
        MoveCursor(1, row);
        WriteText("scribble");
    }
    MoveCursor(1, 1);
}

struct ViewCase {
    const char* what;
    std::string name;
    int16_t userNumber;
    RecordNumber recordNumber;
    CallSpread spread;
    // Expected screen rows from row 8 on: text and attribute runs.
    std::vector<std::string> rows;
    // Needs one entry for each entry of rows, since both are read with the same index. The widths
    // in a row add up to 80, and a value's run includes the two blanks after it: SAMPLE USER is 11
    // columns, its run 13.
    std::vector<std::string> attrs;
};

}  // namespace

TEST(RecordView, DrawsTheRecordAndLeavesThePromptReady) {
    // Sixty letters make the first row break exactly between fields: 10 for the label, 62 for the
    // name and its blanks, 5 for User# and 3 for the number and its blanks fill 80 columns, so
    // Rec# starts the next row.
    const std::string longName(60, 'N');
    const ViewCase cases[] = {
        {"example record",
         "SAMPLE USER",
         12,
         12,
         {0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {"User Name:SAMPLE USER  User#12  Rec#12  Status:Normal", "",
          "Call Spread:0,0,255,0,0,0,0,0,0,0,0,0,0,0,1", "", kPrompt},
         {Runs({{0x07, 10},
                {0x0A, 13},
                {0x07, 5},
                {0x0A, 4},
                {0x07, 4},
                {0x0A, 4},
                {0x07, 7},
                {0x0A, 6},
                {0x07, 27}}),
          Runs({{0x07, 80}}), Runs({{0x07, 12}, {0x0A, 31}, {0x07, 37}}), Runs({{0x07, 80}}),
          Runs({{0x02, 54}, {0x07, 26}})}},
        {"empty name, deleted",
         "",
         0,
         3,
         {},
         {"User Name:  User#0  Rec#3  Status:Deleted", "",
          "Call Spread:0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "", kPrompt},
         {Runs({{0x07, 10},
                {0x0A, 2},
                {0x07, 5},
                {0x0A, 3},
                {0x07, 4},
                {0x0A, 3},
                {0x07, 7},
                {0x0A, 7},
                {0x07, 39}}),
          Runs({{0x07, 80}}), Runs({{0x07, 12}, {0x0A, 29}, {0x07, 39}}), Runs({{0x07, 80}}),
          Runs({{0x02, 54}, {0x07, 26}})}},
        {"negative user number, three-digit slots",
         "Al",
         -5,
         65535,
         {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114},
         {"User Name:Al  User#-5  Rec#65535  Status:Locked Out", "",
          "Call Spread:100,101,102,103,104,105,106,107,108,109,110,111,112,113,114", "", kPrompt},
         {Runs({{0x07, 10},
                {0x0A, 4},
                {0x07, 5},
                {0x0A, 4},
                {0x07, 4},
                {0x0A, 7},
                {0x07, 7},
                {0x0A, 10},
                {0x07, 29}}),
          Runs({{0x07, 80}}), Runs({{0x07, 12}, {0x0A, 59}, {0x07, 9}}), Runs({{0x07, 80}}),
          Runs({{0x02, 54}, {0x07, 26}})}},
        {"first row wraps past column 80",
         longName,
         8,
         8,
         {8},
         {"User Name:" + longName + "  User#8  ", "Rec#8  Status:Normal", "",
          "Call Spread:8,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "", kPrompt},
         {Runs({{0x07, 10}, {0x0A, 62}, {0x07, 5}, {0x0A, 3}}),
          Runs({{0x07, 4}, {0x0A, 3}, {0x07, 7}, {0x0A, 6}, {0x07, 60}}), Runs({{0x07, 80}}),
          Runs({{0x07, 12}, {0x0A, 29}, {0x07, 39}}), Runs({{0x07, 80}}),
          Runs({{0x02, 54}, {0x07, 26}})}},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessConsole con;
        Scribble();
        const UserRecord record = MakeUserRecord(c.name, c.userNumber, c.spread, 5);
        ShowUserRecord(record, c.recordNumber);

        // The window is rows 8 to 24; rows 1 to 7 and 25 are not touched.
        for (int row : {1, 7, 25}) EXPECT_EQ(RowText(row), Padded("scribble")) << row;
        const int rowCount = static_cast<int>(c.rows.size());
        for (int i = 0; i < rowCount; ++i) {
            EXPECT_EQ(RowText(8 + i), Padded(c.rows[i])) << "row " << 8 + i << "\n" << ScreenDump();
            EXPECT_EQ(RowAttrs(8 + i), c.attrs[i]) << "row " << 8 + i;
        }
        // Five expected rows leave 13 to 24 to check here, the wrapped case 14 to 24. Leftover
        // scribble or its colours would show up in them.
        for (int row = 8 + rowCount; row <= 24; ++row) {
            EXPECT_EQ(RowText(row), Padded("")) << row;
            EXPECT_EQ(RowAttrs(row), Runs({{0x07, 80}})) << row;
        }
        EXPECT_EQ(Console().left, 1);
        EXPECT_EQ(Console().top, 8);
        EXPECT_EQ(Console().right, 80);
        EXPECT_EQ(Console().bottom, 24);
        // The row counts from the window's top: with five rows the cursor is in window row 5,
        // screen row 12.
        EXPECT_EQ(CursorStateNow(), (CursorState{55, rowCount, 0x07, false}));

        // Drawing again over the finished view gives the same screen.
        const std::string first = ScreenDump();
        // This call starts from the small window and the cursor after the prompt, not from the
        // full-screen window that Scribble leaves, so the result must not depend on either.
        ShowUserRecord(record, c.recordNumber);
        EXPECT_EQ(ScreenDump(), first);
    }
}
