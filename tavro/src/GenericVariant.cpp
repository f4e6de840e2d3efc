// The kernels for any processor.
#include "Kernel.h"

#define TAVRO_VARIANT generic
#define TAVRO_VARIANT_NAME "generic"
#include "VariantKernels.inc"
