// The progress display without a screen: its texts, its chart and the order of its steps, checked
// through recorded drawing operations; and the window's number format and twips conversion.

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/ui/NumberText.h"
#include "kelvorn/ui/RetainedSurface.h"
#include "kelvorn/ui/SearchProgress.h"

namespace kelvorn::ui {
namespace {

using evaluation::FourDecimal;
using evaluation::PureBlue;
using evaluation::PureRed;
using testing::SurfaceOp;

// The window side, with a scripted evaluation and one log of everything in the order it happened.
class FakeWindow final : public IProgressWindow {
public:
    std::vector<std::string> log;  // "text:<text>", "evaluate", "message:<text>", "draw"
    std::vector<std::string> texts;
    testing::RecordingSurface surface;
    evaluation::NetworkParameters parameters;
    FourDecimal error = FourDecimal::FromTenThousandths(500);
    int evaluations = 0;
    std::optional<std::string> messageTitle;
    bool abort = false;

    // The hook captures this, so drawing lands in the same log as texts, evaluations and messages.
    // A copied FakeWindow would keep logging into the object it was copied from.
    FakeWindow() {
        surface.beforeEach = [this] { log.push_back("draw"); };
    }
    void SetChromosomesText(std::string_view text) override {
        // The bare text goes to texts and the prefixed one to log. An emptied box therefore shows
        // up as an empty string in texts and as "text:" in log.
        texts.emplace_back(text);
        log.push_back("text:" + std::string(text));
    }
    evaluation::IDrawingSurface& WindowSurface() override { return surface; }
    void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                     evaluation::MessageIcon icon) override {
        // Checking the icon here covers each test that makes the display show a message.
        EXPECT_EQ(icon, evaluation::MessageIcon::Information);
        // messageTitle stays empty when the display passes no title, which keeps "no title"
        // distinct from an empty one.
        if (title) messageTitle = std::string(*title);
        log.push_back("message:" + std::string(text));
    }
    evaluation::NetworkParameters& Parameters() override { return parameters; }
    FourDecimal EvaluateCandidate(const engine::GeneValues& values) override {
        ++evaluations;
        log.push_back("evaluate");
        // The throw comes after the call is counted and logged but before anything is decoded, so
        // an aborted evaluation still appears in log and leaves parameters and error as they were.
        if (abort) throw evaluation::SearchAborted("stopped");
        // Like the real evaluation: decodes again, then the second load puts the column count into
        // Neurons.
        evaluation::DecodeParameters(values, parameters);
        // The value 3 differs from the 7 that genes 1 to 8 decode to, so a text built from
        // parameters after the evaluation would show the wrong number.
        parameters.Neurons = 3;
        return error;
    }
};

// Members are initialised in declaration order, and display is built from state, window and
// format, so it has to stay last.
struct Fixture {
    ProgressState state;
    FakeWindow window;
    LocaleNumberFormat format{QLocale::c()};
    SearchProgress display{state, window, format};

    // The target is set after display has been constructed. The tests rely on the display reading
    // it from state during the call, not taking a copy of it up front.
    Fixture() { state.TargetError = 0.05; }
    // One BestSolution with the engine's members, as the engine raises it.
    double BestSolution(double fitness, engine::GeneValues values = {1, 2, 3, 4, 5, 6, 7, 8}) {
        // The handler works on local copies and overwrites fitness with its result, which is what
        // the caller gets back. A test that needs the engine's own variable to carry over between
        // calls must call the display directly.
        std::string chromosome = Chromosome;
        display.GA_BestSolution(chromosome, fitness, values);
        return fitness;
    }
    // Read as groups of four bits this is 1 to 8, the default genes. Cases with other genes keep
    // the same string, because the display prints the chromosome it is handed and does not rebuild
    // it from the values.
    std::string Chromosome = "00010010001101000101011001111000";
};

// Coordinates are computed in double and narrowed to float here, so that expected operations can
// be compared exactly with the recorded ones.
SurfaceOp Line(double x1, double y1, double x2, double y2, evaluation::Colour colour) {
    return {SurfaceOp::Line, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
            static_cast<float>(y2), colour};
}

// --- Texts -------------------------------------------------------------------------------------

TEST(ProgressTexts, EntryAndSummaryForSeveralCandidates) {
    struct Case {
        const char* name;
        engine::GeneValues values;
        FourDecimal error;
        double fitness;
        const char* parameters;
        const char* errorText;
        const char* fitnessText;
    };
    // For genes 1 to 8 the expected figures are 1 * 0.5 = 0.5, 2 * 0.125 = 0.25, 3 + 4 = 7 and (5
    // + 6 + 7 + 8) * 100 = 2600. The other rows cover the upper and lower ends of the genes and an
    // error without decimals.
    const Case cases[] = {
        {"genes 1 to 8", {1, 2, 3, 4, 5, 6, 7, 8}, FourDecimal::FromTenThousandths(500), 1.3,
         "Learning Rate: 0.5\r\nMomentum: 0.25\r\nNeurons: 7\r\nEpochs: 2600", "0.05", "1.3"},
        {"all 15, four decimals", {15, 15, 15, 15, 15, 15, 15, 15}, FourDecimal::FromTenThousandths(1234),
         2.0625, "Learning Rate: 7.5\r\nMomentum: 1.875\r\nNeurons: 30\r\nEpochs: 6000", "0.1234", "2.0625"},
        {"all 0, empty error", {0, 0, 0, 0, 0, 0, 0, 0}, FourDecimal(), 1,
         "Learning Rate: 0\r\nMomentum: 0\r\nNeurons: 0\r\nEpochs: 0", "", "1"},
        {"whole error", {3, 5, 0, 1, 0, 0, 0, 1}, FourDecimal::FromTenThousandths(20000), 1.1,
         "Learning Rate: 1.5\r\nMomentum: 0.625\r\nNeurons: 1\r\nEpochs: 100", "2", "1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        fx.window.error = c.error;
        // The fitness of 0.5 has no effect on the expected entry, which shows the error from the
        // evaluation instead.
        fx.BestSolution(0.5, c.values);
        const std::string expectedEntry = "\r\nChromosome: " + fx.Chromosome + "\r\nError: " + c.errorText +
                                          "\r\n\r\n" + c.parameters;
        EXPECT_EQ(fx.window.texts.back(), expectedEntry);

        std::string chromosome = fx.Chromosome;
        double fitness = c.fitness;
        engine::GeneValues values = c.values;
        // The evaluation above left Neurons at 3, so the summary can match only if the values are
        // decoded again. The fitness appears as passed in, not subtracted from the target.
        fx.display.GA_Solved(chromosome, fitness, values);
        EXPECT_EQ(fx.window.texts.back(), "Best Neural Network\r\n\r\nChromosome: " + fx.Chromosome +
                                              "\r\nFitness: " + c.fitnessText + "\r\n\r\n" + c.parameters);
    }
}

TEST(ProgressTexts, ParametersAreTheDecodedOnesNotThoseLeftByTheEvaluation) {
    Fixture fx;
    fx.BestSolution(1.0);
    // The evaluation leaves Neurons at the file's column count (3); the entry shows V3 + V4.
    EXPECT_NE(fx.window.texts.back().find("Neurons: 7\r\n"), std::string::npos);
    EXPECT_EQ(fx.window.parameters.Neurons, 3);
}

TEST(ErrorText, DigitsComeFromTheCountWithTrailingZerosDropped) {
    struct Case {
        FourDecimal error;
        const char* point;
        const char* expected;
    };
    // The count is in ten-thousandths: 500 is 0.0500 and becomes 0.05, while 10000 loses its point
    // as well. The two extremes have 19 digits, more than a double can hold, and the smallest has
    // no positive counterpart in 64 bits, so simply negating it would overflow. An empty error
    // gives an empty text, whereas zero gives "0".
    const Case cases[] = {
        {FourDecimal::FromTenThousandths(500), ".", "0.05"},
        {FourDecimal::FromTenThousandths(0), ".", "0"},
        {FourDecimal::FromTenThousandths(12345), ".", "1.2345"},
        {FourDecimal::FromTenThousandths(10000), ".", "1"},
        {FourDecimal::FromTenThousandths(1), ".", "0.0001"},
        {FourDecimal::FromTenThousandths(-9500), ".", "-0.95"},
        {FourDecimal::FromTenThousandths(std::numeric_limits<std::int64_t>::max()), ".",
         "922337203685477.5807"},
        {FourDecimal::FromTenThousandths(std::numeric_limits<std::int64_t>::min()), ".",
         "-922337203685477.5808"},
        {FourDecimal::FromTenThousandths(500), ",", "0,05"},
        {FourDecimal(), ".", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FourDecimalText(c.error, c.point), c.expected);
    }
}

TEST(NumberFormat, ShortestFifteenDigitsInTheLocaleWithoutGroups) {
    struct Case {
        QLocale locale;
        double value;
        const char* expected;
    };
    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    // Fifteen digits hide binary noise: 0.1 + 0.2 is 0.30000000000000004 at seventeen digits but
    // 0.3 here. The fifteen-digit whole number must not switch to an exponent, and 1234567.25 must
    // not gain German group separators.
    const Case cases[] = {
        {c, 0.5, "0.5"},          {c, 1.875, "1.875"},        {c, -0.95, "-0.95"},
        {c, 2600, "2600"},        {c, 6000, "6000"},          {c, 0.1 + 0.2, "0.3"},
        {c, 1.0 / 3, "0.333333333333333"},                    {c, 123456789012345.0, "123456789012345"},
        {c, 0.05 - 1.3, "-1.25"}, {german, 0.5, "0,5"},       {german, -0.95, "-0,95"},
        {german, 2600, "2600"},   {german, 1234567.25, "1234567,25"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        EXPECT_EQ(LocaleNumberFormat(k.locale).Number(k.value), k.expected);
    }
    const LocaleNumberFormat germanFormat(german);
    EXPECT_EQ(germanFormat.Integer(2600), "2600");
    EXPECT_EQ(germanFormat.Error(FourDecimal::FromTenThousandths(500)), "0,05");
    EXPECT_EQ(germanFormat.Error(FourDecimal::FromTenThousandths(-12345)), "-1,2345");
    EXPECT_EQ(germanFormat.Error(FourDecimal()), "");
}

// --- BestSolution's steps ----------------------------------------------------------------------

TEST(BestSolution, WritesTargetMinusFitnessBackAndPlotsIt) {
    Fixture fx;
    // The expected value is written as the same subtraction the handler makes, not as -1.25, so
    // rounding cannot upset the exact comparison of the stored value below.
    EXPECT_DOUBLE_EQ(fx.BestSolution(1.3), 0.05 - 1.3);
    EXPECT_EQ(fx.state.LastFitness, 0.05 - 1.3);
}

TEST(BestSolution, StepsRunInOrderAndTheEntryReplacesTheText) {
    Fixture fx;
    fx.BestSolution(1.0);  // call 1: no emptying
    fx.BestSolution(1.0);  // call 2: emptied first
    // The first call logs four entries: the evaluation, the entry text and two lines. Skipping
    // them leaves the second call, which has one more for the emptying.
    const std::vector<std::string> secondCall(fx.window.log.begin() + 4, fx.window.log.end());
    ASSERT_EQ(secondCall.size(), 5u);
    EXPECT_EQ(secondCall[0], "text:");
    EXPECT_EQ(secondCall[1], "evaluate");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(secondCall[2].rfind("text:\r\nChromosome: ", 0), 0u);
    EXPECT_EQ(secondCall[3], "draw");
    EXPECT_EQ(secondCall[4], "draw");
}

TEST(BestSolution, DisplayCountEmptiesTheBoxOnEverySecondCall) {
    Fixture fx;
    fx.state.DisplayCount = 0;
    const std::int16_t expectedCount[] = {1, 0, 1, 0};
    const bool expectEmptied[] = {false, true, false, true};
    for (int call = 0; call < 4; ++call) {
        SCOPED_TRACE(call + 1);
        // Texts from earlier calls must go first, since the check below counts those of a single
        // call: one for a plain entry, two when the box was emptied before it.
        fx.window.texts.clear();
        fx.BestSolution(1.0);
        EXPECT_EQ(fx.state.DisplayCount, expectedCount[call]);
        ASSERT_FALSE(fx.window.texts.empty());
        EXPECT_EQ(fx.window.texts.size() == 2 && fx.window.texts.front().empty(), expectEmptied[call]);
    }
}

TEST(BestSolution, AbortedEvaluationDrawsNothingAndLeavesTheChart) {
    Fixture fx;
    fx.window.abort = true;
    // The exception passes out through the handler. As the evaluation comes before the chart step,
    // neither line is drawn and ChartX does not advance.
    EXPECT_THROW(fx.BestSolution(1.0), evaluation::SearchAborted);
    EXPECT_TRUE(fx.window.surface.ops.empty());
    EXPECT_EQ(fx.state.ChartX, 0);
}

// --- Chart -------------------------------------------------------------------------------------

TEST(Chart, FirstCallOfARunStartsAtTheBaselines) {
    Fixture fx;
    fx.BestSolution(1.3);  // f = -1.25
    const double f = 0.05 - 1.3;
    // Fitness is drawn first, from 1000 to about 987.5. The change from the initial 0 is 1.25, so
    // the second line runs from 1650, the height for no change, to about 1637.5.
    const std::vector<SurfaceOp> expected = {
        Line(0, 1000, 50, f * 10 + 1000, PureBlue),
        Line(0, 1650, 50, (150 - (-f) * 10) + 1500, PureRed),
    };
    EXPECT_EQ(fx.window.surface.ops, expected);
    EXPECT_EQ(fx.state.ChartX, 50);
    EXPECT_EQ(fx.state.MaxDelta, -f);
    EXPECT_EQ(fx.state.LastMaxDelta, -f);
}

TEST(Chart, MaxDeltaGrowsOnlyOnAStrictlyLargerChange) {
    ProgressState state;
    testing::RecordingSurface surface;
    ChartStep(state, -1.0, surface);  // delta 1
    ChartStep(state, -1.5, surface);  // delta 0.5
    ChartStep(state, -3.5, surface);  // delta 2
    // Each step adds a blue line and then a red one, so red lines have odd indexes. The change of
    // 0.5 leaves the maximum at 1 and the line flat at 150 - 10 + 1500 = 1640; the change of 2
    // lifts it to 1630.
    EXPECT_EQ(surface.ops[3], Line(50, 1640, 100, 1640, PureRed));
    EXPECT_EQ(surface.ops[5], Line(100, 1640, 150, 1630, PureRed));
    EXPECT_EQ(state.MaxDelta, 2.0);
}

TEST(Chart, ClearsOnlyWhenChartXPasses7000) {
    ProgressState state;
    state.ChartX = 6950;
    // Starting from the fitness that is then passed in makes the change zero, so the blue line
    // stays level at -1 * 10 + 1000 = 990 and only the x positions matter.
    state.LastFitness = -1.0;
    testing::RecordingSurface surface;

    ChartStep(state, -1.0, surface);
    EXPECT_EQ(state.ChartX, 7000);
    ASSERT_EQ(surface.ops.size(), 2u);
    EXPECT_EQ(surface.ops[0], Line(6950, 990, 7000, 990, PureBlue));

    // This step reaches 7050, past the limit. Both lines are still drawn before the clear, and
    // only then does ChartX return to 0.
    ChartStep(state, -1.0, surface);
    ASSERT_EQ(surface.ops.size(), 5u);
    EXPECT_EQ(surface.ops[2], Line(7000, 990, 7050, 990, PureBlue));
    EXPECT_EQ(surface.ops[3].x2, 7050.0f);
    EXPECT_EQ(surface.ops[4].kind, SurfaceOp::Clear);
    EXPECT_EQ(state.ChartX, 0);
    EXPECT_EQ(state.LastFitness, -1.0);

    // Clearing resets x but not the last fitness, so the next line starts at 990 and not at the
    // 1000 baseline of a fresh run.
    ChartStep(state, -1.0, surface);
    EXPECT_EQ(surface.ops[5], Line(0, 990, 50, 990, PureBlue));
}

TEST(Chart, EnginePassingBackTheStoredValueFlipsTheSign) {
    Fixture fx;
    double fitness = 1.3;
    engine::GeneValues values{1, 2, 3, 4, 5, 6, 7, 8};
    std::string chromosome = fx.Chromosome;
    fx.display.GA_BestSolution(chromosome, fitness, values);
    // The engine kept no new best, so it hands back what the handler stored.
    fx.display.GA_BestSolution(chromosome, fitness, values);

    const double f1 = 0.05 - 1.3;
    const double f2 = 0.05 - f1;
    // The handler's result must equal the repeated subtraction exactly, but two roundings may
    // leave that slightly off 1.3, hence the tolerance in the next check.
    EXPECT_EQ(fitness, f2);
    EXPECT_NEAR(f2, 1.3, 1e-12);
    ASSERT_EQ(fx.window.surface.ops.size(), 4u);
    // Blue goes from about 987.5 to 1013. The change of about 2.55 is a new maximum, so red climbs
    // from about 1637.5 to 1624.5.
    EXPECT_EQ(fx.window.surface.ops[2], Line(50, f1 * 10 + 1000, 100, f2 * 10 + 1000, PureBlue));
    EXPECT_EQ(fx.window.surface.ops[3],
              Line(50, (150 - (-f1) * 10) + 1500, 100, (150 - (f2 - f1) * 10) + 1500, PureRed));
}

// --- Solved ------------------------------------------------------------------------------------

TEST(Solved, ShowsTheSummaryAndTheMessageWithoutDrawingOrEvaluating) {
    Fixture fx;
    // Neither starting value is a default-looking zero, so a reset would be noticed. A count of 1
    // is also the state in which GA_BestSolution would empty the box.
    fx.state.DisplayCount = 1;
    fx.state.ChartX = 350;
    std::string chromosome = fx.Chromosome;
    double fitness = 1.25;
    engine::GeneValues values{1, 2, 3, 4, 5, 6, 7, 8};
    fx.display.GA_Solved(chromosome, fitness, values);

    // Unlike GA_BestSolution, this handler leaves the caller's fitness alone.
    EXPECT_EQ(fitness, 1.25);
    EXPECT_EQ(fx.window.evaluations, 0);
    EXPECT_TRUE(fx.window.surface.ops.empty());
    EXPECT_EQ(fx.state.DisplayCount, 1);
    EXPECT_EQ(fx.state.ChartX, 350);
    ASSERT_EQ(fx.window.log.size(), 2u);
    EXPECT_EQ(fx.window.log[0].rfind("text:Best Neural Network\r\n", 0), 0u);
    EXPECT_EQ(fx.window.log[1], "message:Fittest Neural Network Found!");
    EXPECT_FALSE(fx.window.messageTitle.has_value());  // so the box carries the application title
    // No evaluation ran, so these parameters come from GA_Solved decoding the values itself.
    EXPECT_EQ(fx.window.parameters.Epochs, 2600);
}

// --- Twips -------------------------------------------------------------------------------------

TEST(Twips, PixelsFollowTheLogicalDpi) {
    struct Case {
        double dpi;
        QRect run;
        QPointF point;
    };
    // An inch is 1440 twips, so pixels are twips * dpi / 1440. At 144 dpi the size 975 by 375
    // gives 97.5 by 37.5 and is rounded to 98 by 38, while points keep their fraction, such as
    // 66.67 at 96 dpi.
    const Case cases[] = {
        {96, QRect(304, 176, 65, 25), QPointF(0, 1000 * 96 / 1440.0)},
        {144, QRect(456, 264, 98, 38), QPointF(0, 100)},
        {192, QRect(608, 352, 130, 50), QPointF(0, 1000 * 192 / 1440.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const TwipsScale scale(c.dpi, c.dpi);
        EXPECT_EQ(scale.Rect(4560, 2640, 975, 375), c.run);
        EXPECT_EQ(scale.Point(0, 1000), c.point);
    }
    // Different resolutions per axis catch a swap: 120 twips become 8 pixels across at 96 dpi but
    // 16 down at 192.
    EXPECT_EQ(TwipsScale(96, 192).Rect(120, 120, 1440, 1440), QRect(8, 16, 96, 192));
}

}  // namespace
}  // namespace kelvorn::ui
