// The progress display without a screen: its texts, its chart and the order of its steps, checked
// through recorded drawing operations.

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/testing/DecodingCases.h"
#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/ui/LocaleNumberFormat.h"
#include "kelvorn/ui/SearchProgress.h"

namespace kelvorn::ui {
namespace {

using evaluation::FourDecimal;
using evaluation::PureBlue;
using evaluation::PureRed;
using testsupport::SurfaceOp;

// The window side, with a scripted evaluation and one log of everything in the order it happened.
class FakeWindow final : public IProgressWindow {
public:
    std::vector<std::string> Log;  // "text:<text>", "evaluate", "message:<text>", "draw"
    std::vector<std::string> Texts;
    testsupport::RecordingSurface Surface;
    evaluation::NetworkParameters Settings;
    FourDecimal Error = FourDecimal::FromTenThousandths(500);
    int Evaluations = 0;
    std::optional<std::string> MessageTitle;
    bool Abort = false;

    // Drawing goes into the same log as texts, evaluations and messages, so a test can check the
    // order across all four. Each surface operation adds one "draw".
    FakeWindow() {
        Surface.OnOperation = [this] { Log.push_back("draw"); };
    }
    void SetChromosomesText(std::string_view text) override {
        Texts.emplace_back(text);
        Log.push_back("text:" + std::string(text));
    }
    evaluation::IDrawingSurface& WindowSurface() override { return Surface; }
    void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                     loader::MessageIcon icon) override {
        EXPECT_EQ(icon, loader::MessageIcon::Information);
        // MessageTitle stays empty when the caller passes no title, which lets a test tell a
        // missing title from an empty one.
        if (title) MessageTitle = std::string(*title);
        Log.push_back("message:" + std::string(text));
    }
    evaluation::NetworkParameters& Parameters() override { return Settings; }
    FourDecimal EvaluateCandidate(const engine::GeneValues& values) override {
        ++Evaluations;
        Log.push_back("evaluate");
        // The call is counted and logged before it throws, but Settings and the returned error are
        // never reached.
        if (Abort) throw engine::SearchStopped(engine::StopReason::Failed, "stopped");
        // Like the real evaluation: decodes again, then the second load puts the column count into
        // Neurons.
        evaluation::DecodeParameters(values, Settings);
        Settings.Neurons = 3;
        return Error;
    }
};

// Display is built from the other three members, so it must stay declared after them: members are
// initialised in declaration order.
struct Fixture {
    ProgressState State;
    FakeWindow Window;
    LocaleNumberFormat Format{QLocale::c()};
    SearchProgress Display{State, Window, Format};

    Fixture() { State.TargetError = 0.05; }
    // One BestSolution with the engine's members, as the engine raises it.
    double BestSolution(double fitness, engine::GeneValues values = {1, 2, 3, 4, 5, 6, 7, 8}) {
        // The handler takes its arguments by reference and overwrites the fitness. Local copies
        // keep the fixture's string unchanged, and the return value hands the written-back fitness
        // to the test.
        std::string chromosome = Chromosome;
        Display.GA_BestSolution(chromosome, fitness, values);
        return fitness;
    }
    // Eight groups of four binary digits, 0001 to 1000, which match the default gene values 1 to
    // 8.
    std::string Chromosome = "00010010001101000101011001111000";
};

// Takes doubles so that tests can write the chart formulas as they are, and narrows the results to
// the floats a SurfaceOp holds.
SurfaceOp Line(double x1, double y1, double x2, double y2, evaluation::Colour colour) {
    return {SurfaceOp::Line, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
            static_cast<float>(y2), colour};
}

// --- Texts -------------------------------------------------------------------------------------

TEST(ProgressTexts, EntryAndSummaryForSeveralCandidates) {
    using testsupport::DecodingCases;
    struct Case {
        const testsupport::DecodingCase& Candidate;
        FourDecimal Error;
        double Fitness;
        const char* ErrorText;
        const char* FitnessText;
    };
    const Case cases[] = {
        {DecodingCases[0], FourDecimal::FromTenThousandths(500), 1.3, "0.05", "1.3"},
        {DecodingCases[1], FourDecimal::FromTenThousandths(1234), 2.0625, "0.1234", "2.0625"},
        {DecodingCases[2], FourDecimal(), 1, "", "1"},  // an empty error
        {DecodingCases[3], FourDecimal::FromTenThousandths(20000), 1.1, "2", "1.1"},  // a whole error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Candidate.Name);
        Fixture fx;
        fx.Window.Error = c.Error;
        // The fitness of 0.5 appears nowhere in the expected entry, which shows the error instead.
        // The chromosome text is the same for every case while the genes differ, so the parameters
        // must come from the gene values and not from the digits.
        fx.BestSolution(0.5, c.Candidate.Genes);
        const std::string expectedEntry = "\r\nChromosome: " + fx.Chromosome + "\r\nError: " + c.ErrorText +
                                          "\r\n\r\n" + c.Candidate.ParametersText;
        EXPECT_EQ(fx.Window.Texts.back(), expectedEntry);

        std::string chromosome = fx.Chromosome;
        double fitness = c.Fitness;
        engine::GeneValues values = c.Candidate.Genes;
        fx.Display.GA_Solved(chromosome, fitness, values);
        EXPECT_EQ(fx.Window.Texts.back(), "Best Neural Network\r\n\r\nChromosome: " + fx.Chromosome +
                                              "\r\nFitness: " + c.FitnessText + "\r\n\r\n" +
                                              c.Candidate.ParametersText);
    }
}

// With genes 3 and 4 the decoded count is 3 + 4 = 7, but the evaluation then overwrites Neurons
// with 3. The entry must therefore use values that the evaluation cannot change.
TEST(ProgressTexts, ParametersAreTheDecodedOnesNotThoseLeftByTheEvaluation) {
    Fixture fx;
    fx.BestSolution(1.0);
    // The evaluation leaves Neurons at the file's column count (3); the entry shows V3 + V4.
    EXPECT_NE(fx.Window.Texts.back().find("Neurons: 7\r\n"), std::string::npos);
    // Confirms that the overwrite did happen; without it the check above would prove nothing.
    EXPECT_EQ(fx.Window.Settings.Neurons, 3);
}

// --- BestSolution's steps ----------------------------------------------------------------------

TEST(BestSolution, WritesTargetMinusFitnessBackAndPlotsIt) {
    Fixture fx;
    // A target of 0.05 and a fitness of 1.3 give -1.25, which goes both to the caller's variable
    // and to the chart as its last plotted value.
    EXPECT_DOUBLE_EQ(fx.BestSolution(1.3), 0.05 - 1.3);
    EXPECT_EQ(fx.State.Chart.LastFitness, 0.05 - 1.3);
}

TEST(BestSolution, StepsRunInOrderAndTheEntryReplacesTheText) {
    Fixture fx;
    fx.BestSolution(1.0);  // call 1: no emptying
    fx.BestSolution(1.0);  // call 2: emptied first
    // The first call logs four items: evaluate, the entry and two draws. The second begins after
    // them and has a fifth, the empty text in front.
    const std::vector<std::string> secondCall(fx.Window.Log.begin() + 4, fx.Window.Log.end());
    ASSERT_EQ(secondCall.size(), 5u);
    EXPECT_EQ(secondCall[0], "text:");
    EXPECT_EQ(secondCall[1], "evaluate");
    // rfind with position 0 matches only at the start of the string, so this is a prefix test.
    EXPECT_EQ(secondCall[2].rfind("text:\r\nChromosome: ", 0), 0u);
    EXPECT_EQ(secondCall[3], "draw");
    EXPECT_EQ(secondCall[4], "draw");
}

// The count alternates between 1 and 0, and the box is emptied on the calls that bring it back to
// 0.
TEST(BestSolution, DisplayCountEmptiesTheBoxOnEverySecondCall) {
    Fixture fx;
    fx.State.DisplayCount = 0;
    const std::int16_t expectedCount[] = {1, 0, 1, 0};
    const bool expectEmptied[] = {false, true, false, true};
    for (int call = 0; call < 4; ++call) {
        SCOPED_TRACE(call + 1);
        fx.Window.Texts.clear();
        fx.BestSolution(1.0);
        EXPECT_EQ(fx.State.DisplayCount, expectedCount[call]);
        ASSERT_FALSE(fx.Window.Texts.empty());
        // An emptying call sets two texts, the first of them empty; the other calls set just the
        // entry.
        EXPECT_EQ(fx.Window.Texts.size() == 2 && fx.Window.Texts.front().empty(), expectEmptied[call]);
    }
}

// The exception must pass through the handler to the caller, and the evaluation comes before the
// chart step, so neither the surface nor ChartX is touched.
TEST(BestSolution, AbortedEvaluationDrawsNothingAndLeavesTheChart) {
    Fixture fx;
    fx.Window.Abort = true;
    EXPECT_THROW(fx.BestSolution(1.0), engine::SearchStopped);
    EXPECT_TRUE(fx.Window.Surface.Ops.empty());
    EXPECT_EQ(fx.State.Chart.ChartX, 0);
}

// --- Chart -------------------------------------------------------------------------------------

TEST(Chart, FirstCallOfARunStartsAtTheBaselines) {
    Fixture fx;
    fx.BestSolution(1.3);  // f = -1.25
    // Repeats the handler's subtraction instead of writing -1.25, so that the exact comparisons
    // below do not depend on rounding.
    const double f = 0.05 - 1.3;
    // Blue runs from 1000 to 987.5 and red from 1650 to 1637.5. The change is measured from an
    // initial fitness of 0, so it is 1.25.
    const std::vector<SurfaceOp> expected = {
        Line(0, 1000, 50, f * 10 + 1000, PureBlue),
        Line(0, 1650, 50, (150 - (-f) * 10) + 1500, PureRed),
    };
    EXPECT_EQ(fx.Window.Surface.Ops, expected);
    EXPECT_EQ(fx.State.Chart.ChartX, 50);
    EXPECT_EQ(fx.State.Chart.MaxDelta, -f);
    EXPECT_EQ(fx.State.Chart.LastMaxDelta, -f);
}

TEST(Chart, EnginePassingBackTheStoredValueFlipsTheSign) {
    Fixture fx;
    double fitness = 1.3;
    engine::GeneValues values{1, 2, 3, 4, 5, 6, 7, 8};
    std::string chromosome = fx.Chromosome;
    fx.Display.GA_BestSolution(chromosome, fitness, values);
    // The engine kept no new best, so it hands back what the handler stored.
    fx.Display.GA_BestSolution(chromosome, fitness, values);

    const double f1 = 0.05 - 1.3;
    const double f2 = 0.05 - f1;
    EXPECT_EQ(fitness, f2);
    EXPECT_NEAR(f2, 1.3, 1e-12);
    ASSERT_EQ(fx.Window.Surface.Ops.size(), 4u);
    // The second call's lines start where the first call's ended: blue goes from 987.5 to 1013 and
    // red from 1637.5 to 1624.5.
    EXPECT_EQ(fx.Window.Surface.Ops[2], Line(50, f1 * 10 + 1000, 100, f2 * 10 + 1000, PureBlue));
    EXPECT_EQ(fx.Window.Surface.Ops[3],
              Line(50, (150 - (-f1) * 10) + 1500, 100, (150 - (f2 - f1) * 10) + 1500, PureRed));
}

// --- Solved ------------------------------------------------------------------------------------

TEST(Solved, ShowsTheSummaryAndTheMessageWithoutDrawingOrEvaluating) {
    Fixture fx;
    // Values other than the initial ones, so that a reset or a step by the handler would show up
    // below.
    fx.State.DisplayCount = 1;
    fx.State.Chart.ChartX = 350;
    std::string chromosome = fx.Chromosome;
    double fitness = 1.25;
    engine::GeneValues values{1, 2, 3, 4, 5, 6, 7, 8};
    fx.Display.GA_Solved(chromosome, fitness, values);

    // Unlike GA_BestSolution, this handler leaves the caller's fitness as it was.
    EXPECT_EQ(fitness, 1.25);
    EXPECT_EQ(fx.Window.Evaluations, 0);
    EXPECT_TRUE(fx.Window.Surface.Ops.empty());
    EXPECT_EQ(fx.State.DisplayCount, 1);
    EXPECT_EQ(fx.State.Chart.ChartX, 350);
    // Two items mean one text and one message: the box is not emptied first, and the summary is
    // already in it when the message appears.
    ASSERT_EQ(fx.Window.Log.size(), 2u);
    EXPECT_EQ(fx.Window.Log[0].rfind("text:Best Neural Network\r\n", 0), 0u);
    EXPECT_EQ(fx.Window.Log[1], "message:Fittest Neural Network Found!");
    EXPECT_FALSE(fx.Window.MessageTitle.has_value());  // so the box carries the application title
    // No evaluation ran, so the handler itself decoded the genes into the window's settings: (5 +
    // 6 + 7 + 8) * 100 = 2600.
    EXPECT_EQ(fx.Window.Settings.Epochs, 2600);
}

}  // namespace
}  // namespace kelvorn::ui
