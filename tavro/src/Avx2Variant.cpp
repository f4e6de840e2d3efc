// The kernels compiled for AVX2 and FMA; only called where the processor has both.
#include "Kernel.h"

#define TAVRO_VARIANT avx2
#include "VariantKernels.inc"
