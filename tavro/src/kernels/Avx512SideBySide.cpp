// The side-by-side kernel compiled for AVX-512, two hidden units to a register. It is used only
// where the processor has AVX-512F besides AVX2 and FMA, next to the AVX2/FMA variant's vector
// kernel, whose operations it repeats in each lane: the same multiply-adds, fused, with the same
// bits.
#include "Compiled.h"
#include "SideBySideKernel.h"

namespace tavro::detail::kernels {

constinit const decltype(Compiled::TrainSideBySide) Avx512SideBySide = &sidebyside::TrainEpoch;

}  // namespace tavro::detail::kernels
