// The choice of kernel, compiled for any processor.
#include "Kernel.h"

namespace tavro::detail {

namespace generic {
extern const KernelVariant Variant;
}
#if defined(TAVRO_HAVE_AVX2_KERNEL)
namespace avx2 {
extern const KernelVariant Variant;
}
namespace avx512 {
extern void (*const TrainSideBySide)(const SideBySideArgs& args);
}
#endif

std::int32_t ScratchSize(const Shape& shape) { return 5 * shape.PaddedHidden + KernelLanes; }

WeightLayout SideBySideLayout(const Shape& shape) {
    // Integer division rounds up to even: 3 hidden units are stored as 4, and 0 stays 0.
    return WeightLayout::Of(shape.Inputs, shape.Hidden, (shape.Hidden + 1) / 2 * 2);
}

std::size_t SideBySideStateSize(const Shape& shape) {
    // Entries are stored in pairs, so an odd total rounds up: 5 entries take 3 blocks.
    return (SideBySideLayout(shape).Total + 1) / 2 * static_cast<std::size_t>(SideBySideBlockFloats);
}

// Activations, output weights, gradient steps per step, gradient steps and two sets of look-ahead
// sums: each a vector of lanes for each unit of the padded width.
std::int32_t SideBySideScratchSize(const Shape& shape) { return 6 * shape.PaddedHidden * SideBySideLanes; }

const KernelVariant& GenericVariant() { return generic::Variant; }

const KernelVariant* Avx2Variant() {
#if defined(TAVRO_HAVE_AVX2_KERNEL)
    // The processor is queried once, on the first call; both features are needed because the
    // variant's code uses both.
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported ? &avx2::Variant : nullptr;
#else
    return nullptr;
#endif
}

const Kernel* Avx2WithAvx512SideBySide() {
#if defined(TAVRO_HAVE_AVX2_KERNEL)
    // This works on a copy, so the AVX2 variant keeps its own side-by-side function; only pointers
    // are copied here, and no AVX-512 code runs.
    static const Kernel kernel = [] {
        Kernel wide = avx2::Variant.Vector;
        wide.TrainSideBySide = avx512::TrainSideBySide;
        return wide;
    }();
    // AVX-512F alone is not enough, because the kernel's other functions still come from the
    // AVX2/FMA variant.
    static const bool supported = Avx2Variant() != nullptr && __builtin_cpu_supports("avx512f");
    return supported ? &kernel : nullptr;
#else
    return nullptr;
#endif
}

const Kernel& ActiveKernel() {
    // The static references fix the choice on the first call, so later calls in the process get
    // the same kernel and the same bits.
    static const KernelVariant& variant = Avx2Variant() != nullptr ? *Avx2Variant() : GenericVariant();
#if defined(TAVRO_SCALAR_KERNEL)
    return variant.Scalar;
#else
    // Falls back to the variant's own vector kernel, generic or AVX2, when the AVX-512 form is
    // unavailable.
    static const Kernel& vector = Avx2WithAvx512SideBySide() != nullptr ? *Avx2WithAvx512SideBySide() : variant.Vector;
    return vector;
#endif
}

}  // namespace tavro::detail
