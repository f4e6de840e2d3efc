#include "kelvorn/evaluation/CandidateEvaluator.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "kelvorn/engine/Rounding.h"
#include "kelvorn/engine/NumberText.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/loader/TrainingData.h"

namespace kelvorn::evaluation {
namespace {

constexpr std::string_view TrainingFailedText = "Error training network";
constexpr std::string_view TrainingFailedTitle = "Error:";
constexpr std::string_view OutOfMemoryText = "There is not enough memory to evaluate the candidate.";

// A setting as the user writes numbers: the shortest text that reads back as the same double, with
// the locale's decimal separator.
std::string SettingText(double value) {
    std::string text = engine::ShortestText(value);
    const std::lconv* conventions = std::localeconv();
    const std::string_view point =
        conventions && conventions->decimal_point && *conventions->decimal_point ? conventions->decimal_point : ".";
    if (point != ".") {
        if (const std::size_t at = text.find('.'); at != std::string::npos) text.replace(at, 1, point);
    }
    return text;
}

// The message of an error that cannot be kept as four decimals, with the candidate that gave it.
std::string UnmeasurableErrorText(double mean, const NetworkParameters& candidate) {
    std::string text(TrainingFailedText);
    text += "\nThe network's error cannot be measured: " + UnmeasurableMeanText(mean, SettingText(mean)) + ".";
    text += "\nLearning Rate: " + SettingText(candidate.LearningRate);
    text += "\nMomentum: " + SettingText(candidate.Momentum);
    text += "\nNeurons: " + std::to_string(candidate.Neurons);
    text += "\nEpochs: " + std::to_string(candidate.Epochs);
    return text;
}

}  // namespace

CandidateEvaluator::CandidateEvaluator(IWindowServices& window, INetworkLibrary& library,
                                       std::string programFolder)
    : Window_(window), Library_(library), Path_(loader::TrainingFilePath(programFolder)) {}

void CandidateEvaluator::RequestStop() noexcept { StopRequested_ = true; }
void CandidateEvaluator::ClearStop() { StopRequested_ = false; }

void CandidateEvaluator::GA_Evaluate(const std::shared_ptr<engine::GeneticAlgorithm>& GA,
                                     const engine::GeneValues& Values) {
    // Held for the whole handler: a search started during the loads may replace the caller's GA.
    const std::shared_ptr<engine::GeneticAlgorithm> held = GA;
    const FourDecimal error = EvaluateCandidate(Values);
    if (held) held->Fitness(error.ToDouble());
}

FourDecimal CandidateEvaluator::EvaluateCandidate(const engine::GeneValues& Values) {
    try {
        return Evaluate(Values);
    } catch (const std::bad_alloc&) {
        Window_.ShowMessage(OutOfMemoryText, TrainingFailedTitle, loader::MessageIcon::Exclamation);
        throw engine::SearchStopped(engine::StopReason::Failed, "memory ran out");
    }
}

FourDecimal CandidateEvaluator::Evaluate(const engine::GeneValues& Values) {
    ThrowIfStopped();
    LoadTrainingData();
    Decode(Values);
    // The settings as decoded: the library may write into them and the next load sets Neurons to C.
    Candidate_ = Parameters_;
    TrainNetwork();
    LoadTrainingData();
    return TestNetwork();
}

void CandidateEvaluator::ThrowIfStopped() const {
    if (StopRequested_) throw engine::SearchStopped(engine::StopReason::Abandoned, "the search was stopped");
}

void CandidateEvaluator::LoadTrainingData() {
    const bool loaded = loader::LoadTrainingData(Path_, Table_, Parameters_.Neurons, Window_);
    // The load processes window events, so a stop may have been requested during it.
    ThrowIfStopped();
    if (!loaded)
        throw engine::SearchStopped(engine::StopReason::Failed, "the training data could not be read: " + Path_);
}

std::int16_t CandidateEvaluator::CallLibrary(std::int32_t& epochs, std::int16_t mode, double& learningRate,
                                             double& momentum, std::int16_t neurons) {
    ThrowIfStopped();
    tavro_table table = LibraryTable(Table_);
    const std::int16_t result = Library_.TRAIN(table, epochs, mode, learningRate, momentum, neurons,
                                               &modTAVRO::CallBackEpoch, &modTAVRO::CallBackRMS);
    Window_.LibraryCallEnded();
    if (result == TAVRO_FAILURE) {
        Window_.ShowMessage(TrainingFailedText, TrainingFailedTitle, loader::MessageIcon::Exclamation);
        throw engine::SearchStopped(engine::StopReason::Failed, mode == TrainMode
                                                                    ? "the network could not be trained"
                                                                    : "the trained network could not be run");
    }
    return result;
}

void CandidateEvaluator::TrainNetwork() {
    CallLibrary(Parameters_.Epochs, TrainMode, Parameters_.LearningRate, Parameters_.Momentum,
                Parameters_.Neurons);
}

FourDecimal CandidateEvaluator::TestNetwork() {
    // Settings of their own for the run call, which the library does not read.
    std::int32_t epochs = 1;
    double learningRate = 0.001;
    double momentum = 0.001;
    CallLibrary(epochs, RunMode, learningRate, momentum, Parameters_.Neurons);

    // The spare column holds the network's output, the one before it the file's target.
    const double mean = MeanAbsoluteError(LibraryTable(Table_));
    const FourDecimal error = FourDecimal::FromMean(mean);
    if (error.IsEmpty()) {
        // An empty error would reach the engine as 0, a perfect score for a network that failed.
        Window_.ShowMessage(UnmeasurableErrorText(mean, Candidate_), TrainingFailedTitle,
                            loader::MessageIcon::Exclamation);
        throw engine::SearchStopped(engine::StopReason::Failed, "the network's error cannot be measured");
    }
    return error;
}

}  // namespace kelvorn::evaluation
