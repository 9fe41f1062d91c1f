// Keys the terminals send that are no character: sent to the real program as raw bytes, at the
// command prompt and in both fields of a modify, under the terminal types operators run it
// with. Only what was typed may act; USER.LST is compared byte for byte afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture/board_fixture.h"
#include "whole/tmux/board_session.h"

namespace {

// Sequences of the terminals in use, many of them missing from the terminal description of
// the TERM in force, and reports nobody asked for.
const std::vector<std::string>& Sequences() {
    static const std::vector<std::string> sequences = {
        "\x1b[1;5D",       "\x1b[1;5C",     "\x1b[1;2C", "\x1b[1;3D",  // Ctrl-, Shift-, Alt-arrows
        "\x1b[1;2R",       "\x1b[15;5~",                               // Shift-F3, Ctrl-F5
        "\x1b[1~",         "\x1b[4~",       "\x1b[2~",   "\x1b[3~",   "\x1b[5~",
        "\x1b[6~",  // vt100 keys
        "\x1b[H",          "\x1b[F",        "\x1bOH",    "\x1b[A",    "\x1bOD",
        "\x1bOP",          "\x1b[[A",       "\x1bOm",    "\x1bOj",  // keypad minus and star
        "\x1b]",           "\x1bj",         "\x1bq",     "\x1bm",     "\x1b[",  // Alt-keys
        "\x1b[M\x20Q\x21",  // X10 mouse, column byte Q
        "\x1b[<0;17;4M",   "\x1b[<0;17;4m", "\x1b[200~", "\x1b[201~", "\x1b[I",
        "\x1b[O",          "\xe9",          "\x80",  // no character in UTF-8
    };
    return sequences;
}

// All of them, each as the terminal writes it, and once all in one go; then a character of
// two bytes that a slow link parts, its first byte read before the second is sent. Returns
// once the program has read every byte and waits for a key again.
void SendSequences(const BoardSession& session) {
    std::vector<std::string> pieces = Sequences();
    std::string all;
    for (const std::string& sequence : Sequences()) all += sequence;
    pieces.push_back(all);
    ASSERT_TRUE(session.BytesUntilRead(pieces)) << session.Screen();
    ASSERT_TRUE(session.BytesUntilRead({"\xc3"})) << session.Screen();
    ASSERT_TRUE(session.BytesUntilRead({"\xa9"})) << session.Screen();
}

class Keyboard : public ::testing::TestWithParam<const char*> {};

TEST_P(Keyboard, OnlyTypedKeysActAtThePromptAndInFields) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    BoardSession session;
    BoardSession::Options options;
    options.termType = GetParam();
    options.environment = "LC_ALL=C.UTF-8";
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();
    session.Keys("]]");
    ASSERT_TRUE(session.WaitFor("Rec#3  ")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();

    // At the prompt nothing moves, quits or opens a field: the next ] goes to record 4.
    ASSERT_NO_FATAL_FAILURE(SendSequences(session));
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#4  ")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();

    // In the slot field nothing is typed; keypad 1 gives 1 in the value field, as the PC's
    // keypad does with Num Lock on.
    session.Keys("M");
    ASSERT_TRUE(session.WaitFor("Modify Which Slot (Range 1-15)?")) << session.Screen();
    ASSERT_NO_FATAL_FAILURE(SendSequences(session));
    session.Keys("3");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Editing Slot 3 (Range 0-255):")) << session.Screen();
    ASSERT_NO_FATAL_FAILURE(SendSequences(session));
    session.Bytes("\x1bOq");
    session.Keys("7");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Call Spread:0,0,17,")) << session.Screen();

    const int exitCode = session.QuitAndWaitForExit();
    EXPECT_EQ(SampleUserFileWith({{4, 3, 17}}), session.UserFile());
    EXPECT_EQ(0, exitCode) << session.Screen();
}

INSTANTIATE_TEST_SUITE_P(Terminals, Keyboard,
                         ::testing::Values("screen", "tmux-256color", "xterm-256color", "linux"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return TermTypeName(info.param);
                         });

}  // namespace
