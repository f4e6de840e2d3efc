// The report page in a real browser: Debian's Chromium opens it from a file with the network off,
// and the screenshot is read pixel by pixel at the places where the page's own scales put chosen
// values of the made-up runs. The page of a search still running, written by the program, opens
// too and reloads until the final page replaces it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessChromium.h"
#include "ReportFixtures.h"
#include "ToolTestSupport.h"
#include "kelvorn/engine/MonotonicClock.h"
#include "kelvorn/testing/ProgramFolder.h"
#include "kelvorn/tool/ReportHtml.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Rgb = std::array<int, 3>;

// Tests the report page as a browser draws it. LoadedPage writes the HTML to a folder, opens it in
// headless Chromium, takes one screenshot and then installs the probe script; the tests ask the
// live page where a data value lies and read that pixel in the stored screenshot. ReportInBrowser
// shares one such page among the tests of a genetic suite and another among those of an exhaustive
// suite. The last test instead runs a search on a second thread, opens its page while it is being
// rewritten, interrupts the search and follows the reloads to the final page.
constexpr Rgb Blue{0x2f, 0x6d, 0xb5};    // the page's first series
constexpr Rgb Orange{0xd9, 0x82, 0x2b};  // its second
constexpr Rgb NoError{0xd0, 0xd4, 0xda}; // a heat map cell without an error

// The helpers the tests evaluate in the page: where a chart puts a data value, in page pixels, and
// what a CSS colour is in red, green and blue.
constexpr const char* ProbeScript = R"(
window.probe = (name, x, y) => {
  const view = kelvornReport.views[name];
  const canvas = view.container().querySelector('canvas').getBoundingClientRect();
  // The view draws its marks from its padding plus its origin.
  const [ox, oy] = view.origin();
  const padding = view.padding();
  const at = (scale, v) => scale(v) + (scale.bandwidth ? scale.bandwidth() / 2 : 0);
  return [canvas.left + window.scrollX + padding.left + ox + at(view.scale('x'), x),
          canvas.top + window.scrollY + padding.top + oy + at(view.scale('y'), y)];
};
window.rgb = (css) => {
  const context = document.createElement('canvas').getContext('2d');
  context.fillStyle = css;
  context.fillRect(0, 0, 1, 1);
  return Array.from(context.getImageData(0, 0, 1, 1).data.slice(0, 3));
};
window.boxes = () => Array.from(document.querySelectorAll('.view')).map((box) => {
  const r = box.querySelector('canvas').getBoundingClientRect();
  return [box.id, r.left + window.scrollX, r.top + window.scrollY, r.width, r.height];
});
true
)";

// Each channel must lie within the tolerance by itself, bounds included; differences are not
// summed over the three channels.
bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

// Drawn in some colour: darker than white, the light grid and the background of the page.
bool IsInk(const Rgb& pixel) { return std::min({pixel[0], pixel[1], pixel[2]}) < 200; }

// One page in one browser, shared by the tests of a suite.
struct LoadedPage {
    // Declared before Browser and so destroyed after it: the browser's profile and log lie in this
    // folder.
    testsupport::ProgramFolder Folder;
    std::unique_ptr<HeadlessChromium> Browser;
    // Taken once in Open. Where measures the live page but its result indexes this image, so the
    // layout must not change after the screenshot.
    RgbaImage Shot;
    json Drawn;
    std::string Failure;  // why the page could not be opened or drawn

    // Never returns null. An exception from Open ends up as text in Failure, and the other members
    // then hold only what was reached before it, so check Failure before using them.
    static std::unique_ptr<LoadedPage> Load(const ReportData& data, const std::string& name) {
        auto page = std::make_unique<LoadedPage>();
        try {
            page->Open(data, name);
        } catch (const std::exception& e) {
            page->Failure = e.what();
        }
        return page;
    }

    void Open(const ReportData& data, const std::string& name) {
        const fs::path page = fs::path(Folder.Path()) / (name + ".html");
        // The stream is a temporary, closed at the end of this statement, so the whole page is on
        // disk before the browser opens it.
        std::ofstream(page, std::ios::binary) << ReportHtml(data);
        Browser = std::make_unique<HeadlessChromium>(KELVORN_CHROMIUM, fs::path(Folder.Path()) / "profile",
                                                     fs::path(Folder.Path()) / "chromium.log");
        Browser->Open(page, 1280);
        Drawn = Browser->Evaluate("kelvornReport.drawn");
        const std::string png = Browser->Screenshot();
        Shot = DecodePng(png);
        // Defines probe, rgb and boxes on the page's window. Where, ScaleColour and
        // ExpectEveryChartDrawn call them, so this has to run first, and a reload of the page
        // would discard them.
        Browser->Evaluate(ProbeScript);
        KeepScreenshot(name, png);
    }

    // The screenshot stays in the build folder for a person to look at.
    static void KeepScreenshot(const std::string& name, const std::string& png) {
        const fs::path folder = KELVORN_REPORT_SHOTS;
        fs::create_directories(folder);
        const fs::path kept = folder / (name + ".png");
        // The process id keeps test processes that run at the same time from writing to the same
        // temporary file.
        const fs::path temporary = folder / ("." + name + ".png." + std::to_string(getpid()));
        std::ofstream(temporary, std::ios::binary) << png;
        // Renaming within one folder replaces the former screenshot in one step, so nobody opens a
        // half-written image.
        fs::rename(temporary, kept);
    }

    // The chart name and the numbers go through JSON to become valid JavaScript literals. The
    // answer is in page pixels with the fraction cut off; on a band scale it is the middle of the
    // band.
    std::array<int, 2> Where(const std::string& chart, double x, double y) {
        const json at = Browser->Evaluate("probe(" + json(chart).dump() + ", " + json(x).dump() + ", " + json(y).dump() + ")");
        return {static_cast<int>(at[0].get<double>()), static_cast<int>(at[1].get<double>())};
    }

    // Asks the page's own colour scale instead of repeating it here, and has the browser paint the
    // result, so any CSS notation comes back as three numbers.
    Rgb ScaleColour(const std::string& chart, double value) {
        const json rgb = Browser->Evaluate("rgb(kelvornReport.views[" + json(chart).dump() + "].scale('colour')(" +
                                           json(value).dump() + "))");
        return {rgb[0].get<int>(), rgb[1].get<int>(), rgb[2].get<int>()};
    }

    // Whether a pixel within `radius` of the data point passes `test`.
    template <typename Test>
    bool AnyNear(const std::string& chart, double x, double y, int radius, Test test) {
        // Searches a square around the point, so radius 2 covers 5 x 5 = 25 pixels. This absorbs
        // the cut-off fraction in Where and thin lines that fall a pixel aside.
        const auto [cx, cy] = Where(chart, x, y);
        for (int py = cy - radius; py <= cy + radius; ++py) {
            for (int px = cx - radius; px <= cx + radius; ++px) {
                // Pixels outside the screenshot are skipped before At is called; a point whose
                // square lies wholly outside gives false.
                if (px >= 0 && py >= 0 && px < Shot.Width && py < Shot.Height && test(Shot.At(px, py))) return true;
            }
        }
        return false;
    }

    bool ColourNear(const std::string& chart, double x, double y, const Rgb& colour) {
        // The wide tolerance admits line edges blended with the background. Blue has red 47, so
        // red may be 7 to 87, while Orange with red 217 stays clearly apart.
        return AnyNear(chart, x, y, 2, [&](const Rgb& pixel) { return Near(pixel, colour, 40); });
    }
};

// Every chart box of the page has its canvas, and the canvas is drawn: not blank, and inked
// in more than one colour.
void ExpectEveryChartDrawn(LoadedPage& page, const std::set<std::string>& expected) {
    const json boxes = page.Browser->Evaluate("boxes()");
    std::set<std::string> names;
    for (const json& box : boxes) {
        const std::string name = box[0].get<std::string>();
        names.insert(name);
        SCOPED_TRACE(name);
        const int left = static_cast<int>(box[1].get<double>());
        const int top = static_cast<int>(box[2].get<double>());
        const int width = static_cast<int>(box[3].get<double>());
        const int height = static_cast<int>(box[4].get<double>());
        // A failed ASSERT leaves this function at once, so the remaining boxes go unchecked. The
        // size and edge checks come before the pixel loops because those read the screenshot at
        // every position in the box.
        ASSERT_GT(width, 100);
        ASSERT_GT(height, 100);
        ASSERT_LE(left + width, page.Shot.Width);
        ASSERT_LE(top + height, page.Shot.Height);
        int ink = 0;
        std::set<int> colours;
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x) {
                const Rgb pixel = page.Shot.At(x, y);
                if (!IsInk(pixel)) continue;
                ++ink;
                // Puts each channel into one of 8 steps of 32, so slight shades of one colour
                // mostly count once. Blue (47, 109, 181) gives 1 * 64 + 3 * 8 + 5 = 93, Orange
                // (217, 130, 43) gives 417.
                colours.insert((pixel[0] / 32) * 64 + (pixel[1] / 32) * 8 + pixel[2] / 32);
            }
        }
        // More than half a percent of the box must be inked: over 400 pixels for a box of 400 x
        // 200.
        EXPECT_GT(ink, width * height / 200) << "the chart area is blank";
        EXPECT_GE(colours.size(), 2U);
    }
    // Comparing the sets catches a chart that is missing as well as one that is not expected.
    EXPECT_EQ(names, expected);
}

void ExpectOpenedOffline(LoadedPage& page, const std::string& name) {
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(page.Browser->Errors().empty()) << page.Browser->Errors().front();
    for (const std::string& request : page.Browser->Requests()) {
        // Allowed are the page's own file, matched by its ending, and data: URLs, which carry
        // their content in themselves and need no network.
        EXPECT_TRUE((request.starts_with("file://") && request.ends_with("/" + name + ".html")) ||
                    request.starts_with("data:"))
            << "the page asked for " << request;
    }
    EXPECT_TRUE(page.Drawn.is_array()) << "the charts did not all draw";
}

// ---- a genetic search with its saved network ----

// The page of a run, opened once for the tests of a suite.
template <typename Run>
class ReportInBrowser : public ::testing::Test {
protected:
    // Runs once per suite. Data is kept beside the page because tests take expected positions from
    // the same candidates and rows the page was made from.
    static void SetUpTestSuite() {
        Data = std::make_unique<ReportData>(Run::Data());
        Page = LoadedPage::Load(*Data, Run::Name);
    }
    static void TearDownTestSuite() {
        Page.reset();
        Data.reset();
    }
    // A page that failed to open or to draw fails every test (an exception in the suite's set-up
    // would only skip them).
    void SetUp() override { ASSERT_TRUE(Page->Failure.empty()) << Page->Failure; }

    // Static members of a template exist once per Run, so the genetic and the exhaustive suite
    // each have their own data and page.
    static inline std::unique_ptr<ReportData> Data;
    static inline std::unique_ptr<LoadedPage> Page;
};

// ReportInBrowser needs two things of a Run: Name, used for the page's file and the kept
// screenshot, and a static Data() that builds the report.
struct GeneticRun {
    static constexpr const char* Name = "genetic";
    static ReportData Data() {
        ReportData data = GeneticFixture();
        data.Network = NetworkFixture(150, true);
        return data;
    }
};
using GeneticReport = ReportInBrowser<GeneticRun>;

TEST_F(GeneticReport, OpensFromTheFileWithNoErrorAndAsksForNothingElse) { ExpectOpenedOffline(*Page, "genetic"); }

TEST_F(GeneticReport, EveryChartIsDrawnInItsBox) {
    ExpectEveryChartDrawn(*Page, {"chart-generations", "chart-genetic-time", "chart-slice-learning-rate",
                                  "chart-slice-momentum", "chart-slice-neurons", "chart-slice-epochs",
                                  "chart-predictions", "chart-held-out"});
}

TEST_F(GeneticReport, LinesRunThroughTheBestSoFarAndTheReportedCandidates) {
    struct Case {
        const char* Name;
        const char* Chart;
        double X;
        double Error;  // ten-thousandths
        Rgb Colour;
        bool Drawn;
    };
    // The x values on the generations chart lie halfway between two generations, so the check hits
    // the stretch joining them. At 25.5 the pair 900 (blue expected) and 1000 (no blue) tells the
    // best so far from the generation's own best.
    const Case cases[] = {
        {"best so far while it falls", "generations", 10.5, 1050, Blue, true},
        {"best so far held through worse generations", "generations", 25.5, 900, Blue, true},
        {"not the generation's own best", "generations", 25.5, 1000, Blue, false},
        {"best so far when it falls again", "generations", 45.5, 750, Blue, true},
        {"the reported candidate", "generations", 25.5, 1040, Orange, true},
        {"best so far at 1.3 s, held since 1.0 s", "genetic-time", 1.3, 900, Blue, true},
        {"best so far at the end", "genetic-time", 2.55, 700, Blue, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Errors are listed in ten-thousandths, while the chart's axis takes the error itself:
        // 1050 becomes 0.1050.
        EXPECT_EQ(Page->ColourNear(c.Chart, c.X, c.Error / 1e4, c.Colour), c.Drawn);
    }
}

TEST_F(GeneticReport, PointsStandAtTheirSettingsAndPredictions) {
    // Relies on 16 candidates per generation stored in order: index 49 * 16 = 784 is the first of
    // the fiftieth.
    const ReportCandidate& last = Data->Genetic->Candidates[49 * 16];  // generation 50's lead, 0.0700
    const ReportPrediction& first = Data->Network->Rows[0];
    struct Case {
        const char* Name;
        const char* Chart;
        double X;
        double Y;
        bool Drawn;
    };
    // The rows that expect no ink keep the test honest: a chart inked all over would pass the
    // others. The held-out row needs a value in first.HeldOut, as it is dereferenced.
    const Case cases[] = {
        {"learning rate", "slice-learning-rate", last.Setting.LearningRate, 0.07, true},
        {"momentum", "slice-momentum", last.Setting.Momentum, 0.07, true},
        {"neurons", "slice-neurons", static_cast<double>(last.Setting.Neurons), 0.07, true},
        {"epochs", "slice-epochs", static_cast<double>(last.Setting.Epochs), 0.07, true},
        {"no candidate errs less", "slice-learning-rate", last.Setting.LearningRate, 0.06, false},
        {"the saved network on row 1", "predictions", first.Actual, first.Predicted, true},
        {"no prediction far off", "predictions", 0.5, 1.0, false},
        {"the held-out prediction of row 1", "held-out", first.Actual, *first.HeldOut, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Any dark pixel counts, whatever the mark's colour; the light grid lines do not.
        EXPECT_EQ(Page->AnyNear(c.Chart, c.X, c.Y, 2, IsInk), c.Drawn);
    }
}

// ---- an exhaustive search with a saved network on many rows ----

struct ExhaustiveRun {
    static constexpr const char* Name = "exhaustive";
    static ReportData Data() {
        ReportData data = ExhaustiveFixture();
        data.Network = NetworkFixture(20000, true);
        return data;
    }
};
using ExhaustiveReport = ReportInBrowser<ExhaustiveRun>;

// The fixture's best over epochs for a training, at 2600 epochs.
double BestOverEpochs(int lr, int m, int n) {
    // Takes indices for learning rate and momentum but the neuron count itself. The least error is
    // at 6, 2 and 16, and each step away adds a squared penalty in ten-thousandths: indices 10 and
    // 8 with 16 neurons add 6 * 16 + 9 * 36 = 420, so 0.0420. Counts of 15 and 17 both add 2,
    // which is the tie the heat map test mentions.
    return static_cast<double>(ExhaustiveBestError + 6 * (lr - 6) * (lr - 6) + 9 * (m - 2) * (m - 2) +
                               2 * (n - 16) * (n - 16)) / 1e4;
}

TEST_F(ExhaustiveReport, OpensFromTheFileWithNoErrorAndAsksForNothingElse) { ExpectOpenedOffline(*Page, "exhaustive"); }

TEST_F(ExhaustiveReport, EveryChartIsDrawnInItsBox) {
    ExpectEveryChartDrawn(*Page, {"chart-heatmap-0", "chart-heatmap-1", "chart-heatmap-2", "chart-heatmap-3",
                                  "chart-neurons", "chart-epochs", "chart-exhaustive-time", "chart-progress",
                                  "chart-predictions", "chart-held-out"});
}

TEST_F(ExhaustiveReport, HeatMapCellsHaveTheColoursOfTheirBestErrors) {
    struct Case {
        const char* Name;
        int Map;
        int Neurons;
        int Lr;  // indices
        int M;
    };
    // Map is the chart's number on the page and Neurons the count it must show: 16 first, then 10,
    // 15 and 21. A map showing another count would have colours that disagree with BestOverEpochs.
    const Case cases[] = {
        {"the best cell", 0, 16, 6, 2},
        {"a cell beyond the colour limit", 0, 16, 0, 15},
        {"a middling cell", 0, 16, 10, 8},
        {"a training that diverged late", 0, 16, 14, 3},
        {"the map of 10 neurons", 1, 10, 6, 2},
        {"the map of 15 neurons (before 17 on a tie)", 2, 15, 6, 2},
        {"the map of 21 neurons", 3, 21, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string chart = "heatmap-" + std::to_string(c.Map);
        // Turns indices into axis values: 10 and 8 become learning rate 5.0 and momentum 1.0.
        const auto [x, y] = Page->Where(chart, c.Lr * 0.5, c.M * 0.125);
        // Reads the single pixel at the cell's centre, where the fill is even, so a tolerance of 3
        // is enough here.
        EXPECT_TRUE(Near(Page->Shot.At(x, y), Page->ScaleColour(chart, BestOverEpochs(c.Lr, c.M, c.Neurons)), 3));
    }
    // These are indices 15 and 15. The training there failed, so the formula does not apply and
    // the cell must have the colour for no error.
    const auto [x, y] = Page->Where("heatmap-0", 7.5, 1.875);
    EXPECT_TRUE(Near(Page->Shot.At(x, y), NoError, 3)) << "a failed training's cell is grey";

    // Collects the centre colours of all 16 x 16 = 256 cells. A map drawn in one flat colour would
    // give a single entry.
    std::set<Rgb> cells;
    for (int lr = 0; lr < 16; ++lr) {
        for (int m = 0; m < 16; ++m) {
            const auto [cx, cy] = Page->Where("heatmap-0", lr * 0.5, m * 0.125);
            cells.insert(Page->Shot.At(cx, cy));
        }
    }
    EXPECT_GT(cells.size(), 20U) << "the cells show the errors' range of colours";
}

TEST_F(ExhaustiveReport, LinesAndRowCountsStandWhereTheirDataSays) {
    struct Case {
        const char* Name;
        const char* Chart;
        double X;
        double Y;
        bool Drawn;
    };
    // Rows with and without ink work in pairs. At 8 s there must be ink at 4000 trainings and none
    // at 2000; with 0 neurons the line stands 2 * 16 * 16 = 512 ten-thousandths above the best, so
    // nothing may be drawn down at 0.0300.
    const Case cases[] = {
        {"the best neuron count", "neurons", 16, 0.0147, true},
        {"no neurons", "neurons", 0, BestOverEpochs(6, 2, 0), true},
        {"no neuron count errs less", "neurons", 0, 0.0300, false},
        {"the best training at no epochs", "epochs", 0, 0.0797, true},
        {"the best training at 6000 epochs", "epochs", 6000, 0.0249, true},
        {"the best found by 6.11 s, held to the end", "exhaustive-time", 10.0, 0.0147, true},
        {"4000 trainings by 8 s", "progress", 8.0, 4000, true},
        {"not 2000 trainings", "progress", 8.0, 2000, false},
        {"rows near the diagonal", "predictions", 1.0, 1.0, true},
        {"no row far off", "predictions", 0.5, 1.0, false},
        {"held-out rows near the diagonal", "held-out", 0.0, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Page->AnyNear(c.Chart, c.X, c.Y, 2, IsInk), c.Drawn);
    }
}

// ---- a page rewritten while the search runs ----

// The steady clock ten times as fast, so that the report's pages follow each other every second.
class FastClock final : public engine::IMonotonicClock {
public:
    // Only the time since Start_ is stretched, so the clock begins at the true time and never runs
    // backwards: half a second after the start it reads 5 s later.
    time_point Now() override { return Start_ + 10 * (std::chrono::steady_clock::now() - Start_); }

private:
    time_point Start_ = std::chrono::steady_clock::now();
};

// A genetic search in this process that runs until it is stopped, writing its report.
class RunningSearch {
public:
    explicit RunningSearch(const fs::path& report) {
        // The context holds pointers to this object's own members, so they must stay in place for
        // as long as the thread runs.
        Context_.Out = &Out_;
        Context_.Err = &Err_;
        Context_.Interrupt = &Interrupt_;
        Context_.ReportClock = &Clock_;
        // A target of 0 and a hundred million generations keep the search from finishing by itself
        // within the test.
        Arguments_ = {"kelvorn-search", std::string(KELVORN_TOOL_TEST_DATA) + "/wave.txt", "--target", "0",
                      "--generations", "100000000", "--seed", "5", "--jobs", "2", "--quiet", "--report",
                      report.string()};
        // Started last, because the thread reads Arguments_ and Context_ without a lock.
        Thread_ = std::thread([this] {
            std::vector<const char*> argv;
            // These pointers refer to the strings in Arguments_, which must not change until the
            // thread has been joined.
            for (const std::string& argument : Arguments_) argv.push_back(argument.c_str());
            Status_ = RunTool(static_cast<int>(argv.size()), argv.data(), Context_);
            // Set after Status_, once RunTool has returned; the test polls it to notice a search
            // that ended too early.
            Ended_.store(true);
        });
    }
    ~RunningSearch() {
        // Covers a test that returns early on a failed ASSERT: destroying a thread that is still
        // joinable would end the whole process. After Stop the thread is no longer joinable and
        // nothing is left to do.
        if (Thread_.joinable()) Stop();
    }
    bool Ended() const { return Ended_.load(); }
    // Stops the search as SIGINT would and waits for it to write its results; its exit status.
    int Stop() {
        // Call this once only, as joining a second time throws. Status_ is a plain int and may be
        // read because the join comes first.
        Interrupt_.store(SIGINT);
        Thread_.join();
        return Status_;
    }
    // The string stream has no lock, so read it only once Ended() is true or Stop has returned.
    std::string Messages() const { return Err_.str(); }

private:
    std::vector<std::string> Arguments_;
    std::ostringstream Out_, Err_;
    std::atomic<int> Interrupt_{0};
    FastClock Clock_;
    ToolContext Context_;
    std::atomic<bool> Ended_{false};
    int Status_ = -1;
    std::thread Thread_;
};

TEST(RunningReport, OpensSaysItIsRunningAndReloadsUntilTheFinalPageReplacesIt) {
    // Declared before the search and the browser, so both are gone before the folder is destroyed.
    testsupport::ProgramFolder folder;
    const fs::path page = fs::path(folder.Path()) / "running.html";
    RunningSearch search(page);
    // A page written once the first generation has been scored, not the start's.
    const auto scored = [&] {
        // All three fragments are needed: the running line, a generation number and the section of
        // the genetic charts. The loop below tries again every 5 ms and gives up if the search
        // ends.
        const std::string text = fixtures::ReadFile(page);
        return text.find("<p id=\"running\">running, updated at ") != std::string::npos &&
               text.find(": generation ") != std::string::npos && text.find("<section id=\"genetic\">") != std::string::npos;
    };
    while (!scored() && !search.Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(search.Ended()) << search.Messages();

    HeadlessChromium browser(KELVORN_CHROMIUM, fs::path(folder.Path()) / "profile",
                             fs::path(folder.Path()) / "chromium.log");
    browser.Open(page, 1280);
    // Gives the line's text only if it exists and takes up height, so an absent line and a hidden
    // one both come back empty.
    const std::string runningLine =
        "(() => { const line = document.getElementById('running');"
        " return line && line.getBoundingClientRect().height > 0 ? line.textContent : ''; })()";
    EXPECT_TRUE(browser.Evaluate(runningLine).get<std::string>().starts_with("running, updated at "));
    EXPECT_TRUE(browser.Evaluate("kelvornReport.drawn").is_array()) << "the charts did not all draw";
    const std::string reloads = "document.querySelectorAll('meta[http-equiv=\"refresh\"]').length";
    EXPECT_EQ(browser.Evaluate(reloads), 1);
    // Noted while the search still runs, so that a later, higher count proves the page reloaded by
    // itself.
    const int opened = browser.Loads();

    // An interrupted run ends with 128 plus the signal number, here 130. Once Stop has returned,
    // the results are written.
    ASSERT_EQ(search.Stop(), 128 + SIGINT) << search.Messages();
    // Each reload shows the page as it is then: the running page until the final page is in place.
    for (int reload = 0;; ++reload) {
        // The count is read before the page is looked at. If a reload comes in between, the wait
        // below already sees a higher count; read afterwards, it could wait for another reload
        // that the final page never makes.
        const int loads = browser.Loads();
        if (browser.Evaluate(runningLine).get<std::string>().empty()) break;
        // Bounds the loop: a page that still says it is running after ten reloads fails the test
        // instead of hanging it.
        ASSERT_LT(reload, 10) << "the page still says it is running";
        browser.WaitForLoads(loads);
    }
    EXPECT_GT(browser.Loads(), opened) << "the page was reloaded";
    EXPECT_EQ(browser.Evaluate(reloads), 0) << "the final page does not reload";
    EXPECT_TRUE(browser.Evaluate("kelvornReport.drawn").is_array()) << "the charts did not all draw";
    EXPECT_EQ(browser.Evaluate("document.querySelector('#run').innerText.includes('interrupted')"), true);
    EXPECT_TRUE(browser.Errors().empty()) << browser.Errors().front();
    for (const std::string& request : browser.Requests()) {
        // Stricter than the check for the fixed pages: each reload must ask for exactly this file,
        // by its absolute path.
        EXPECT_TRUE(request == "file://" + fs::absolute(page).string() || request.starts_with("data:"))
            << "the page asked for " << request;
    }
}

}  // namespace
}  // namespace kelvorn::tool::testing
