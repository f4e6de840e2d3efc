// The report page while a search runs: written at the start and at most once per interval on a clock
// the test moves by hand, the final page always and without the running line, only the final page
// for an output written through, and no running page left behind by a run that ends without one.

#include "kelvorn/tool/LiveReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/testing/ManualMonotonicClock.h"
#include "kelvorn/tool/Outputs.h"
#include "kelvorn/tool/ReportHtml.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

// The final page of the made-up run.
ReportData FinalPage() {
    ReportData data;
    data.Run.Search = "genetic";
    data.Run.Outcome = {{"Stopped by", "generation limit reached"}};
    return data;
}

class LiveReportTest : public fixtures::TempFolder {
protected:
    std::unique_ptr<OutputFile> Open(const std::string& path) {
        std::string error;
        std::unique_ptr<OutputFile> file = OutputFile::Open(path, {}, error);
        EXPECT_TRUE(file) << error;
        return file;
    }

    // A report on `file` whose pages count the draws and whose time counts the writes.
    // The hand-moved clock measures the pages' cost too, so that a page takes no time unless the test
    // moves the clock while it is drawn.
    std::unique_ptr<LiveReport> Watch(OutputFile* file) {
        return std::make_unique<LiveReport>(
            file, Clock, [this] { return "write " + std::to_string(++Writes); },
            [this](const std::string& text) { Said.push_back(text); }, Clock);
    }

    LiveReport::Draw Draw() {
        return [this] {
            ReportData data;
            data.Run.Outcome = {{"Draw", std::to_string(++Draws)}};
            return data;
        };
    }

    // Moves the hand-moved clock on to `since` after the test began.
    void At(std::chrono::milliseconds since) {
        Clock.Advance(Began + since - Clock.Now());
    }

    testsupport::ManualMonotonicClock Clock;
    const engine::IMonotonicClock::time_point Began = Clock.Now();
    int Draws = 0;
    int Writes = 0;
    std::vector<std::string> Said;
};

TEST_F(LiveReportTest, TheStartIsWrittenThenAtMostOncePerIntervalAndTheFinalPageAlways) {
    const std::unique_ptr<OutputFile> file = Open(In("report.html"));
    const std::unique_ptr<LiveReport> live = Watch(file.get());
    ASSERT_TRUE(live->Watched());
    live->Start(Draw());
    EXPECT_EQ(Draws, 1);
    const std::string first = fixtures::ReadFile(In("report.html"));
    EXPECT_TRUE(Contains(first, "<p id=\"running\">running, updated at write 1</p>"));
    EXPECT_TRUE(Contains(first, "<meta http-equiv=\"refresh\" content=\"5\">"));

    struct Step {
        std::chrono::milliseconds At;
        int Writes;  // pages written by then
    };
    const Step steps[] = {
        {500ms, 1},
        {9999ms, 1},   // just short of the interval since the start's page
        {10000ms, 2},  // exactly the interval
        {12000ms, 2},
        {19999ms, 2},
        {20000ms, 3},  // the interval runs from the last page, not from the first
        {45000ms, 4},  // a long pause gives one page, not the ones missed
        {46000ms, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.At.count());
        At(step.At);
        live->Progress(Draw());
        EXPECT_EQ(Writes, step.Writes);
        EXPECT_EQ(Draws, step.Writes) << "a page is drawn only when one is written";
        EXPECT_TRUE(Contains(fixtures::ReadFile(In("report.html")),
                             "running, updated at write " + std::to_string(step.Writes) + "<"));
    }
    // A second after the last running page, the final page replaces it at once.
    At(47000ms);
    std::string error;
    ASSERT_TRUE(CompleteOutput(*file, ReportHtml(FinalPage()), error)) << error;
    EXPECT_EQ(fixtures::ReadFile(In("report.html")), ReportHtml(FinalPage()));
    EXPECT_TRUE(Said.empty());
    EXPECT_EQ(fixtures::Entries(Folder), std::set<std::string>{"report.html"}) << "no file left aside";
}

// A page that takes a while to draw keeps the pages' share of the time small by spacing them out.
TEST_F(LiveReportTest, ASlowPageSpacesTheNextOnesOut) {
    const std::unique_ptr<OutputFile> file = Open(In("report.html"));
    const std::unique_ptr<LiveReport> live = Watch(file.get());
    const LiveReport::Draw slow = [this, plain = Draw()] {
        Clock.Advance(300ms);  // a hundred times this is 30 s
        return plain();
    };
    live->Start(slow);
    const struct {
        std::chrono::milliseconds At;
        int Writes;
    } steps[] = {{10000ms, 1}, {29999ms, 1}, {30000ms, 2}, {59999ms, 2}, {60000ms, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.At.count());
        At(step.At);
        live->Progress(slow);
        EXPECT_EQ(Writes, step.Writes);
    }
}

TEST_F(LiveReportTest, AnOutputWrittenThroughGetsTheFinalPageAlone) {
    ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
    const int reader = ::open(In("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct Case {
        const char* Name;
        std::string Path;
        int Reader;  // what reads the output, or -1
    };
    const Case cases[] = {{"a FIFO", In("fifo"), reader}, {"a character device", "/dev/null", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Draws = 0;
        const std::unique_ptr<OutputFile> file = Open(c.Path);
        ASSERT_TRUE(file);
        // The output has the FIFO open now, so that the reader reads on to the end of the final page.
        std::string text;
        std::thread drain;
        if (c.Reader >= 0) {
            ::fcntl(c.Reader, F_SETFL, ::fcntl(c.Reader, F_GETFL) & ~O_NONBLOCK);
            drain = std::thread([&] {
                char buffer[65536];
                for (ssize_t got; (got = ::read(c.Reader, buffer, sizeof buffer)) > 0;)
                    text.append(buffer, static_cast<std::size_t>(got));
            });
        }
        const std::unique_ptr<LiveReport> live = Watch(file.get());
        EXPECT_FALSE(live->Watched());
        live->Start(Draw());
        for (int i = 0; i < 3; ++i) {
            Clock.Advance(LiveReport::Interval);
            live->Progress(Draw());
        }
        EXPECT_EQ(Draws, 0);
        std::string error;
        EXPECT_TRUE(CompleteOutput(*file, ReportHtml(FinalPage()), error)) << error;
        if (c.Reader < 0) continue;
        drain.join();
        EXPECT_EQ(text, ReportHtml(FinalPage()));
    }
    ::close(reader);
    EXPECT_EQ(Writes, 0);
}

// Neither a page that cannot be written nor one that cannot be drawn stops the search: it is said
// once, and no page is tried after it.
TEST_F(LiveReportTest, ARunningPageThatFailsIsSaidOnceAndNotTriedAgain) {
    fs::create_directory(Folder / "gone");
    const struct {
        const char* Name;
        std::string Path;
        bool Throws;
        std::string Reason;  // the message's start after the option, before the system's reason
    } cases[] = {
        {"its folder was removed", In("gone/report.html"), false, "cannot write " + In("gone/report.html") + ": "},
        {"its drawing failed", In("report.html"), true, "cannot draw the page: no figures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Draws = 0;
        Said.clear();
        const std::unique_ptr<OutputFile> file = Open(c.Path);
        ASSERT_TRUE(file);
        if (!c.Throws) fs::remove(Folder / "gone");
        const std::unique_ptr<LiveReport> live = Watch(file.get());
        const LiveReport::Draw draw = [&, plain = Draw()] {
            if (c.Throws) {
                ++Draws;
                throw std::runtime_error("no figures");
            }
            return plain();
        };
        live->Start(draw);
        for (int i = 0; i < 2; ++i) {
            Clock.Advance(LiveReport::Interval);
            live->Progress(draw);
        }
        EXPECT_EQ(Draws, 1);
        EXPECT_FALSE(live->Watched());
        ASSERT_EQ(Said.size(), 1U);
        EXPECT_TRUE(Said[0].starts_with("--report: " + c.Reason)) << Said[0];
        EXPECT_TRUE(Said[0].ends_with("; the page is written again when the search ends")) << Said[0];
    }
}

TEST_F(LiveReportTest, ARunningPageThatNoFinalPageReplacedIsRemovedAtTheEnd) {
    for (const bool completed : {false, true}) {
        SCOPED_TRACE(completed ? "completed" : "ended without its final page");
        const std::string path = In(completed ? "final.html" : "abandoned.html");
        {
            const std::unique_ptr<OutputFile> file = Open(path);
            const std::unique_ptr<LiveReport> live = Watch(file.get());
            live->Start(Draw());
            ASSERT_TRUE(fs::exists(path));
            std::string error;
            if (completed) {
                ASSERT_TRUE(CompleteOutput(*file, ReportHtml(FinalPage()), error)) << error;
            }
        }
        EXPECT_EQ(fs::exists(path), completed);
    }
    EXPECT_EQ(fixtures::Entries(Folder), std::set<std::string>{"final.html"});
}

}  // namespace
}  // namespace kelvorn::tool
