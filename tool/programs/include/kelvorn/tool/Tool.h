#pragma once
// The kelvorn-search program behind its main(): options, data, outputs, the search and the exit
// status, with every process-wide thing (streams, terminal, signal flag, library) passed in.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

// The documented exit statuses.
enum ExitStatus : int {
    TargetHit = 0,
    LimitReached = 1,   // a generation or time limit ended the search first
    Failure = 2,        // bad usage, bad data, an unwritable output or a library failure
    Interrupted = 130,  // SIGINT; a signal n in general ends with 128 + n, the results so far written
};

struct ToolContext {
    std::ostream* Out = nullptr;  // --help and --version
    std::ostream* Err = nullptr;  // progress and messages
    bool ErrIsTerminal = false;
    int TerminalWidth = 0;
    ITrainerFactory* Trainers = &LibraryTrainers();
    // The number of the signal that asked the search to stop (0: none), set from a signal handler.
    const std::atomic<int>* Interrupt = nullptr;
    // Called once the search has ended, before the outputs are written.
    std::function<void()> OnWriting;
    int StandardOutput = 1;  // the descriptor an output "-" writes to
    std::function<std::uint64_t()> ChooseSeed;  // the seed when none is given; random when unset
    std::chrono::steady_clock::duration PlainProgressPeriod = std::chrono::seconds(5);
    // The scorer's switches; the identical-results tests turn the cache and shared epochs off.
    bool Cache = true;
    bool SharedEpochs = true;
};

// Runs the program with its arguments (argv[0] is the program name) and returns its exit status;
// "kelvorn-search merge ..." runs the merge.
int RunTool(int argc, const char* const* argv, const ToolContext& context);

// "merge FILE... [--json FILE] [--log FILE]": the results and logs of the parts of an exhaustive map
// made one, as one run without parts would have written them (but for its timing fields). argv[0] is
// "merge".
int RunMerge(int argc, const char* const* argv, const ToolContext& context);

// The exit status of an exhaustive map: 0 complete and, with a target, hit; 1 stopped before it was
// complete, or complete without a hit; 2 when settings failed; `signalStatus` when a signal stopped it.
int ExhaustiveExitStatus(const ExhaustiveResult& result, double target, int signalStatus);

}  // namespace kelvorn::tool
