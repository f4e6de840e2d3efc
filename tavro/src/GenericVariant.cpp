// The kernels for any processor.
#include "Kernel.h"

#define TAVRO_VARIANT generic
#include "VariantKernels.inc"
