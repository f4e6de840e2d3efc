// A long headless search: 2,000 generations through the real engine, loader and evaluator with a fast
// stand-in for the network library. Run under the sanitizers it shows that nothing leaks or grows
// across generations.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/CandidateEvaluation.h"
#include "kelvorn/testing/HeadlessSearch.h"
#include "kelvorn/testing/RecordingWindow.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvorn;
namespace kt = kelvorn::testing;

// Trains nothing; the run call writes the target plus an offset that depends on the settings of the
// last training, so errors differ between candidates yet never round to the target 0.0500.
class FastLibrary : public evaluation::INetworkLibrary {
public:
    long trainings = 0;
    long runs = 0;

    std::int16_t TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode, double& learningRate,
                       double& momentum, std::int16_t& neurons, tavro_epoch_callback epochCallback,
                       tavro_rms_callback rmsCallback) override {
        if (mode == 1) {
            ++trainings;
            offset_ = 0.06 + 0.001 * (learningRate + momentum + neurons + epochs / 100.0);
            if (rmsCallback != nullptr) rmsCallback(offset_);
            if (epochCallback != nullptr) epochCallback(1);
            return 0;
        }
        ++runs;
        for (std::int32_t row = 0; row < table.rows; ++row) {
            double* element = table.elements + std::size_t(row) * table.columns;
            element[table.columns - 1] = element[table.columns - 2] + offset_;
        }
        return 0;
    }
    std::int16_t STOPPROCESSING() override { return 0; }

private:
    double offset_ = 0.0;
};

// The window's share of a generation without a window: the reported candidate is evaluated once more.
class DisplayingSearch : public kt::HeadlessSearch {
public:
    using HeadlessSearch::HeadlessSearch;
    void BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) override {
        LastError = Evaluator.EvaluateCandidate(Values);
        HeadlessSearch::BestSolution(Chromosome, Fitness, Values);
    }
    evaluation::FourDecimal LastError;
};

class CountingClock : public engine::IClock {
public:
    int Seconds() override { return calls_++ % 60; }

private:
    int calls_ = 0;
};

TEST(LongRun, TwoThousandGenerationsStayConsistent) {
    const fs::path folder = fs::path(::testing::TempDir()) / "kelvorn-longrun";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "TRAIN.TXT") << "0.1,0.2,0.3\n0.4,0.5,0.6\n0.7,0.8,0.9\n0.2,0.4,0.1\n";

    kt::RecordingWindow window;
    FastLibrary library;
    evaluation::CandidateEvaluator evaluator(window, library, folder.string());
    engine::XoshiroRandomSource random;
    CountingClock clock;
    constexpr int Generations = 2000;
    DisplayingSearch search(evaluator, engine::EngineServices{&random, &clock, &engine::NoEventPump()},
                            Generations);

    EXPECT_EQ(search.Run(), kt::HeadlessSearch::Outcome::Stopped);
    EXPECT_EQ(search.Generations, Generations);
    EXPECT_EQ(search.Evaluations, Generations * engine::PopulationSize);
    // Sixteen scores and one display evaluation per generation, each a training and a run.
    EXPECT_EQ(library.trainings, long(Generations) * 17);
    EXPECT_EQ(library.runs, long(Generations) * 17);
    EXPECT_TRUE(window.messages.empty());
    ASSERT_FALSE(search.LastError.IsEmpty());
    EXPECT_GE(search.LastError.TenThousandths(), 600);
    EXPECT_EQ(evaluator.Table().Rows(), 4);
    EXPECT_EQ(evaluator.Table().Columns(), 4);
    fs::remove_all(folder);
}

}  // namespace
