// The kernels compiled for AVX2 and FMA; only called where the processor has both.
#include "Kernel.h"

#define TAVRO_VARIANT avx2
#define TAVRO_VARIANT_NAME "avx2-fma"
#include "VariantKernels.inc"
