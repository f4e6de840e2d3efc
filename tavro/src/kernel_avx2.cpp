// The kernels compiled for AVX2 and FMA; only called where the processor has both.
#include "kernel.h"

#define TAVRO_KERNEL_NAMESPACE avx2
#define TAVRO_KERNEL_LABEL "avx2"
#include "kernel_impl.inc"
