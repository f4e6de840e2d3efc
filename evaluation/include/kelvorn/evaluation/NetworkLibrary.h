#pragma once
// The neural-network library as the program calls it, behind an interface so that the evaluation can
// be tested with a scripted library, and the library's view of the TrainingTable.

#include <cstdint>

#include "kelvorn/loader/TrainingTable.h"
#include "tavro/tavro.h"

namespace kelvorn::evaluation {

// The library's modes.
inline constexpr std::int16_t TrainMode = 1;  // train a network on the table and keep it
inline constexpr std::int16_t RunMode = 0;    // run the kept network, writing the spare column

class INetworkLibrary {
public:
    virtual ~INetworkLibrary() = default;
    virtual std::int16_t TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode,
                               double& learningRate, double& momentum, std::int16_t& neurons,
                               tavro_epoch_callback epochCallback, tavro_rms_callback rmsCallback) = 0;
    // Asks a training under way to stop after its current epoch.
    virtual std::int16_t STOPPROCESSING() noexcept = 0;
};

// The real library, libtavro.so.
INetworkLibrary& TavroLibrary();

// The library's view of the same elements (null elements while the table has none).
tavro_table LibraryTable(loader::TrainingTable& table);

// Element (column, row), both from 1, of a library table; throws std::out_of_range outside it.
double& Element(const tavro_table& table, std::int32_t column, std::int32_t row);

}  // namespace kelvorn::evaluation
