#pragma once
// The inner loops of training and running, compiled once for any x86-64 (or other) machine and once
// more for AVX2/FMA; the variant is chosen once per process from what the processor supports. They
// compute in single precision, eight hidden units to a vector, and sum the squared errors in double.

#include <cstdint>

namespace tavro::detail {

// Hidden units are padded to a multiple of this: one vector of single-precision values.
inline constexpr std::int32_t KernelLanes = 8;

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

// Floats of scratch space that trainEpoch and output need for a shape.
inline std::int32_t ScratchSize(const Shape& shape) { return 5 * shape.paddedHidden + KernelLanes; }

// One epoch of online training over the rows. Each sample row holds the inputs, 1.0 (for the
// biases) and the target, so its stride is inputs + 2; nextDots[r] is the dot product of rows r and
// r + 1 over the inputs and the 1.0 (rows - 1 of them). `moves` holds each weight's previous move
// and is updated with it. Returns the sum of the squared output errors of the rows, each taken
// before that row's update. The epoch depends on nothing but these arguments.
struct EpochArgs {
    Shape shape;
    const float* samples = nullptr;
    const float* nextDots = nullptr;
    std::int32_t rows = 0;
    float* weights = nullptr;
    float* moves = nullptr;
    float* scratch = nullptr;
    float rate = 0.0f;
    float momentum = 0.0f;
};

struct Kernel {
    const char* name;
    double (*trainEpoch)(const EpochArgs& args);
    // The output for one sample row (inputs followed by 1.0); `scratch` as above.
    float (*output)(const Shape& shape, const float* weights, const float* row, float* scratch);
    // The logistic function 1 / (1 + e^-x) as the kernel computes it.
    float (*sigmoid)(float x);
};

const Kernel& GenericKernel();
// Null where the AVX2/FMA variant is not built or the processor lacks AVX2 or FMA.
const Kernel* Avx2Kernel();
// The variant the library uses: AVX2/FMA where available, otherwise the generic one.
const Kernel& ActiveKernel();

}  // namespace tavro::detail
