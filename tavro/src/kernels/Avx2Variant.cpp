// The kernels compiled for AVX2 and FMA; only called where the processor has both.
#include "AllKernels.h"

namespace tavro::detail::kernels {

constinit const Compiled Avx2Fma = ThisVariant;

}  // namespace tavro::detail::kernels
