#pragma once
// The report page of a search while it runs: written when the search starts and again, whole in place
// of the last, at most once per interval while it runs, so that a browser that has the page open
// follows the search. Each such page reloads itself and says when it was written; the page written
// when the search ends is the output's Commit, as for every output, and is the page of the ended
// search alone. Only an output that replaces whole gets the running pages: a FIFO or a device would
// get every page one after another, so it gets the final page alone.

#include <chrono>
#include <functional>
#include <string>

#include "kelvorn/engine/IntervalGate.h"
#include "kelvorn/engine/MonotonicClock.h"
#include "kelvorn/tool/OutputFile.h"
#include "kelvorn/tool/ReportData.h"
#include "kelvorn/tool/ToolContext.h"

namespace kelvorn::tool {

class LiveReport {
public:
    static constexpr std::chrono::seconds Interval{10};
    // Pages begin at least this many times their own time apart, when that is longer than Interval.
    static constexpr int CostShare = 100;
    // The page of the search so far; called only when a page is due. What it sets of the page's Live
    // part (its progress, its text while there is no best) is kept; the time is the writer's.
    using Draw = std::function<ReportData()>;
    // Said once, of the first running page that could not be written; none is tried after it.
    using Say = std::function<void(const std::string&)>;

    // `output`: the report's output, null when there is none. `clock` paces the pages, `time` gives a
    // page its time of writing, and `cost` measures how long a page takes.
    LiveReport(OutputFile* output, engine::IMonotonicClock& clock, std::function<std::string()> time, Say say,
               engine::IMonotonicClock& cost = engine::SteadyMonotonicClock());
    // The context's clock and time, or the steady clock and the local time.
    LiveReport(OutputFile* output, const ToolContext& context, Say say);
    // A running page that no final page replaced (the search failed on the way) is removed, so that no
    // page claims a search that has ended.
    ~LiveReport();
    LiveReport(const LiveReport&) = delete;
    LiveReport& operator=(const LiveReport&) = delete;

    // Whether pages are written while the search runs.
    bool Watched() const { return Output_ != nullptr && Output_->ReplacesWhole() && !Failed_; }
    // Writes the first page, at once.
    void Start(const Draw& draw);
    // Writes a page when the interval has passed since the last one began (or CostShare times the
    // last one's time, when that is longer).
    void Progress(const Draw& draw);

private:
    void Write(const Draw& draw, engine::IMonotonicClock::time_point now);

    OutputFile* Output_;
    engine::IMonotonicClock& Clock_;
    engine::IMonotonicClock& Cost_;
    std::function<std::string()> Time_;
    Say Say_;
    engine::IntervalGate<engine::IMonotonicClock> Gate_{Interval};
    bool Failed_ = false;
};

// The local time as a running page shows it: "2027-01-04 18:42:07".
std::string LocalTimeText();

}  // namespace kelvorn::tool
