// Scoring one candidate against a scripted network library and the real loader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/CandidateEvaluation.h"
#include "DecodingCases.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/testing/HeadlessSearch.h"
#include "kelvorn/testing/RecordingWindow.h"

namespace {

namespace fs = std::filesystem;
namespace modTAVRO = kelvorn::evaluation::modTAVRO;
using kelvorn::engine::GeneticAlgorithm;
using kelvorn::engine::GeneValues;
using kelvorn::evaluation::CandidateEvaluator;
using kelvorn::evaluation::FourDecimal;
using kelvorn::evaluation::INetworkLibrary;
using kelvorn::evaluation::MessageIcon;
using kelvorn::evaluation::SearchAborted;
using kelvorn::testing::HeadlessSearch;
using kelvorn::testing::RecordingWindow;

// Four file columns; the last one is the target.
constexpr const char* FourColumns = "0.1,0.2,0.3,0.5\r\n0.4,0.5,0.6,0.3\r\n0.7,0.8,0.9,0.7\r\n";

struct LibraryCall {
    std::int16_t mode;
    std::int32_t epochs;
    double learningRate, momentum;
    std::int16_t neurons;
    // Kept only for comparison, to tell whether a call was handed the evaluator's own member or a
    // separate variable; they are not dereferenced.
    const void *epochsAddress, *learningRateAddress, *momentumAddress, *neuronsAddress;
    tavro_epoch_callback epochCallback;
    tavro_rms_callback rmsCallback;
    std::int32_t columns, rows;
    std::vector<double> elements;  // the table as the call saw it
};

// Records every call; the run call writes `outputs` into the spare column; `results` scripts the
// results call by call (0 once the script runs out); `during` runs inside call n (0-based).
class ScriptedLibrary : public INetworkLibrary {
public:
    std::vector<LibraryCall> calls;
    // A list shorter than the table leaves the spare column of the remaining rows as it was
    // loaded; an empty list writes nothing.
    std::vector<double> outputs;
    std::vector<std::int16_t> results;
    std::function<void(std::size_t call, tavro_table&, std::int32_t& epochs)> during;

    // The order matters: the call is recorded first, then the outputs are written, then the hook
    // runs, so the record holds what the caller passed and the hook has the last word on the
    // table.
    std::int16_t TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode, double& learningRate,
                       double& momentum, std::int16_t& neurons, tavro_epoch_callback epochCallback,
                       tavro_rms_callback rmsCallback) override {
        // Taken before the record is added, so the first call is 0. Clearing the recorded calls
        // therefore also restarts the numbering that the result script and the hook go by.
        const std::size_t n = calls.size();
        // The elements are copied because the table's memory is written again after this point,
        // both here and by later loads.
        calls.push_back({mode, epochs, learningRate, momentum, neurons, &epochs, &learningRate, &momentum,
                         &neurons, epochCallback, rmsCallback, table.columns, table.rows,
                         std::vector<double>(table.elements,
                                             table.elements + std::size_t(table.columns) * table.rows)});
        // Rows lie one after another, so with five columns the spare elements are at indexes 4, 9
        // and 14. Training calls leave the table alone unless the hook changes it.
        if (mode == 0)
            for (std::int32_t row = 0; row < table.rows && row < std::int32_t(outputs.size()); ++row)
                table.elements[row * table.columns + table.columns - 1] = outputs[row];
        // The epochs go in by reference, so a hook's write reaches the variable the evaluator
        // passed.
        if (during) during(n, table, epochs);
        return n < results.size() ? results[n] : 0;
    }
    std::int16_t STOPPROCESSING() override { return 0; }
};

// The case tables reach into the fixture, so its members are public.
class Evaluation : public ::testing::Test {
public:
    // The evaluator already exists when this runs, but the file is read only on evaluation, so
    // writing it here is early enough. Anything left by an interrupted earlier run is removed
    // first.
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
        WriteFile(FourColumns);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Binary mode keeps the line ends exactly as given. The temporary stream is closed at the end
    // of the statement, so the file is complete when this returns, and earlier content is
    // replaced.
    void WriteFile(const std::string& text) { std::ofstream(folder / "TRAIN.TXT", std::ios::binary) << text; }

    // The program's folder, one per test.
    fs::path folder = fs::path(::testing::TempDir()) /
                      ("kelvorn-evaluation-" +
                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    RecordingWindow window;
    ScriptedLibrary library;
    // Declared last because members are initialised in order of declaration, and this one needs
    // the folder, window and library above it.
    CandidateEvaluator evaluator{window, library, folder.string()};
};

// Element (column, row), both from 1, of a recorded table.
double At(const LibraryCall& call, int column, int row) { return call.elements[(row - 1) * call.columns + column - 1]; }

TEST_F(Evaluation, TrainingGetsTheDecodedSettingsAndTheRunGetsTheColumnCount) {
    for (const kelvorn::testing::DecodingCase& c : kelvorn::testing::DecodingCases) {
        SCOPED_TRACE(c.name);
        // Without this the indexes 0 and 1 below would keep naming the first case's calls.
        library.calls.clear();
        evaluator.EvaluateCandidate(c.genes);
        ASSERT_EQ(library.calls.size(), 2u);
        // A reference, not a copy, since the address checks below need the evaluator's own
        // members.
        auto& params = evaluator.Parameters();

        const LibraryCall& train = library.calls[0];
        EXPECT_EQ(train.mode, 1);
        EXPECT_EQ(train.epochs, c.epochs);
        EXPECT_EQ(train.learningRate, c.learningRate);
        EXPECT_EQ(train.momentum, c.momentum);
        EXPECT_EQ(train.neurons, c.neurons);
        // Training receives these three members themselves, so whatever the library writes to them
        // stays in the settings. The neuron count goes through a separate variable.
        EXPECT_EQ(train.epochsAddress, &params.Epochs);
        EXPECT_EQ(train.learningRateAddress, &params.LearningRate);
        EXPECT_EQ(train.momentumAddress, &params.Momentum);
        EXPECT_NE(train.neuronsAddress, &params.Neurons);

        const LibraryCall& run = library.calls[1];
        EXPECT_EQ(run.mode, 0);
        // The run ignores the decoded settings: it gets fixed values, and 4, the number of file
        // columns, in place of the neurons. None of them is a settings member, so a write during
        // the run cannot change the settings.
        EXPECT_EQ(run.epochs, 1);
        EXPECT_EQ(run.learningRate, 0.001);
        EXPECT_EQ(run.momentum, 0.001);
        EXPECT_EQ(run.neurons, 4);
        EXPECT_NE(run.epochsAddress, &params.Epochs);
        EXPECT_NE(run.learningRateAddress, &params.LearningRate);
        EXPECT_NE(run.momentumAddress, &params.Momentum);
        EXPECT_NE(run.neuronsAddress, &params.Neurons);

        for (const LibraryCall& call : library.calls) {
            EXPECT_EQ(call.epochCallback, &modTAVRO::CallBackEpoch);
            EXPECT_EQ(call.rmsCallback, &modTAVRO::CallBackRMS);
        }
        // The settings keep the decoding, except Neurons, which the second load set back to C.
        EXPECT_EQ(params.LearningRate, c.learningRate);
        EXPECT_EQ(params.Epochs, c.epochs);
        EXPECT_EQ(params.Neurons, 4);
    }
}

TEST_F(Evaluation, WhatTheTrainingWritesIsGoneBeforeTheRun) {
    library.during = [](std::size_t call, tavro_table& table, std::int32_t& epochs) {
        // Only the training, call 0, does the damage; the run has to show that the second load
        // repaired it.
        if (call != 0) return;
        // This covers the inputs, the targets and the spare column, 15 elements in all.
        for (std::int32_t i = 0; i < table.columns * table.rows; ++i) table.elements[i] = 9.5;
        epochs = 1234;
    };
    evaluator.EvaluateCandidate({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(library.calls.size(), 2u);
    const LibraryCall& run = library.calls[1];
    ASSERT_EQ(run.columns, 5);
    ASSERT_EQ(run.rows, 3);
    const double file[3][4] = {{0.1, 0.2, 0.3, 0.5}, {0.4, 0.5, 0.6, 0.3}, {0.7, 0.8, 0.9, 0.7}};
    for (int row = 1; row <= 3; ++row) {
        for (int column = 1; column <= 4; ++column) EXPECT_EQ(At(run, column, row), file[row - 1][column - 1]);
        // The spare column must start at zero again, or rows without an output would be scored
        // against leftovers of the training.
        EXPECT_EQ(At(run, 5, row), 0.0) << "spare column of row " << row;
    }
    // A value the library writes into the training settings stays in the evaluator's own member.
    EXPECT_EQ(evaluator.Parameters().Epochs, 1234);
}

// The first case gives (0.1 + 0.05 + 0) / 3 = 0.05, so 500. The second has differences of both
// signs, and (0.1 + 0.05 + 0.1) / 3 = 0.0833 shows that they add up instead of cancelling.
TEST_F(Evaluation, ErrorIsTheMeanAbsoluteDifferenceOfTargetAndOutput) {
    struct Case {
        const char* name;
        std::vector<double> outputs;
        std::optional<std::int64_t> tenThousandths;
    } cases[] = {
        {"differences 0.1, 0.05, 0", {0.4, 0.25, 0.7}, 500},
        {"outputs above and below", {0.6, 0.35, 0.6}, 833},
        {"nothing written", {}, 5000},  // the mean of the target column
        {"all exact", {0.5, 0.3, 0.7}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library.outputs = c.outputs;
        const FourDecimal error = evaluator.EvaluateCandidate({1, 2, 3, 4, 5, 6, 7, 8});
        ASSERT_EQ(error.IsEmpty(), !c.tenThousandths.has_value());
        if (c.tenThousandths) {
            EXPECT_EQ(error.TenThousandths(), *c.tenThousandths);
        }
    }
    EXPECT_TRUE(window.messages.empty());
}

// The score has to land on the engine that the slot named when the call began, even though the
// slot is empty by the time the score is known.
TEST_F(Evaluation, GA_EvaluateScoresTheEngineItWasGiven) {
    const auto engine = GeneticAlgorithm::Create();
    std::shared_ptr<GeneticAlgorithm> slot = engine;
    // The owner's reference is replaced while the file is being read.
    window.onPump = [&] { slot.reset(); };
    library.outputs = {0.4, 0.25, 0.7};
    evaluator.GA_Evaluate(slot, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(slot, nullptr) << "the loader processed no window events";
    EXPECT_EQ(engine->Fitness(), 0.05);
}

// An error that is not a finite four-decimal number is no score (an empty error would reach the engine
// as 0, a perfect fit): one library-failure message naming the candidate as decoded, and the search ends.
TEST_F(Evaluation, AnErrorThatCannotBeKeptIsAFailedEvaluation) {
    // In the second case the absolute differences of 1.7e308 add up to more than the largest
    // double and become infinite. In the third the mean is finite, but 1e15 lies above the limit
    // of about 9.22e14.
    struct Case {
        const char* name;
        const char* file;
        std::vector<double> outputs;
        const char* why;
    } cases[] = {
        {"NaN output", FourColumns, {0.5, std::nan(""), 0.7}, "is not a finite number."},
        {"sum beyond the doubles", "0.1,1.7e308\r\n0.2,-1.7e308\r\n", {}, "is not a finite number."},
        {"mean beyond the four decimals", "0.1,1e15\r\n0.2,1e15\r\n", {}, "is 1e+15, more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.file);
        window.messages.clear();
        library.calls.clear();
        library.outputs = c.outputs;
        const auto engine = GeneticAlgorithm::Create();
        // A recognisable earlier score, so that an assignment of 0 or of any other value would
        // show up below.
        engine->Fitness(0.75);
        EXPECT_THROW(evaluator.GA_Evaluate(engine, {1, 2, 3, 4, 5, 6, 7, 8}), SearchAborted);
        EXPECT_EQ(engine->Fitness(), 0.75) << "no score was assigned";
        // Both library calls succeeded; the failure is only found when the error is computed after
        // the run.
        EXPECT_EQ(library.calls.size(), 2u);
        ASSERT_EQ(window.messages.size(), 1u);
        const std::string& text = window.messages[0].text;
        EXPECT_TRUE(text.starts_with("Error training network\n")) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        // The decoded neurons, not the column count that the second load put back.
        EXPECT_TRUE(text.ends_with("\nLearning Rate: 0.5\nMomentum: 0.25\nNeurons: 7\nEpochs: 2600")) << text;
        EXPECT_EQ(window.messages[0].title, "Error:");
        EXPECT_EQ(window.messages[0].icon, MessageIcon::Exclamation);
    }
}

TEST_F(Evaluation, AFailureEndsTheSearchAfterOneMessage) {
    struct Case {
        const char* name;
        std::function<void(Evaluation&)> arrange;
        // Counts the calls up to and including the failing one. Each good candidate takes two, so
        // the fourth candidate's training is the seventh call.
        std::size_t libraryCalls;
        std::optional<std::string> message;  // nullopt: the loader's own message
    } cases[] = {
        {"file missing at the first candidate", [](Evaluation& t) { fs::remove(t.folder / "TRAIN.TXT"); }, 0,
         std::nullopt},
        {"file unreadable at the first candidate", [](Evaluation& t) { t.WriteFile("0.1,abc\r\n"); }, 0,
         std::nullopt},
        {"training fails", [](Evaluation& t) { t.library.results = {-1}; }, 1, "Error training network"},
        {"run fails", [](Evaluation& t) { t.library.results = {0, -1}; }, 2, "Error training network"},
        {"training of the fourth candidate fails",
         [](Evaluation& t) { t.library.results = {0, 0, 0, 0, 0, 0, -1}; }, 7, "Error training network"},
        {"file spoilt during the training",
         [](Evaluation& t) {
             // Call 2 is the second candidate's training, after calls 0 and 1 of the first. The
             // load that follows it meets the spoilt file, so that candidate never gets its run.
             t.library.during = [&t](std::size_t call, tavro_table&, std::int32_t&) {
                 if (call == 2) t.WriteFile("0.1,0.2\r\n0.3,\r\n");
             };
         },
         3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(FourColumns);  // every case starts from a good file
        window.messages.clear();
        library.calls.clear();
        // The scripts and the hook are cleared before the case is arranged, since otherwise an
        // earlier case's failure would strike again or the new one would be wiped out.
        library.results.clear();
        library.during = nullptr;
        c.arrange(*this);

        // The limit only keeps a regression from running the search forever.
        HeadlessSearch search(evaluator, {}, /*generationLimit=*/2);
        EXPECT_EQ(search.Run(), HeadlessSearch::Outcome::Aborted);
        EXPECT_EQ(library.calls.size(), c.libraryCalls);
        ASSERT_EQ(window.messages.size(), 1u);
        if (c.message) {
            EXPECT_EQ(window.messages[0].text, *c.message);
            EXPECT_EQ(window.messages[0].title, "Error:");
            EXPECT_EQ(window.messages[0].icon, MessageIcon::Exclamation);
        } else {
            // The loader's titles continue after "Error: " with a space. The library failure's
            // title is just "Error:" and would not match, so this tells the two sources apart.
            EXPECT_TRUE(window.messages[0].title.value_or("").starts_with("Error: "));
        }
        // The failures come at the fourth candidate or sooner, before a first generation can be
        // completed.
        EXPECT_EQ(search.Generations, 0);
    }
}

// A stop takes effect between steps: one requested during the training lets that call finish but
// prevents the run, so one call is counted.
TEST_F(Evaluation, RequestStopEndsTheEvaluationAtItsNextStep) {
    const GeneValues genes{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        std::function<void(Evaluation&)> arrange;
        std::size_t libraryCalls;
    } cases[] = {
        {"before the evaluation", [](Evaluation& t) { t.evaluator.RequestStop(); }, 0},
        {"during the first load", [](Evaluation& t) { t.window.onPump = [&t] { t.evaluator.RequestStop(); }; }, 0},
        {"during the training",
         [](Evaluation& t) {
             t.library.during = [&t](std::size_t, tavro_table&, std::int32_t&) { t.evaluator.RequestStop(); };
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stop outlives the case that requested it, so it is cleared first, and before
        // arranging, because one case requests its stop right there.
        evaluator.ClearStop();
        window.onPump = nullptr;
        library.during = nullptr;
        library.calls.clear();
        c.arrange(*this);
        EXPECT_THROW(evaluator.EvaluateCandidate(genes), SearchAborted);
        EXPECT_EQ(library.calls.size(), c.libraryCalls);
        // Later evaluations stop too, until the stop is cleared.
        window.onPump = nullptr;
        // With both hooks gone nothing requests a stop any more, so the next exception can only
        // come from the one remembered.
        library.during = nullptr;
        EXPECT_THROW(evaluator.EvaluateCandidate(genes), SearchAborted);
        EXPECT_EQ(library.calls.size(), c.libraryCalls);
    }
    EXPECT_TRUE(window.messages.empty());

    // Clearing the stop is enough to make the same evaluator usable again: it gives the normal
    // score of 500 after all the broken-off evaluations.
    evaluator.ClearStop();
    library.outputs = {0.4, 0.25, 0.7};
    EXPECT_EQ(evaluator.EvaluateCandidate(genes), FourDecimal::FromTenThousandths(500));
}

// The window hears of every library call's end, a failing one included, before its message.
TEST_F(Evaluation, TheWindowIsToldWhenEachLibraryCallEnds) {
    class EndRecordingWindow : public RecordingWindow {
    public:
        std::vector<std::size_t> messagesAtEnd;  // messages shown when each call ended
        // Noting the number of messages at this moment fixes the order: a failing call that still
        // notes 0 ended before its message was shown.
        void LibraryCallEnded() override { messagesAtEnd.push_back(messages.size()); }
    } endWindow;
    // The fixture's evaluator is tied to the fixture's window, so this test needs its own; the
    // library and the folder are shared.
    CandidateEvaluator watched{endWindow, library, folder.string()};
    watched.EvaluateCandidate({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(endWindow.messagesAtEnd, (std::vector<std::size_t>{0, 0}));

    library.results = {-1};
    // Restarts the call numbering, so that the scripted -1 meets the next training instead of
    // being skipped.
    library.calls.clear();
    EXPECT_THROW(watched.EvaluateCandidate({1, 2, 3, 4, 5, 6, 7, 8}), SearchAborted);
    // One more entry, for the failed training alone, as no run follows it. It is 0 although a
    // message has been shown by now.
    EXPECT_EQ(endWindow.messagesAtEnd, (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_EQ(endWindow.messages.size(), 1u);
}

}  // namespace
