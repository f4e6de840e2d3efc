#pragma once
// The inner loops of training and running, compiled once for any x86-64 (or other) machine and once
// more for AVX2/FMA; the variant is chosen once per process from what the processor supports.

#include <cstdint>

namespace tavro::detail {

// One network as the kernels see it. Weights, in one block:
//   hidden > 0: (inputs + 1) rows of paddedHidden input-to-hidden weights (the last row holds the
//               hidden biases), then paddedHidden hidden-to-output weights, then the output bias;
//   hidden = 0: inputs input-to-output weights, then the output bias.
// Padding units (hidden .. paddedHidden-1) have zero weights and stay zero under training.
struct Shape {
    std::int32_t inputs = 0;
    std::int32_t hidden = 0;
    std::int32_t paddedHidden = 0;
};

// One epoch of online training over the rows. Each sample row holds the inputs, 1.0 (for the
// biases) and the target, so its stride is inputs + 2. `moves` holds each weight's previous move
// and is updated with it. `scratch` needs 2 * paddedHidden doubles. Returns the sum of the squared
// output errors of the rows, each taken before that row's update.
struct EpochArgs {
    Shape shape;
    const double* samples = nullptr;
    std::int32_t rows = 0;
    double* weights = nullptr;
    double* moves = nullptr;
    double* scratch = nullptr;
    double rate = 0.0;
    double momentum = 0.0;
};

struct Kernel {
    const char* name;
    double (*trainEpoch)(const EpochArgs& args);
    // The output for one sample row (inputs followed by 1.0); `scratch` as above.
    double (*output)(const Shape& shape, const double* weights, const double* row, double* scratch);
    // The logistic function 1 / (1 + e^-x) as the kernel computes it.
    double (*sigmoid)(double x);
};

const Kernel& GenericKernel();
// Null where the AVX2/FMA variant is not built or the processor lacks AVX2 or FMA.
const Kernel* Avx2Kernel();
// The variant the library uses: AVX2/FMA where available, otherwise the generic one.
const Kernel& ActiveKernel();

}  // namespace tavro::detail
