// The bottom row's messages on the virtual clock: each stays readable for its time or until a
// key while the key wait's task (the check of held saves) and signals go on.
#include "4_editor/status_row.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_console/console.h"
#include "3_terminal/headless_backend.h"
#include "support/screen.h"

namespace {

// What the bottom row showed each time the key wait's task ran, with the virtual time.
std::vector<std::string> theRowsAtTask;
std::vector<uint64_t> theTaskTimes;
HeadlessBackend* theBackend = nullptr;

void RecordTask() {
    theRowsAtTask.push_back(RowText(kStatusRow));
    theTaskTimes.push_back(theBackend->nowMs);
}

struct StatusRowTest : ::testing::Test {
    HeadlessConsole con;
    void SetUp() override {
        theBackend = &con.backend;
        theRowsAtTask.clear();
        theTaskTimes.clear();
        ResetStatusRow();
        SetStandingLine(MakeText("standing"));
        SetKeyWaitTask(RecordTask, 250);
    }
    void TearDown() override {
        SetKeyWaitTask(nullptr, 0);
        ResetStatusRow();
    }
    // How often the task ran while the row said text.
    static int TasksDuring(const std::string& text) {
        int count = 0;
        for (const std::string& row : theRowsAtTask) count += row == Padded(text);
        return count;
    }
};

TEST_F(StatusRowTest, EachMessageIsReadWhileTheTaskRuns) {
    con.backend.Type("k", 10000);
    ShowRowMessage(MakeText("first"));
    ShowRowMessage(MakeText("second"));
    EXPECT_EQ(Padded("first"), RowText(kStatusRow));
    EXPECT_EQ('k', WaitKey());
    // Each for its 3 s, one after the other, then the standing line; the task every 250 ms all
    // along (at 3000 still under the first), up to the key.
    EXPECT_EQ(12, TasksDuring("first"));
    EXPECT_EQ(12, TasksDuring("second"));
    EXPECT_EQ(15, TasksDuring("standing"));
    EXPECT_EQ(39u, theTaskTimes.size());
    EXPECT_EQ(9750u, theTaskTimes.back());
    EXPECT_EQ(Padded("standing"), RowText(kStatusRow));
    EXPECT_EQ(0x8C, Console().cells[kStatusRow - 1][0].attr);
}

TEST_F(StatusRowTest, AKeyEndsTheMessageShownAndStaysForItsReader) {
    con.backend.Type("a", 1000);
    con.backend.Type("b", 5000);
    ShowRowMessage(MakeText("first"));
    ShowRowMessage(MakeText("second"));
    EXPECT_EQ('a', WaitKey());
    EXPECT_EQ(Padded("second"), RowText(kStatusRow));  // the next, for a time of its own
    EXPECT_EQ(3, TasksDuring("first"));
    EXPECT_EQ('b', WaitKey());
    EXPECT_EQ(12, TasksDuring("second"));  // from 1000 to 4000
    EXPECT_EQ(Padded("standing"), RowText(kStatusRow));
}

TEST_F(StatusRowTest, ASignalWhileAMessageShowsEndsTheWaitAtOnce) {
    con.backend.Type("k", 10000);
    ShowRowMessage(MakeText("first"));
    con.backend.onAwaitFor = [&](uint16_t) {
        if (theTaskTimes.size() == 2) con.backend.pendingSignal = SIGTERM;
    };
    try {
        WaitKey();
        ADD_FAILURE() << "no signal";
    } catch (const SignalEnd& end) {
        EXPECT_EQ(SIGTERM, end.signal);
    }
    // Sent during the spell after the second check, taken as that spell ends, long before
    // the message's time is up.
    EXPECT_EQ(750u, con.backend.nowMs);
    EXPECT_EQ(Padded("first"), RowText(kStatusRow));  // what it said stays for the end
}

TEST_F(StatusRowTest, AtQuitTheLastMessagesAreReadInTurn) {
    SetKeyWaitTask(nullptr, 0);
    con.backend.Type(" ", 60000);
    std::vector<std::string> shown;
    con.backend.onShowing = [&](uint16_t ms) {
        shown.push_back(std::to_string(con.backend.nowMs) + " " + std::to_string(ms) + " " +
                        RowText(kStatusRow).substr(0, 6));
    };
    ShowRowMessage(MakeText("first"));
    ShowRowMessage(MakeText("second"));
    ReadRowMessages();
    EXPECT_EQ((std::vector<std::string>{"0 3000 first ", "3000 3000 second"}), shown);
    EXPECT_EQ(6000u, con.backend.nowMs);
    EXPECT_EQ(Padded("standing"), RowText(kStatusRow));
    EXPECT_EQ(1, con.backend.KeysLeft());
}

}  // namespace
