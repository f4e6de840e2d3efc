// The table of variants and the choice of kernel, compiled for any processor.
#include "Kernel.h"

#include <vector>

#include "Compiled.h"

namespace tavro::detail {
namespace {

// A variant: the names of its kernels, the code of its instruction set, its side-by-side form and
// whether the processor runs it.
struct Row {
    const char* Name;
    const char* VectorName;  // what tavro_kernel_name gives for each
    const char* ScalarName;
    const kernels::Compiled& Code;
    void (*TrainSideBySide)(const SideBySideArgs& args);
    bool Runs;
};

std::vector<KernelVariant> RunnableVariants() {
    using namespace kernels;
#if defined(TAVRO_HAVE_AVX2_KERNEL)
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
#endif
    // From the generic variant to the fastest: the library uses the last one the processor runs.
    const Row rows[] = {
        {"generic", "generic", "scalar-generic", Generic, Generic.TrainSideBySide, true},
#if defined(TAVRO_HAVE_AVX2_KERNEL)
        {"avx2-fma", "avx2-fma", "scalar-avx2-fma", Avx2Fma, Avx2Fma.TrainSideBySide, avx2},
        {"avx2-fma-avx512", "avx2-fma", "scalar-avx2-fma", Avx2Fma, Avx512SideBySide, avx512},
#endif
    };
    std::vector<KernelVariant> variants;
    for (const Row& row : rows) {
        if (!row.Runs) continue;
        const Compiled& code = row.Code;
        variants.push_back({row.Name,
                            {row.VectorName, code.TrainEpoch, row.TrainSideBySide, code.Output, code.Sigmoid},
                            {row.ScalarName, code.ScalarTrainEpoch, nullptr, code.ScalarOutput, code.ScalarSigmoid}});
    }
    return variants;
}

}  // namespace

std::int32_t ScratchSize(const Shape& shape) { return 5 * shape.PaddedHidden + KernelLanes; }

std::span<const KernelVariant> KernelVariants() {
    static const std::vector<KernelVariant> variants = RunnableVariants();
    return variants;
}

const Kernel& ActiveKernel() {
#if defined(TAVRO_SCALAR_KERNEL)
    static const Kernel& kernel = KernelVariants().back().Scalar;
#else
    static const Kernel& kernel = KernelVariants().back().Vector;
#endif
    return kernel;
}

}  // namespace tavro::detail
