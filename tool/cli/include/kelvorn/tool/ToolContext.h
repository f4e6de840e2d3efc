#pragma once
// What the tool's programs share: their exit statuses, and every process-wide thing (streams,
// terminal, signal flag, library) passed in to them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "kelvorn/tool/Trainer.h"

namespace kelvorn::engine {
class IMonotonicClock;
}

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
    // What paces the report's rewrites while a search runs, and the time the page says it was
    // written; the steady clock and the local time when unset.
    engine::IMonotonicClock* ReportClock = nullptr;
    std::function<std::string()> ReportTime;
    // The scorer's switches; the identical-results tests turn the cache and shared epochs off.
    bool Cache = true;
    bool SharedEpochs = true;
};

}  // namespace kelvorn::tool
