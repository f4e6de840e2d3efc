// The program's stop signals, each case in a child process of its own: the first asks for a stop,
// the next ends the program at once, except one more while the outputs are written; SIGPIPE is
// reported as EPIPE.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kelvorn/tool/StopSignals.h"

namespace kelvorn::tool {
namespace {

// Says on standard error what is left after each step, so that a death test can see how far the
// child got before a signal ended it.
void Step(const char* what) {
    std::fputs(what, stderr);
    std::fflush(stderr);
}

[[noreturn]] void SecondSignalDuringTheSearch() {
    InstallStopSignals();
    ::raise(SIGINT);
    if (StopSignalReceived().load() == SIGINT) Step("stopping;");
    ::raise(SIGTERM);
    Step("still running");
    std::_Exit(0);
}

[[noreturn]] void SignalsDuringTheWriting() {
    InstallStopSignals();
    ::raise(SIGTERM);
    HoldNextStopSignal();
    ::raise(SIGINT);
    if (StopSignalReceived().load() == SIGTERM) Step("writing on;");
    ::raise(SIGINT);
    Step("still running");
    std::_Exit(0);
}

[[noreturn]] void WriteToAClosedPipe() {
    InstallStopSignals();
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(3);
    ::close(ends[0]);
    const bool failed = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
    std::_Exit(failed ? 0 : 1);
}

TEST(StopSignalsDeathTest, TheFirstStopsTheNextEndsTheProgram) {
    EXPECT_EXIT(SecondSignalDuringTheSearch(), ::testing::KilledBySignal(SIGTERM), "^stopping;$");
}

TEST(StopSignalsDeathTest, WhileTheOutputsAreWrittenOneMoreIsHeldBack) {
    EXPECT_EXIT(SignalsDuringTheWriting(), ::testing::KilledBySignal(SIGINT), "^writing on;$");
}

TEST(StopSignalsDeathTest, AWriteToAClosedPipeFailsWithEpipe) {
    EXPECT_EXIT(WriteToAClosedPipe(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvorn::tool
