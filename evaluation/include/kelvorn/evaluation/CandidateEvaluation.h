#pragma once
// Scoring one candidate: its gene values decoded into the network settings, a network trained and run
// on TRAIN.TXT through the library, and the mean absolute error with four decimals.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/evaluation/WindowServices.h"
#include "kelvorn/loader/TrainingTable.h"

namespace kelvorn::evaluation {

// The error a search stops at: the window's TargetError and the headless tool's default target.
inline constexpr double SearchTargetError = 0.05;

// The four network settings a candidate decodes to.
struct NetworkParameters {
    double LearningRate = 0.0;
    double Momentum = 0.0;
    std::int16_t Neurons = 0;
    std::int32_t Epochs = 0;
};

// LearningRate = V1 / 2, Momentum = V2 / 8, Neurons = N(V3 + V4), Epochs = N(((V5+V6)+V7)+V8) x 100.
void DecodeParameters(const engine::GeneValues& values, NetworkParameters& parameters);

// Thrown after the one message of a failed load or library call, or when a stop was requested: the
// search ends and its Run returns to the caller that catches it.
class SearchAborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The evaluation members the window owns (the table and the network settings) and the operations
// on them. All calls happen on the window thread.
class CandidateEvaluator {
public:
    // `programFolder` is where TRAIN.TXT is read from. Window and library must outlive the evaluator.
    CandidateEvaluator(IWindowServices& window, INetworkLibrary& library, std::string programFolder);

    // The Evaluate handler's work: scores the candidate and assigns the score to `GA`, the engine
    // taken before evaluating. Throws SearchAborted (the score is then not assigned).
    void GA_Evaluate(const std::shared_ptr<engine::GeneticAlgorithm>& GA,
                     const engine::GeneValues& Values);

    // Load, decode, train, load again, run; the error. Throws SearchAborted.
    FourDecimal EvaluateCandidate(const engine::GeneValues& Values);

    // Decodes the gene values into Parameters().
    void Decode(const engine::GeneValues& Values) { DecodeParameters(Values, Parameters_); }

    // Asks the evaluation under way, and every later one until ClearStop, to throw SearchAborted at
    // its next step instead of going on (a new search replaces the running one).
    void RequestStop() noexcept;
    void ClearStop();

    loader::TrainingTable& Table() { return Table_; }
    NetworkParameters& Parameters() { return Parameters_; }

private:
    void TrainNetwork();
    FourDecimal TestNetwork();
    // Loads TRAIN.TXT into the table; throws SearchAborted when the load fails or a stop was requested.
    void LoadTrainingData();
    // One TRAIN call with the callbacks; a result of -1 shows the message and throws SearchAborted.
    std::int16_t CallLibrary(std::int32_t& epochs, std::int16_t mode, double& learningRate,
                             double& momentum, std::int16_t neurons);
    void ThrowIfStopped() const;

    IWindowServices& Window_;
    INetworkLibrary& Library_;
    std::string Path_;
    loader::TrainingTable Table_;
    NetworkParameters Parameters_;
    bool StopRequested_ = false;
};

}  // namespace kelvorn::evaluation
