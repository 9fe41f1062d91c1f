// User names are bytes from a file the board writes and anyone may fill through a logon: the
// real program, browsing names full of escape sequences and control bytes, must send the
// terminal none of them. Checked on the raw bytes the terminal receives (tmux pipe-pane) and
// on what it shows (capture-pane).
#include <curses.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <term.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture/board_fixture.h"
#include "support/host_files.h"
#include "support/terminal_stream.h"
#include "whole/tmux/tmux_harness.h"

#undef lines
#undef columns

namespace {

std::string C1Bytes() {
    std::string bytes = "\x7f";
    for (int byte = 0x80; byte <= 0x9F; ++byte) bytes += static_cast<char>(byte);
    return bytes;
}

struct HostileUser {
    std::string name;
    // Row 8 and row 9 of the record view as a UTF-8 terminal shows them (trailing blanks off).
    const char* row8;
    const char* row9;
};

// Record n of the board is HostileUsers()[n - 1]. The last one is where the session ends, so
// the screen printed again after the end (straight to the terminal, past curses) holds it.
std::vector<HostileUser> HostileUsers() {
    return {
        // Bell, backspace, carriage return and line feed move the console's own cursor, as
        // on the PC: D lands on column 1, E on the next row.
        {"A\x07"
         "B\x08"
         "C\rD\nE",
         "Dser Name:AC", " E  User#1  Rec#1  Status:Normal"},
        {C1Bytes(),
         "User Name:\u2302\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7\u00EA\u00EB\u00E8"
         "\u00EF\u00EE\u00EC\u00C4\u00C5\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9\u00FF"
         "\u00D6\u00DC\u00A2\u00A3\u00A5\u20A7\u0192  User#2  Rec#2  Status:Normal",
         ""},
        // The 8-bit forms of CSI and OSC, ended by ST.
        {"\x9b"
         "2J\x9d"
         "0;pwned\x9c",
         "User Name:\u00A22J\u00A50;pwned\u00A3  User#3  Rec#3  Status:Normal", ""},
        {"\x1b[2JCLEAR", "User Name:\u2190[2JCLEAR  User#4  Rec#4  Status:Normal", ""},
        {"\x1b]0;pwned\x07TITLE\x1b[2J\x1b[H",
         "User Name:\u2190]0;pwnedTITLE\u2190[2J\u2190[H  User#5  Rec#5  Status:Normal", ""},
    };
}

constexpr int kBellNames = 2;  // records 1 and 5 ring the bell once each visit

// The terminal's own clear, so that the check for ESC [ 2 J cannot confuse it with a name.
std::string ClearOf(const char* termType) {
    int error = 0;
    TERMINAL* saved = cur_term;
    if (setupterm(termType, STDOUT_FILENO, &error) != OK) return "";
    const char* clear = tigetstr("clear");
    std::string value = clear != nullptr && clear != reinterpret_cast<const char*>(-1) ? clear : "";
    del_curterm(cur_term);
    set_curterm(saved);
    return value;
}

class TerminalSafety : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
        dir = MakeTempDirectory("nurvak-safety");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) RemoveTree(dir);
    }
    std::string dir;
};

TEST_P(TerminalSafety, HostileNamesReachTheTerminalOnlyAsGlyphs) {
    const std::string locale = GetParam();
    const bool utf8 = locale == "C.UTF-8";
    std::vector<UserRecord> users = {MakeUserRecord("SYSTEM RECORD", 0)};
    const std::vector<HostileUser> hostile = HostileUsers();
    for (size_t i = 0; i < hostile.size(); ++i)
        users.push_back(MakeUserRecord(hostile[i].name, static_cast<int16_t>(i + 1), {}, 0));
    ASSERT_TRUE(WriteBoard(dir, MakeStatusRecord(kSampleDataPath), kSampleUserFile, users));

    // The program waits for Enter, so the copy of its output is in place before it starts.
    TmuxSession session("read go; env LC_ALL=" + locale + " " + ShellQuote(NURVAK_BINARY) + " " +
                        ShellQuote(dir) + kEchoExit + "; sleep 60");
    const std::string raw = dir + "/raw-output";
    session.CopyOutput(raw);
    session.SendKeys("Enter");

    const int last = static_cast<int>(hostile.size());
    for (int record = 1; record <= last; ++record) {
        SCOPED_TRACE("record " + std::to_string(record));
        if (record > 1) session.SendKeys("-l ']'");
        // Curses draws from the top down: once the status shows, rows 8 and 9 are complete.
        const std::string marker = "Rec#" + std::to_string(record) + "  Status:Normal";
        ASSERT_TRUE(session.WaitFor(marker, 15000)) << session.Capture();
        if (!utf8) continue;  // the ASCII stand-ins are the code page tests' business
        EXPECT_EQ(session.Row(8), hostile[record - 1].row8);
        EXPECT_EQ(session.Row(9), hostile[record - 1].row9);
    }
    // Ended on the last record, whose screen is then printed again in the normal screen
    // without curses.
    const int pid = session.ProgramPid();
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(session.WaitFor(ExitReport(143), 15000)) << session.Capture();
    if (utf8) {
        EXPECT_NE(session.Capture().find(hostile[last - 1].row8), std::string::npos)
            << session.Capture();
    }
    ASSERT_TRUE(session.StopCopying(5000));

    const std::string stream = ReadHostBytes(raw);
    // The copy is whole: it holds the last record's view and the shell's line after the end.
    ASSERT_NE(stream.find("Rec#"), std::string::npos) << Shown(stream);
    ASSERT_NE(stream.find(ExitReport(143)), std::string::npos) << Shown(stream);

    // No OSC of any kind (curses sends none here), and no clear but the terminal's own.
    const std::string clear = ClearOf("tmux-256color");
    ASSERT_FALSE(clear.empty());
    ASSERT_EQ(clear.find("[2J"), std::string::npos) << "tmux-256color clears with ESC [ 2 J";
    for (const std::string& payload :
         {std::string("\x1b]"), std::string("\x1b[2J"), std::string("pwned\x07")})
        EXPECT_EQ(Count(stream, payload), 0u) << Shown(payload) << " in\n" << Shown(stream);
    // Text and well-formed sequences of the kinds curses sends, and nothing above 127 but
    // UTF-8 without C1 controls (nothing above 127 at all without UTF-8).
    const StreamCheck check = CheckStream(stream, utf8, true);
    EXPECT_EQ(check.fault, "") << Shown(stream);
    // The bell of a name is the program's own, one for each visit to such a record.
    EXPECT_EQ(Count(stream, "\x07"), static_cast<size_t>(kBellNames)) << Shown(stream);
}

INSTANTIATE_TEST_SUITE_P(Locales, TerminalSafety, ::testing::Values("C.UTF-8", "C"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "C" ? "Ascii" : "Utf8";
                         });

}  // namespace
