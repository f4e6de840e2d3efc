/*
 * Scores one candidate of the genetic search: its genes become network settings, the network is
 * trained and run on the training table, and the mean absolute error goes back as the fitness. The
 * table, the settings and the stop flag are shared by the steps, which have to run in the order
 * EvaluateCandidate gives them. A stop request or a failed step leaves by a SearchAborted
 * exception.
 */
#include "kelvorn/evaluation/CandidateEvaluation.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "kelvorn/engine/Rounding.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/loader/TrainingData.h"

namespace kelvorn::evaluation {
namespace {

constexpr std::string_view TrainingFailedText = "Error training network";
constexpr std::string_view TrainingFailedTitle = "Error:";

}  // namespace

void DecodeParameters(const engine::GeneValues& values, NetworkParameters& parameters) {
    using engine::Gene;
    parameters.LearningRate = Gene(values, 1) / 2;
    parameters.Momentum = Gene(values, 2) / 8;
    parameters.Neurons = engine::NearestInt16(Gene(values, 3) + Gene(values, 4));
    // Genes 5 to 8 at 0.5 each add up to 2, which gives 200 epochs.
    parameters.Epochs = engine::NearestInt32(
        (((Gene(values, 5) + Gene(values, 6)) + Gene(values, 7)) + Gene(values, 8)) * 100);
}

CandidateEvaluator::CandidateEvaluator(IWindowServices& window, INetworkLibrary& library,
                                       std::string programFolder)
    : Window_(window), Library_(library), Path_(loader::TrainingFilePath(programFolder)) {}

// The flag stays set until ClearStop, so an evaluation begun in between throws at its first step.
// It is tested again after each load and before each library call, but not here while TRAIN is
// running.
void CandidateEvaluator::RequestStop() noexcept { StopRequested_ = true; }
void CandidateEvaluator::ClearStop() { StopRequested_ = false; }

void CandidateEvaluator::GA_Evaluate(const std::shared_ptr<engine::GeneticAlgorithm>& GA,
                                     const engine::GeneValues& Values) {
    // Held for the whole handler: a search started during the loads may replace the caller's GA.
    const std::shared_ptr<engine::GeneticAlgorithm> held = GA;
    // An exception from here skips Fitness, so a stopped or failed candidate reports no score.
    const FourDecimal error = EvaluateCandidate(Values);
    if (held) held->Fitness(error.ToDouble());
}

FourDecimal CandidateEvaluator::EvaluateCandidate(const engine::GeneValues& Values) {
    ThrowIfStopped();
    LoadTrainingData();
    // The load receives Neurons by reference and may write it, so the genes are decoded after it;
    // the other order could lose the candidate's own neuron count before training.
    Decode(Values);
    TrainNetwork();
    LoadTrainingData();
    return TestNetwork();
}

void CandidateEvaluator::ThrowIfStopped() const {
    if (StopRequested_) throw SearchAborted("the search was stopped");
}

void CandidateEvaluator::LoadTrainingData() {
    const bool loaded = loader::LoadTrainingData(Path_, Table_, Parameters_.Neurons, Window_);
    // The load processes window events, so a stop may have been requested during it.
    ThrowIfStopped();
    if (!loaded) throw SearchAborted("the training data could not be read: " + Path_);
}

std::int16_t CandidateEvaluator::CallLibrary(std::int32_t& epochs, std::int16_t mode, double& learningRate,
                                             double& momentum, std::int16_t neurons) {
    ThrowIfStopped();
    // This view refers to the elements of Table_ itself, so what the library writes during the run
    // is what TestNetwork reads afterwards.
    tavro_table table = LibraryTable(Table_);
    const std::int16_t result = Library_.TRAIN(table, epochs, mode, learningRate, momentum, neurons,
                                               &modTAVRO::CallBackEpoch, &modTAVRO::CallBackRMS);
    if (result == TAVRO_FAILURE) {
        Window_.ShowMessage(TrainingFailedText, TrainingFailedTitle, loader::MessageIcon::Exclamation);
        throw SearchAborted(mode == TrainMode ? "the network could not be trained"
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
    const std::int32_t output = Table_.Columns();
    const std::int32_t target = output - 1;
    const std::int32_t rows = Table_.Rows();
    if (output < 2) return {};  // no table: nothing to compare
    double sum = 0.0;
    for (std::int32_t row = 1; row <= rows; ++row) sum += std::fabs(Table_.At(target, row) - Table_.At(output, row));
    // Two rows that differ by 0.1 and 0.2 have a mean of 0.15, kept as 1500 ten-thousandths.
    return FourDecimal::FromMean(sum / rows);
}

}  // namespace kelvorn::evaluation
