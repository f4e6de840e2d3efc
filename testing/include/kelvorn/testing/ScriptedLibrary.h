#pragma once
// A stand-in for the network library that records its calls and writes the outputs a test chooses.

#include <cstdint>
#include <functional>
#include <vector>

#include "kelvorn/evaluation/NetworkLibrary.h"

namespace kelvorn::testsupport {

// One call as the library received it.
struct LibraryCall {
    std::int16_t Mode = 0;
    std::int32_t Epochs = 0;
    double LearningRate = 0, Momentum = 0;
    std::int16_t Neurons = 0;
    // Where the arguments lived, to tell the caller's own members from copies.
    const void *EpochsAddress = nullptr, *LearningRateAddress = nullptr, *MomentumAddress = nullptr,
               *NeuronsAddress = nullptr;
    tavro_epoch_callback EpochCallback = nullptr;
    tavro_rms_callback RmsCallback = nullptr;
    std::int32_t Columns = 0, Rows = 0;
    std::vector<double> Elements;  // the table as the call saw it

    // Element (column, row), both from 1, of the recorded table.
    double At(std::int32_t column, std::int32_t row) const;
};

// A training call makes EpochsPerTraining pairs of callbacks (error 0.1, then epoch n) and trains
// nothing. A run call writes the spare column of every row: the row's target plus ErrorFor(n) for the
// n-th run call (from 1), so that the candidate's error is exactly that value; without ErrorFor, the
// values of Outputs row by row (rows past its end keep theirs). Calls are numbered from 1.
class ScriptedLibrary final : public evaluation::INetworkLibrary {
public:
    std::int16_t TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode, double& learningRate,
                       double& momentum, std::int16_t& neurons, tavro_epoch_callback epochCallback,
                       tavro_rms_callback rmsCallback) override;
    std::int16_t STOPPROCESSING() noexcept override;

    std::vector<LibraryCall> Calls;  // every call, while RecordCalls is set
    bool RecordCalls = true;
    LibraryCall LastTraining;  // the latest training call, recorded always
    int CallCount = 0;
    long Trainings = 0;
    long Runs = 0;
    int Stops = 0;

    // The result of call n is Results[n - 1]; 0 beyond the list.
    std::vector<std::int16_t> Results;
    std::function<double(int runCall)> ErrorFor;
    std::vector<double> Outputs;
    int EpochsPerTraining = 0;
    // Called at the start of every call, after recording it.
    std::function<void(int call, tavro_table& table, std::int32_t& epochs)> OnCall;
};

}  // namespace kelvorn::testsupport
