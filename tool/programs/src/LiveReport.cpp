#include "kelvorn/tool/LiveReport.h"

#include <ctime>
#include <exception>

#include "kelvorn/tool/ReportHtml.h"

namespace kelvorn::tool {

LiveReport::LiveReport(OutputFile* output, engine::IMonotonicClock& clock, std::function<std::string()> time, Say say,
                       engine::IMonotonicClock& cost)
    : Output_(output), Clock_(clock), Cost_(cost), Time_(std::move(time)), Say_(std::move(say)) {}

LiveReport::LiveReport(OutputFile* output, const ToolContext& context, Say say)
    : LiveReport(output, context.ReportClock ? *context.ReportClock : engine::SteadyMonotonicClock(),
                 context.ReportTime ? context.ReportTime : std::function<std::string()>(&LocalTimeText),
                 std::move(say)) {}

LiveReport::~LiveReport() {
    if (Output_ && !Output_->Committed()) Output_->Withdraw();
}

void LiveReport::Start(const Draw& draw) {
    if (Watched()) Write(draw, Clock_.Now());
}

void LiveReport::Progress(const Draw& draw) {
    if (!Watched()) return;
    const engine::IMonotonicClock::time_point now = Clock_.Now();
    if (Gate_.Due(now)) Write(draw, now);
}

void LiveReport::Write(const Draw& draw, engine::IMonotonicClock::time_point now) {
    // The interval runs from the reading before the page is drawn, so that pages begin at most once
    // per interval however long one takes.
    Gate_.Mark(now);
    std::string error;
    const engine::IMonotonicClock::time_point began = Cost_.Now();
    try {
        ReportData data = draw();
        if (!data.Live) data.Live.emplace();
        data.Live->UpdatedAt = Time_();
        const bool placed = Output_->Place(ReportHtml(data), error);
        // A page that takes long to draw (a genetic search of a million candidates takes about a
        // second) spaces the next one out, so that the pages take at most a hundredth of the time.
        const engine::IMonotonicClock::duration took = Cost_.Now() - began;
        if (took * CostShare > Interval) Gate_.Mark(now + took * CostShare - Interval);
        if (placed) return;
    } catch (const std::exception& e) {
        // A page that cannot be drawn must not end the search it only shows.
        error = std::string("cannot draw the page: ") + e.what();
    }
    Failed_ = true;
    if (Say_) Say_("--report: " + error + "; the page is written again when the search ends");
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

}  // namespace kelvorn::tool
