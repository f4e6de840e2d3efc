#pragma once
// Test doubles for the window's services: a network library whose run calls produce chosen errors,
// a clock that always reads the same seconds, and a folder with a small TRAIN.TXT.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/engine/Services.h"

namespace kelvorn::testing {

// The run call writes outputs that put the error exactly at the chosen value: the training file's
// target column is all 0, so the output itself is the absolute difference.
class ScriptedLibrary final : public evaluation::INetworkLibrary {
public:
    struct Call {
        std::int16_t mode;
        std::int32_t epochs;
        std::int16_t neurons;
    };
    std::vector<Call> calls;
    int runCalls = 0;
    int stops = 0;
    // The error of the n-th run call (from 1).
    std::function<double(int runCall)> errorFor = [](int) { return 0.3; };
    // Called at the start of every TRAIN call with the number of that call (from 1).
    std::function<void(int call)> onCall;
    // Epoch callbacks made by each training call (the library would make one per epoch).
    int epochsPerTraining = 0;

    std::int16_t TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode, double&, double&,
                       std::int16_t& neurons, tavro_epoch_callback epochCallback,
                       tavro_rms_callback rmsCallback) override {
        calls.push_back({mode, epochs, neurons});
        if (onCall) onCall(static_cast<int>(calls.size()));
        if (mode == 1) {
            for (int epoch = 1; epoch <= epochsPerTraining; ++epoch) {
                if (rmsCallback) rmsCallback(0.1);
                if (epochCallback) epochCallback(epoch);
            }
            return 0;
        }
        const double error = errorFor(++runCalls);
        if (table.elements == nullptr) return 0;
        for (std::int32_t row = 0; row < table.rows; ++row)
            table.elements[row * table.columns + (table.columns - 1)] = error;
        return 0;
    }
    std::int16_t STOPPROCESSING() override {
        ++stops;
        return 0;
    }
};

class FixedClock final : public engine::IClock {
public:
    int Seconds() override { return 30; }
};

// A temporary program folder holding a TRAIN.TXT of two inputs and an all-zero target column.
class ProgramFolder {
public:
    ProgramFolder() {
        QFile file(QDir(dir_.path()).filePath(QStringLiteral("TRAIN.TXT")));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write("0.5,0.25,0\n0.75,0.125,0\n0.25,0.5,0\n") < 0)
            throw std::runtime_error("cannot write the test TRAIN.TXT");
    }
    std::string Path() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

}  // namespace kelvorn::testing
