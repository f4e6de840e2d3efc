#pragma once
// The kernels of the instruction set the including source file is compiled for.

#include "Compiled.h"
#include "ScalarKernel.h"
#include "SideBySideKernel.h"
#include "VectorKernel.h"

namespace tavro::detail::kernels {
namespace {

constexpr Compiled ThisVariant{&vector::TrainEpoch, &sidebyside::TrainEpoch, &vector::Output, &vector::SigmoidOf,
                               &scalar::TrainEpoch, &scalar::Output,         &scalar::SigmoidOf};

}  // namespace
}  // namespace tavro::detail::kernels
