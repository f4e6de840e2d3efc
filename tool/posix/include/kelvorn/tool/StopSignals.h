#pragma once
// The program's stop signals, SIGINT and SIGTERM. The first asks the search to stop and keep its
// results; another one ends the program at once, by that signal, except while the outputs are
// written: then one more is held back so that they are finished, and the one after it ends the
// program at once (an output that waits for ever, a FIFO nobody reads, can still be left).

#include <atomic>

namespace kelvorn::tool {

// Installs the handlers, and ignores SIGPIPE so that a write to a closed pipe fails with EPIPE and
// is reported, instead of ending the program silently. Once per process, before any thread starts.
void InstallStopSignals();

// The number of the first stop signal received, 0 before any.
const std::atomic<int>& StopSignalReceived();

// Marks the start of the writing of the outputs: one further stop signal is held back.
void HoldNextStopSignal();

}  // namespace kelvorn::tool
