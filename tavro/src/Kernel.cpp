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
#endif

std::int32_t ScratchSize(const Shape& shape) { return 5 * shape.PaddedHidden + KernelLanes; }

const KernelVariant& GenericVariant() { return generic::Variant; }

const KernelVariant* Avx2Variant() {
#if defined(TAVRO_HAVE_AVX2_KERNEL)
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported ? &avx2::Variant : nullptr;
#else
    return nullptr;
#endif
}

const Kernel& ActiveKernel() {
    static const KernelVariant& variant = Avx2Variant() != nullptr ? *Avx2Variant() : GenericVariant();
#if defined(TAVRO_SCALAR_KERNEL)
    return variant.Scalar;
#else
    return variant.Vector;
#endif
}

}  // namespace tavro::detail
