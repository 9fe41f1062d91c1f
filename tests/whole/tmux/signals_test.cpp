// Every signal whose default would end the process ends the real program as SIGTERM does: the
// stored value saved, the terminal restored, 128 + the signal's number.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixture/board_fixture.h"
#include "whole/tmux/board_session.h"

namespace {

// Stores 77 in slot 1 of record 1 and leaves the program at the prompt.
void StoreAValue(const BoardSession& session) {
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    ASSERT_TRUE(ModifySlot(*session.tmux, 1, "77", "Call Spread:77,20,")) << session.Screen();
}

std::vector<uint8_t> WithStoredValue() {
    return SampleUserFileWith({{1, 1, 77}});
}

class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, SavesRestoresAndEndsWithItsCode) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const int signal = GetParam();
    BoardSession session;
    ASSERT_TRUE(session.Start());
    ASSERT_NO_FATAL_FAILURE(StoreAValue(session));
    ASSERT_TRUE(session.Signal(signal));

    EXPECT_EQ(128 + signal, session.WaitForExit());
    EXPECT_EQ(WithStoredValue(), session.UserFile());
    ExpectSaneTerminal(*session.tmux, session.ModesAfterExit());
    // The keypad in the mode it was in.
    EXPECT_EQ(session.tmux->Display("#{keypad_flag}"), "0");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                           SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
                                           SIGSTKFLT,
#endif
                                           SIGRTMIN + 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             if (info.param >= SIGRTMIN)
                                 return "RTMIN" + std::to_string(info.param - SIGRTMIN);
                             std::string name = sigabbrev_np(info.param);
                             return name;
                         });

class FaultSignal : public ::testing::TestWithParam<int> {};

// A fault's signal sent by another process (kill -SEGV) is no fault the program can go on
// from: the terminal is put back and the program ends by the signal.
TEST_P(FaultSignal, SentByAnotherProcessRestoresTheTerminalAndEnds) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const int signal = GetParam();
    BoardSession session;
    BoardSession::Options options;
    options.before = "ulimit -c 0;";  // no core file left behind
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    ASSERT_TRUE(session.Signal(signal));
    const int code = session.WaitForExit();
    // The program hands the fault on to the handler it found: under AddressSanitizer (which
    // leaves SIGILL alone) that one reports it and ends the program its own way.
    bool sanitizerEnds = false;
#if defined(__SANITIZE_ADDRESS__)
    sanitizerEnds = signal != SIGILL;
#endif
    if (sanitizerEnds) {
        EXPECT_NE(session.Screen().find("AddressSanitizer"), std::string::npos) << session.Screen();
        EXPECT_GT(code, 0);
    } else {
        EXPECT_EQ(128 + signal, code) << session.Screen();
    }
    ExpectSaneTerminal(*session.tmux, session.ModesAfterExit());
    EXPECT_EQ(UserFileBytes(SampleUsers()), session.UserFile());
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultSignal, ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(EndingSignals, OnesIgnoredAtTheStartStayIgnored) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    BoardSession session;
    BoardSession::Options options;
    options.before = "trap '' USR1 ALRM;";
    ASSERT_TRUE(session.Start(options));
    ASSERT_NO_FATAL_FAILURE(StoreAValue(session));
    ASSERT_TRUE(session.Signal(SIGUSR1));
    ASSERT_TRUE(session.Signal(SIGALRM));
    // Still at work: the next record comes, and a quit ends it normally.
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    EXPECT_EQ(0, session.QuitAndWaitForExit());
    EXPECT_EQ(WithStoredValue(), session.UserFile());
}

}  // namespace
