// The kernels for any processor, and the choice of variant.
#include "kernel.h"

// Each variant gets its own namespace so that the shared code can be compiled twice without
// clashing names.
#define TAVRO_KERNEL_NAMESPACE generic
#define TAVRO_KERNEL_LABEL "generic"
#include "kernel_impl.inc"

namespace tavro::detail {

#if defined(TAVRO_HAVE_AVX2_KERNEL)
namespace avx2 {
// Without extern, a const at namespace scope would be local to this file.
extern const Kernel kernel;
}
#endif

const Kernel& GenericKernel() { return generic::kernel; }

const Kernel* Avx2Kernel() {
#if defined(TAVRO_HAVE_AVX2_KERNEL)
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported ? &avx2::kernel : nullptr;
#else
    return nullptr;
#endif
}

const Kernel& ActiveKernel() {
    // Initialised once, so later calls get the same variant and its rounding.
    static const Kernel& chosen = Avx2Kernel() != nullptr ? *Avx2Kernel() : GenericKernel();
    return chosen;
}

}  // namespace tavro::detail
