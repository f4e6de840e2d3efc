#pragma once
// What each variant's source file compiles, for the table of variants (Kernel.cpp), which names the
// kernels and says which processors run them.

#include "Kernel.h"

namespace tavro::detail::kernels {

// The functions of a variant's vector kernel (with its side-by-side form) and scalar kernel.
struct Compiled {
    double (*TrainEpoch)(const EpochArgs& args);
    void (*TrainSideBySide)(const SideBySideArgs& args);
    float (*Output)(const Shape& shape, const float* weights, const float* row, float* scratch);
    float (*Sigmoid)(float x);
    double (*ScalarTrainEpoch)(const EpochArgs& args);
    float (*ScalarOutput)(const Shape& shape, const float* weights, const float* row, float* scratch);
    float (*ScalarSigmoid)(float x);
};

extern const Compiled Generic;  // GenericVariant.cpp, for any processor
// Built on x86-64 only (TAVRO_HAVE_AVX2_KERNEL):
extern const Compiled Avx2Fma;  // Avx2Variant.cpp, for AVX2 and FMA
// Avx512SideBySide.cpp: the side-by-side form for AVX-512F besides AVX2 and FMA.
extern const decltype(Compiled::TrainSideBySide) Avx512SideBySide;

}  // namespace tavro::detail::kernels
