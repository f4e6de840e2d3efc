// Scoring one candidate against a scripted network library and the real loader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/testing/CaseName.h"
#include "kelvorn/testing/DecodingCases.h"
#include "kelvorn/testing/HeadlessSearch.h"
#include "kelvorn/testing/ProgramFolder.h"
#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/testing/ScriptedLibrary.h"

namespace {

namespace fs = std::filesystem;
namespace modTAVRO = kelvorn::evaluation::modTAVRO;
using kelvorn::engine::GeneticAlgorithm;
using kelvorn::engine::GeneValues;
using kelvorn::evaluation::CandidateEvaluator;
using kelvorn::evaluation::FourDecimal;
using kelvorn::engine::SearchStopped;
using kelvorn::loader::MessageIcon;
using kelvorn::testsupport::DecodingCase;
using kelvorn::testsupport::HeadlessSearch;
using kelvorn::testsupport::LibraryCall;
using kelvorn::testsupport::ProgramFolder;
using kelvorn::testsupport::RecordingWindow;
using kelvorn::testsupport::ScriptedLibrary;

// Four file columns; the last one is the target.
constexpr const char* FourColumns = "0.1,0.2,0.3,0.5\r\n0.4,0.5,0.6,0.3\r\n0.7,0.8,0.9,0.7\r\n";

// The case tables reach into the fixture, so its members are public.
class Evaluation : public ::testing::Test {
public:
    // Members are built in this order and destroyed in reverse, so the folder, window and library
    // exist before Evaluator receives them and outlive it.
    ProgramFolder Folder{FourColumns};
    RecordingWindow Window;
    ScriptedLibrary Library;
    CandidateEvaluator Evaluator{Window, Library, Folder.Path()};
};

class Decoding : public Evaluation, public ::testing::WithParamInterface<DecodingCase> {};

// One evaluation makes two library calls: a training with the decoded settings, then a run with
// fixed ones. The addresses are compared as well as the values, because they decide whether a
// write by the library reaches the evaluator's members.
TEST_P(Decoding, TrainingGetsTheDecodedSettingsAndTheRunGetsTheColumnCount) {
    const DecodingCase& c = GetParam();
    Evaluator.EvaluateCandidate(c.Genes);
    // A fatal check, since both calls are indexed below.
    ASSERT_EQ(Library.Calls.size(), 2u);
    auto& params = Evaluator.Parameters();

    const LibraryCall& train = Library.Calls[0];
    EXPECT_EQ(train.Mode, 1);
    EXPECT_EQ(train.Epochs, c.Epochs);
    EXPECT_EQ(train.LearningRate, c.LearningRate);
    EXPECT_EQ(train.Momentum, c.Momentum);
    EXPECT_EQ(train.Neurons, c.Neurons);
    // Epochs, rate and momentum are passed as the evaluator's own members, so what the library
    // writes there stays. Neurons goes through a separate variable.
    EXPECT_EQ(train.EpochsAddress, &params.Epochs);
    EXPECT_EQ(train.LearningRateAddress, &params.LearningRate);
    EXPECT_EQ(train.MomentumAddress, &params.Momentum);
    EXPECT_NE(train.NeuronsAddress, &params.Neurons);

    const LibraryCall& run = Library.Calls[1];
    EXPECT_EQ(run.Mode, 0);
    EXPECT_EQ(run.Epochs, 1);
    EXPECT_EQ(run.LearningRate, 0.001);
    EXPECT_EQ(run.Momentum, 0.001);
    // The run gets the file's column count, three commas plus one, whatever number of neurons was
    // decoded.
    EXPECT_EQ(run.Neurons, 4);
    EXPECT_NE(run.EpochsAddress, &params.Epochs);
    EXPECT_NE(run.LearningRateAddress, &params.LearningRate);
    EXPECT_NE(run.MomentumAddress, &params.Momentum);
    EXPECT_NE(run.NeuronsAddress, &params.Neurons);

    for (const LibraryCall& call : Library.Calls) {
        EXPECT_EQ(call.EpochCallback, &modTAVRO::CallBackEpoch);
        EXPECT_EQ(call.RmsCallback, &modTAVRO::CallBackRMS);
    }
    // The settings keep the decoding, except Neurons, which the second load set back to C.
    EXPECT_EQ(params.LearningRate, c.LearningRate);
    EXPECT_EQ(params.Epochs, c.Epochs);
    EXPECT_EQ(params.Neurons, 4);
}

INSTANTIATE_TEST_SUITE_P(Genes, Decoding, ::testing::ValuesIn(kelvorn::testsupport::DecodingCases),
                         kelvorn::testsupport::CaseName());

// The file is loaded again between the two calls, so the run must see the file's values even
// though the training overwrote the whole table.
TEST_F(Evaluation, WhatTheTrainingWritesIsGoneBeforeTheRun) {
    Library.OnCall = [](int call, tavro_table& table, std::int32_t& epochs) {
        // Calls count from 1, so this spoils the table during the training and leaves the run's
        // input alone.
        if (call != 1) return;
        // Covers 5 * 3 = 15 elements, the spare column included.
        for (std::int32_t i = 0; i < table.columns * table.rows; ++i) table.elements[i] = 9.5;
        epochs = 1234;
    };
    Evaluator.EvaluateCandidate({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(Library.Calls.size(), 2u);
    const LibraryCall& run = Library.Calls[1];
    ASSERT_EQ(run.Columns, 5);
    ASSERT_EQ(run.Rows, 3);
    const double file[3][4] = {{0.1, 0.2, 0.3, 0.5}, {0.4, 0.5, 0.6, 0.3}, {0.7, 0.8, 0.9, 0.7}};
    for (int row = 1; row <= 3; ++row) {
        // At counts columns and rows from 1, while the expected array counts from 0.
        for (int column = 1; column <= 4; ++column) EXPECT_EQ(run.At(column, row), file[row - 1][column - 1]);
        EXPECT_EQ(run.At(5, row), 0.0) << "spare column of row " << row;
    }
    // A value the library writes into the training settings stays in the evaluator's own member.
    EXPECT_EQ(Evaluator.Parameters().Epochs, 1234);
}

// The target is the file's last column: 0.5, 0.3, 0.7. Each case sets the outputs for the three
// rows, and the score is the average distance between the two, kept to four decimals.
TEST_F(Evaluation, ErrorIsTheMeanAbsoluteDifferenceOfTargetAndOutput) {
    struct Case {
        const char* Name;
        std::vector<double> Outputs;
        std::optional<std::int64_t> TenThousandths;
    } cases[] = {
        {"differences 0.1, 0.05, 0", {0.4, 0.25, 0.7}, 500},
        {"outputs above and below", {0.6, 0.35, 0.6}, 833},
        {"nothing written", {}, 5000},  // the mean of the target column
        {"all exact", {0.5, 0.3, 0.7}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Library.Outputs = c.Outputs;
        const FourDecimal error = Evaluator.EvaluateCandidate({1, 2, 3, 4, 5, 6, 7, 8});
        // Fatal, so that the number is not asked of an empty error.
        ASSERT_EQ(error.IsEmpty(), !c.TenThousandths.has_value());
        if (c.TenThousandths) {
            EXPECT_EQ(error.TenThousandths(), *c.TenThousandths);
        }
    }
    EXPECT_TRUE(Window.Messages.empty());
}

// The caller's pointer may be cleared by an event handled during loading. The score must still go
// to the engine that was passed in, so the evaluation cannot depend on the caller's variable
// staying set.
TEST_F(Evaluation, GA_EvaluateScoresTheEngineItWasGiven) {
    const auto engine = GeneticAlgorithm::Create();
    std::shared_ptr<GeneticAlgorithm> slot = engine;
    // The owner's reference is replaced while the file is being read.
    Window.Pump.OnPump = [&] { slot.reset(); };
    Library.Outputs = {0.4, 0.25, 0.7};
    Evaluator.GA_Evaluate(slot, {1, 2, 3, 4, 5, 6, 7, 8});
    // Shows that the reset really happened during the evaluation; without it the check below would
    // prove nothing.
    ASSERT_EQ(slot, nullptr) << "the loader processed no window events";
    EXPECT_EQ(engine->Fitness(), 0.05);
}

// An error that is not a finite four-decimal number is no score (an empty error would reach the engine
// as 0, a perfect fit): one library-failure message naming the candidate as decoded, and the search ends.
TEST_F(Evaluation, AnErrorThatCannotBeKeptIsAFailedEvaluation) {
    // A NaN output carries through the difference and the sum into the mean. Two distances of
    // 1.7e308 add up to infinity. A mean of 1e15 is finite, but as ten-thousandths it is 1e19,
    // beyond the roughly 9.22e18 of a signed 64-bit integer.
    struct Case {
        const char* Name;
        const char* File;
        std::vector<double> Outputs;
        const char* Why;
    } cases[] = {
        {"NaN output", FourColumns, {0.5, std::nan(""), 0.7}, "is not a finite number."},
        {"sum beyond the doubles", "0.1,1.7e308\r\n0.2,-1.7e308\r\n", {0, 0}, "is not a finite number."},
        {"mean beyond the four decimals", "0.1,1e15\r\n0.2,1e15\r\n", {0, 0}, "is 1e+15, more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Folder.WriteTrainingFile(c.File);
        // The cases share one fixture, so the records of the previous case must go before calls
        // and messages are counted.
        Window.Messages.clear();
        Library.Calls.clear();
        Library.Outputs = c.Outputs;
        const auto engine = GeneticAlgorithm::Create();
        // A starting value that none of the cases would produce, so an assigned score would show.
        engine->Fitness(0.75);
        EXPECT_THROW(Evaluator.GA_Evaluate(engine, {1, 2, 3, 4, 5, 6, 7, 8}), SearchStopped);
        EXPECT_EQ(engine->Fitness(), 0.75) << "no score was assigned";
        // Both calls succeed here; the failure arises only when the outputs are scored.
        EXPECT_EQ(Library.Calls.size(), 2u);
        ASSERT_EQ(Window.Messages.size(), 1u);
        const std::string& text = Window.Messages[0].Text;
        EXPECT_TRUE(text.starts_with("Error training network\n")) << text;
        EXPECT_NE(text.find(c.Why), std::string::npos) << text;
        // The decoded neurons, not the column count that the second load put back.
        EXPECT_TRUE(text.ends_with("\nLearning Rate: 0.5\nMomentum: 0.25\nNeurons: 7\nEpochs: 2600")) << text;
        EXPECT_EQ(Window.Messages[0].Title, "Error:");
        EXPECT_EQ(Window.Messages[0].Icon, MessageIcon::Exclamation);
    }
}

// The window hears of every library call's end, a failing one included, before its message.
TEST_F(Evaluation, TheWindowIsToldWhenEachLibraryCallEnds) {
    class EndRecordingWindow : public RecordingWindow {
    public:
        // The count at each end tells the order of events: 0 for a failing call means that its
        // message had not been shown yet.
        std::vector<std::size_t> MessagesAtEnd;  // messages shown when each call ended
        void LibraryCallEnded() override { MessagesAtEnd.push_back(Messages.size()); }
    } endWindow;
    // The fixture's evaluator is tied to the plain window, so this one is made for the recording
    // window and shares the library and folder.
    CandidateEvaluator watched{endWindow, Library, Folder.Path()};
    watched.EvaluateCandidate({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(endWindow.MessagesAtEnd, (std::vector<std::size_t>{0, 0}));

    // Results are taken by call number over the library's whole life. The first evaluation used
    // two, so the third entry fails the next training.
    Library.Results = {0, 0, -1};
    EXPECT_THROW(watched.EvaluateCandidate({1, 2, 3, 4, 5, 6, 7, 8}), SearchStopped);
    // One new entry, not two: after a failed training the run is not made.
    EXPECT_EQ(endWindow.MessagesAtEnd, (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_EQ(endWindow.Messages.size(), 1u);
}

struct FailureCase {
    const char* Name;
    std::function<void(Evaluation&)> Arrange;
    // The expected number of calls shows at which step the search ended.
    std::size_t LibraryCalls;
    std::optional<std::string> Message;  // nullopt: the loader's own message
};
// GoogleTest finds this by argument lookup and prints the name instead of the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.Name; }

class Failure : public Evaluation, public ::testing::WithParamInterface<FailureCase> {};

// Each case breaks one step, and the whole search must then end as failed with exactly one
// message, whichever candidate was being evaluated.
TEST_P(Failure, EndsTheSearchAfterOneMessage) {
    const FailureCase& c = GetParam();
    c.Arrange(*this);

    // The limit only keeps a regression from running the search forever.
    HeadlessSearch search(Evaluator, {}, {.Generations = 2});
    EXPECT_EQ(search.Run(), kelvorn::engine::StopReason::Failed);
    EXPECT_EQ(Library.Calls.size(), c.LibraryCalls);
    ASSERT_EQ(Window.Messages.size(), 1u);
    if (c.Message) {
        EXPECT_EQ(Window.Messages[0].Text, *c.Message);
        EXPECT_EQ(Window.Messages[0].Title, "Error:");
        EXPECT_EQ(Window.Messages[0].Icon, MessageIcon::Exclamation);
    } else {
        // The loader's titles carry a failure number after "Error: ". A message without a title
        // fails the check instead of throwing.
        EXPECT_TRUE(Window.Messages[0].Title.value_or("").starts_with("Error: "));
    }
    // Holds for the fourth candidate too, which fails after three complete evaluations.
    EXPECT_EQ(search.Generations, 0);
}

// A candidate takes two calls, so a failure in the fourth candidate's training is call 3 * 2 + 1 =
// 7. A load that fails for the first candidate leaves the count at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        FailureCase{"file missing at the first candidate",
                    [](Evaluation& t) { fs::remove(t.Folder.TrainingFile()); }, 0, std::nullopt},
        FailureCase{"file unreadable at the first candidate",
                    [](Evaluation& t) { t.Folder.WriteTrainingFile("0.1,abc\r\n"); }, 0, std::nullopt},
        FailureCase{"training fails", [](Evaluation& t) { t.Library.Results = {-1}; }, 1,
                    "Error training network"},
        FailureCase{"run fails", [](Evaluation& t) { t.Library.Results = {0, -1}; }, 2,
                    "Error training network"},
        FailureCase{"training of the fourth candidate fails",
                    [](Evaluation& t) { t.Library.Results = {0, 0, 0, 0, 0, 0, -1}; }, 7,
                    "Error training network"},
        FailureCase{"memory runs out during the training",
                    [](Evaluation& t) {
                        // The exception leaves the library call itself, which is already counted,
                        // and must end in a message of its own.
                        t.Library.OnCall = [](int, tavro_table&, std::int32_t&) { throw std::bad_alloc(); };
                    },
                    1, "There is not enough memory to evaluate the candidate."},
        FailureCase{"file spoilt during the training",
                    [](Evaluation& t) {
                        t.Library.OnCall = [&t](int call, tavro_table&, std::int32_t&) {
                            // Call 3 is the second candidate's training. The load after it meets
                            // the empty field in row 2, so call 4 is never made and the message is
                            // the loader's.
                            if (call == 3) t.Folder.WriteTrainingFile("0.1,0.2\r\n0.3,\r\n");
                        };
                    },
                    3, std::nullopt}),
    kelvorn::testsupport::CaseName());

struct StopCase {
    const char* Name;
    std::function<void(Evaluation&)> Arrange;
    std::size_t LibraryCalls;
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.Name; }

class Stop : public Evaluation, public ::testing::WithParamInterface<StopCase> {};

// A stop request is remembered, not used up by the evaluation it ends: the next one stops as well,
// and only ClearStop lets scoring resume.
TEST_P(Stop, EndsTheEvaluationAtItsNextStepUntilCleared) {
    const GeneValues genes{1, 2, 3, 4, 5, 6, 7, 8};
    GetParam().Arrange(*this);
    EXPECT_THROW(Evaluator.EvaluateCandidate(genes), SearchStopped);
    EXPECT_EQ(Library.Calls.size(), GetParam().LibraryCalls);
    // Later evaluations stop too, until the stop is cleared.
    Window.Pump.OnPump = nullptr;
    // With the hooks gone nothing renews the request, so the second exception can come only from
    // the remembered one.
    Library.OnCall = nullptr;
    EXPECT_THROW(Evaluator.EvaluateCandidate(genes), SearchStopped);
    // An unchanged count means the second evaluation stopped before its first library call.
    EXPECT_EQ(Library.Calls.size(), GetParam().LibraryCalls);
    // A stop is silent, unlike a failure, though both throw SearchStopped.
    EXPECT_TRUE(Window.Messages.empty());

    Evaluator.ClearStop();
    Library.Outputs = {0.4, 0.25, 0.7};
    // The same evaluator gives a normal score again: a mean difference of 0.05.
    EXPECT_EQ(Evaluator.EvaluateCandidate(genes), FourDecimal::FromTenThousandths(500));
}

// A request made during the training does not interrupt that call; it takes effect before the run,
// hence one call. During the first load it takes effect before the training, hence none.
INSTANTIATE_TEST_SUITE_P(
    When, Stop,
    ::testing::Values(
        StopCase{"before the evaluation", [](Evaluation& t) { t.Evaluator.RequestStop(); }, 0},
        StopCase{"during the first load",
                 [](Evaluation& t) { t.Window.Pump.OnPump = [&t] { t.Evaluator.RequestStop(); }; }, 0},
        StopCase{"during the training",
                 [](Evaluation& t) {
                     t.Library.OnCall = [&t](int, tavro_table&, std::int32_t&) { t.Evaluator.RequestStop(); };
                 },
                 1}),
    kelvorn::testsupport::CaseName());

}  // namespace
