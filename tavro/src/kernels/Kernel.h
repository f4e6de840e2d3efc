#pragma once
// The inner loops of training and running. The vector kernel computes eight hidden units to a
// vector and overlaps each row with the next; its side-by-side form trains eight networks at once,
// one in each lane, with the vector kernel's operations; the scalar kernel computes one row and one
// unit at a time, as the algorithm reads. All are compiled once for any x86-64 (or other) machine
// and once more for AVX2/FMA, with the same arithmetic in each variant, and the side-by-side form
// once more for AVX-512; the variant is chosen once per process from what the processor supports.
// They compute in single precision and sum the squared errors in double.

#include <cstddef>
#include <cstdint>
#include <span>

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

// One epoch of SideBySideLanes networks of one shape (Shape.Hidden <= SideBySideHidden) on the same
// rows, each with its own rate and momentum. `State` holds their weights and moves as
// SideBySideLayout lays them out; entries past the hidden count are zero before the first epoch.
// Each network's epoch gives the bits EpochArgs's epoch gives it.
struct SideBySideArgs {
    detail::Shape Shape;
    const float* Samples = nullptr;
    const float* NextDots = nullptr;
    std::int32_t Rows = 0;
    float* State = nullptr;
    float* Scratch = nullptr;        // SideBySideLayout's ScratchFloats, zero before the first epoch
    const float* Rates = nullptr;    // one per lane
    const float* Momenta = nullptr;  // one per lane
};

struct Kernel {
    const char* Name;  // what tavro_kernel_name gives for it
    // Trains one epoch; returns the sum of the squared output errors of the rows, each taken
    // before that row's update.
    double (*TrainEpoch)(const EpochArgs& args);
    // Trains one epoch of networks side by side, as TrainEpoch would train each; null for a kernel
    // without that form.
    void (*TrainSideBySide)(const SideBySideArgs& args);
    // The output for one sample row (inputs followed by 1.0); `scratch` as above.
    float (*Output)(const Shape& shape, const float* weights, const float* row, float* scratch);
    // The logistic function 1 / (1 + e^-x) as the kernel computes it.
    float (*Sigmoid)(float x);
};

// A variant: the vector kernel (with its side-by-side form) and the scalar kernel compiled for one
// instruction set, with the same multiply-adds, fused in both or in neither. "avx2-fma-avx512" is
// the AVX2/FMA variant with its side-by-side form compiled for AVX-512.
struct KernelVariant {
    const char* Name;  // "generic", "avx2-fma" or "avx2-fma-avx512"
    Kernel Vector;
    Kernel Scalar;
};

// The variants this build has and this processor can run, from the generic one to the one the
// library uses.
std::span<const KernelVariant> KernelVariants();
// The kernel the library uses: the last variant's vector kernel, or its scalar one in a build with
// TAVRO_SCALAR_KERNEL.
const Kernel& ActiveKernel();

}  // namespace tavro::detail
