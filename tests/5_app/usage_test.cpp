/*
 * Runs the program headless with no argument and then with two, and checks the exit code, the time
 * spent and every row of the screen it leaves. A hook on the backend's pauses copies row 8 while
 * the run is under way, since afterwards only the final screen can be read. Each case has a
 * HeadlessConsole of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "3_terminal/headless_backend.h"
#include "5_app/run.h"
#include "support/screen.h"

namespace {

// Adds one border byte at each side, so inside must be 78 characters to fill the 80 columns: 8 +
// 25 + 45 for the title row.
std::string Framed(const std::string& inside) {
    return "\xBA" + inside + "\xBA";
}

}  // namespace

TEST(UsageScreen, WrongArgumentCountShowsTheUsageTextForTenSeconds) {
    const char* const twoWords[] = {"/tmp", "extra"};
    const struct {
        const char* what;
        int count;
        const char* const* words;
    } cases[] = {{"no argument", 0, nullptr}, {"two arguments", 2, twoWords}};
    for (const auto& c : cases) {
        HeadlessConsole con;
        std::vector<std::string> row8AtPause;
        con.backend.onPause = [&](uint16_t) { row8AtPause.push_back(RowText(8)); };

        EXPECT_EQ(RunNurvak(c.count, c.words), 2) << c.what;

        // The banner's second, then ten seconds with the text on view.
        EXPECT_EQ(con.backend.nowMs, 11000u) << c.what;
        // Ends the test on a wrong count, because the next lines index both entries.
        ASSERT_EQ(row8AtPause.size(), 2u) << c.what;
        // The banner's pause must come before the text is written, the second pause after it.
        EXPECT_EQ(row8AtPause[0], Padded("")) << c.what;
        EXPECT_EQ(row8AtPause[1], RowText(8)) << c.what;
        EXPECT_FALSE(Console().cursorVisible) << c.what;

        EXPECT_EQ(RowText(1), "\xC9" + Repeat(0xCD, 78) + "\xBB");
        EXPECT_EQ(RowText(2),
                  Framed(std::string(8, ' ') + "NURVAK.EXE(c) Version 1.0" + std::string(45, ' ')));
        EXPECT_EQ(RowText(3), "\xC7" + Repeat(0xC4, 78) + "\xB6");
        EXPECT_EQ(RowText(4),
                  Framed(std::string(18, ' ') + "Program Status for NURVAK for Q.R.B. v2.6e" +
                         std::string(18, ' ')));
        EXPECT_EQ(RowText(5), Framed(std::string(10, ' ') +
                                     "Call-spread editor, 28 August 93 - help: README, nurvak(1)" +
                                     std::string(10, ' ')));
        EXPECT_EQ(RowText(6), "\xC8" + Repeat(0xCD, 78) + "\xBC");
        for (int row = 1; row <= 6; ++row) EXPECT_EQ(RowAttrs(row), Runs({{0x1F, 80}})) << row;

        const std::string text[] = {
            "The first parameter passed to this program must be the path to the ",
            "STATUS.DAT file.", "",
            "Please read the documentation for correct usage of this program."};
        for (int row = 7; row <= 25; ++row) {
            // Row 8 takes text[0] and row 11 text[3]; row 7 and rows 12 to 25 must be blank.
            const std::string expected = row >= 8 && row <= 11 ? text[row - 8] : "";
            EXPECT_EQ(RowText(row), Padded(expected)) << c.what << " row " << row;
            EXPECT_EQ(RowAttrs(row), Runs({{0x0F, 80}})) << c.what << " row " << row;
        }
    }
}
