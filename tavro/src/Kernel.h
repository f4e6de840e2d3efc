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

// Networks trained side by side, one in each lane of a vector: at most this many at once.
inline constexpr std::int32_t SideBySideLanes = KernelLanes;
// The most hidden units a network trained side by side may have.
inline constexpr std::int32_t SideBySideHidden = 4 * KernelLanes;

// The layout of the entries of networks trained side by side: the hidden units stored at the hidden
// count rounded up to an even one (0 without hidden units).
WeightLayout SideBySideLayout(const Shape& shape);
// The side-by-side state: its entries in blocks of two, each block the two entries' weights,
// SideBySideLanes floats each, then their moves likewise (an odd count ends with an unused entry).
inline constexpr std::int32_t SideBySideBlockFloats = 4 * SideBySideLanes;
inline constexpr std::int32_t SideBySideMoveOffset = 2 * SideBySideLanes;  // from a weight to its move
// The floats of the side-by-side state of a shape.
std::size_t SideBySideStateSize(const Shape& shape);

// One epoch of SideBySideLanes networks of one shape (Shape.Hidden <= SideBySideHidden) on the same
// rows, each with its own rate and momentum. `State` holds the entries of SideBySideLayout in
// blocks of two as above (lane k of each entry for network k). Entries past the hidden count are zero before the first
// epoch. Each network's epoch gives the bits EpochArgs's epoch gives it.
struct SideBySideArgs {
    detail::Shape Shape;
    const float* Samples = nullptr;
    const float* NextDots = nullptr;
    std::int32_t Rows = 0;
    float* State = nullptr;
    float* Scratch = nullptr;        // SideBySideScratchSize floats, zero before the first epoch
    const float* Rates = nullptr;    // one per lane
    const float* Momenta = nullptr;  // one per lane
};

// Floats of scratch space that TrainSideBySide needs for a shape.
std::int32_t SideBySideScratchSize(const Shape& shape);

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

// The kernels of one instruction set: the vector kernel and the scalar kernel with the same
// multiply-adds, fused in both or in neither.
struct KernelVariant {
    const Kernel& Vector;
    const Kernel& Scalar;
};

const KernelVariant& GenericVariant();
// Null where the AVX2/FMA variant is not built or the processor lacks AVX2 or FMA.
const KernelVariant* Avx2Variant();
// The AVX2/FMA variant's vector kernel with the side-by-side form compiled for AVX-512 (two hidden
// units to a register, the same bits); null where that is not built or the processor lacks AVX-512F
// or the AVX2/FMA variant.
const Kernel* Avx2WithAvx512SideBySide();
// The kernel the library uses: of the AVX2/FMA variant where available, otherwise of the generic
// one; the vector kernel (with the AVX-512 side-by-side form where there is one), or the scalar one
// in a build with TAVRO_SCALAR_KERNEL.
const Kernel& ActiveKernel();

}  // namespace tavro::detail
