#pragma once
// The settings space as the tool trains it: evaluation's space, and the lineage each training follows.

#include <cstdint>

#include "kelvorn/evaluation/SettingsSpace.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool::space {

using namespace evaluation::space;

inline LineageKey KeyOf(const Training& t) {
    return {LearningRateOf(t), MomentumOf(t), static_cast<std::int16_t>(t.Neurons)};
}

}  // namespace kelvorn::tool::space
