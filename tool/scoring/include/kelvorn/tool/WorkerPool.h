#pragma once
// The training threads of both searches: each with its own scratch for a fold's outputs, while the
// calling thread only waits, calling back at a steady tick (to show progress, or to raise a stop).

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "kelvorn/tool/ScoringRows.h"

namespace kelvorn::tool {

// The most rows whose outputs MeasureFold holds at a time, so that a thread's scratch does not grow
// with the table.
inline constexpr std::size_t MeasureChunkRows = 4096;

// The processor's cores, at least 1, as the system told them the first time they were asked.
int Cores();

// The scratch a thread needs to measure a fold of `rows`: room for the outputs of its largest part,
// at most MeasureChunkRows.
std::size_t ScratchRows(const ScoringRows& rows);

class WorkerPool {
public:
    explicit WorkerPool(std::size_t scratchRows) : ScratchRows_(scratchRows) {}

    // Runs `work` on `threads` threads at once, each given its thread's scratch (kept from one run to
    // the next), and returns once every one has returned. Meanwhile the calling thread calls
    // `whileWaiting` about every `tick`.
    void Run(int threads, const std::function<void(std::vector<double>& scratch)>& work,
             std::chrono::milliseconds tick, const std::function<void()>& whileWaiting);

private:
    std::size_t ScratchRows_;
    std::vector<std::vector<double>> Scratch_;  // one per thread
};

}  // namespace kelvorn::tool
