// The kernels for any processor.
#include "AllKernels.h"

namespace tavro::detail::kernels {

constinit const Compiled Generic = ThisVariant;

}  // namespace tavro::detail::kernels
