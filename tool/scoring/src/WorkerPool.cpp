/*
 * Runs one piece of work on several threads at once, giving each its own scratch buffer, while the
 * calling thread waits and regularly calls back. Run returns only once every worker has been
 * joined.
 */
#include "kelvorn/tool/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvorn::tool {

int Cores() {
    // hardware_concurrency may return 0 when the count is unknown.
    static const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return cores;
}

std::size_t ScratchRows(const ScoringRows& rows) {
    std::size_t largest = 0;
    for (const Fold& fold : rows.Folds())
        largest = std::max({largest, static_cast<std::size_t>(fold.Training.rows), static_cast<std::size_t>(fold.HeldOut.rows)});
    return std::min(largest, MeasureChunkRows);
}

void WorkerPool::Run(int threads, const std::function<void(std::vector<double>&)>& work,
                     std::chrono::milliseconds tick, const std::function<void()>& whileWaiting) {
    const auto count = static_cast<std::size_t>(std::max(1, threads));
    // Grown before any thread starts, since resizing later would move buffers in use; extra
    // buffers are kept for later runs.
    if (Scratch_.size() < count) Scratch_.resize(count, std::vector<double>(ScratchRows_));
    std::mutex mutex;
    std::condition_variable allLeft;
    std::size_t left = 0;
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 0; t < count; ++t) {
            workers.emplace_back([&, t] {
                work(Scratch_[t]);
                std::lock_guard lock(mutex);
                ++left;
                allLeft.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        while (!allLeft.wait_for(lock, tick, [&] { return left == count; })) {
            // Released during the callback, so that finishing workers can count themselves out.
            lock.unlock();
            if (whileWaiting) whileWaiting();
            lock.lock();
        }
    }  // the workers are joined here
}

}  // namespace kelvorn::tool
