#pragma once
// The inner loops of training and running. The vector kernel computes eight hidden units to a
// vector and overlaps each row with the next; the scalar kernel computes one row and one unit at a
// time, as the algorithm reads. Both are compiled once for any x86-64 (or other) machine and once
// more for AVX2/FMA, with the same arithmetic in each pair; the variant is chosen once per process
// from what the processor supports. They compute in single precision and sum the squared errors in
// double.

#include <cstdint>

#include "Shape.h"

namespace tavro::detail {

// Floats of scratch space that TrainEpoch and Output need for a shape.
std::int32_t ScratchSize(const Shape& shape);

// One epoch of online training over the rows. Each sample row holds the inputs, 1.0 (for the
// biases) and the target, so its stride is inputs + 2; NextDots[r] is the dot product of rows r and
// r + 1 over the inputs and the 1.0 (Rows - 1 of them). `Moves` holds each weight's previous move
// and is updated with it. The epoch depends on nothing but these arguments.
struct EpochArgs {
    detail::Shape Shape;
    const float* Samples = nullptr;
    const float* NextDots = nullptr;
    std::int32_t Rows = 0;
    float* Weights = nullptr;
    float* Moves = nullptr;
    float* Scratch = nullptr;
    float Rate = 0.0f;
    float Momentum = 0.0f;
};

struct Kernel {
    const char* Name;  // what tavro_kernel_name gives for it
    // Trains one epoch; returns the sum of the squared output errors of the rows, each taken
    // before that row's update.
    double (*TrainEpoch)(const EpochArgs& args);
    // The output for one sample row (inputs followed by 1.0); `scratch` as above.
    float (*Output)(const Shape& shape, const float* weights, const float* row, float* scratch);
    // The logistic function 1 / (1 + e^-x) as the kernel computes it.
    float (*Sigmoid)(float x);
};

// The kernels of one instruction set: the vector kernel and the scalar kernel with the same
// multiply-adds, fused in both or in neither.
struct KernelVariant {
    const Kernel& Vector;
    const Kernel& Scalar;
};

const KernelVariant& GenericVariant();
// Null where the AVX2/FMA variant is not built or the processor lacks AVX2 or FMA.
const KernelVariant* Avx2Variant();
// The kernel the library uses: of the AVX2/FMA variant where available, otherwise of the generic
// one; the vector kernel, or the scalar one in a build with TAVRO_SCALAR_KERNEL.
const Kernel& ActiveKernel();

}  // namespace tavro::detail
