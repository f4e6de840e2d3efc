#pragma once
// A trained network with what a run needs besides it.

#include "Network.h"
#include "Scaling.h"

namespace tavro::detail {

// A trained network with the scaling of the table it learnt, all a run needs.
struct TrainedModel {
    Network TrainedNetwork;
    Scaling TableScaling;
};

}  // namespace tavro::detail
