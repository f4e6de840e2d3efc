#pragma once
// Scoring one candidate as the window does: its gene values decoded into the network settings, a
// network trained and run on TRAIN.TXT through the library, and the mean absolute error with four
// decimals.

#include <cstdint>
#include <memory>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/StopRules.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/evaluation/WindowServices.h"
#include "kelvorn/loader/TrainingTable.h"

namespace kelvorn::evaluation {

// The evaluation members the window owns (the table and the network settings) and the operations
// on them. All calls happen on the window thread.
class CandidateEvaluator {
public:
    // `programFolder` is where TRAIN.TXT is read from. Window and library must outlive the evaluator.
    CandidateEvaluator(IWindowServices& window, INetworkLibrary& library, std::string programFolder);

    // The Evaluate handler's work: scores the candidate and assigns the score to `GA`, the engine
    // taken before evaluating. Throws engine::SearchStopped (the score is then not assigned).
    void GA_Evaluate(const std::shared_ptr<engine::GeneticAlgorithm>& GA,
                     const engine::GeneValues& Values);

    // Load, decode, train, load again, run; the error. Throws engine::SearchStopped: Failed after one
    // message (a failed load or library call, an error that is not a finite four-decimal number,
    // memory running out), Abandoned when a stop was requested.
    FourDecimal EvaluateCandidate(const engine::GeneValues& Values);

    // Decodes the gene values into Parameters().
    void Decode(const engine::GeneValues& Values) { DecodeParameters(Values, Parameters_); }

    // Asks the evaluation under way, and every later one until ClearStop, to throw SearchStopped
    // (Abandoned) at its next step instead of going on (a new search replaces the running one).
    void RequestStop() noexcept;
    void ClearStop();

    loader::TrainingTable& Table() { return Table_; }
    NetworkParameters& Parameters() { return Parameters_; }

private:
    void TrainNetwork();
    FourDecimal TestNetwork();
    // EvaluateCandidate's steps; memory running out is turned into a message there.
    FourDecimal Evaluate(const engine::GeneValues& Values);
    // Loads TRAIN.TXT into the table; throws SearchStopped when the load fails or a
    // stop was requested.
    void LoadTrainingData();
    // One TRAIN call with the callbacks; a result of -1 shows the message and throws SearchStopped.
    std::int16_t CallLibrary(std::int32_t& epochs, std::int16_t mode, double& learningRate,
                             double& momentum, std::int16_t neurons);
    void ThrowIfStopped() const;

    IWindowServices& Window_;
    INetworkLibrary& Library_;
    std::string Path_;
    loader::TrainingTable Table_;
    NetworkParameters Parameters_;
    NetworkParameters Candidate_;  // the candidate under evaluation, as decoded
    bool StopRequested_ = false;
};

}  // namespace kelvorn::evaluation
