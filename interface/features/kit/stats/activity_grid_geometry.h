#pragma once
// The colours of the activity levels, fixed for the dark activity card.

#include <cstdint>

#include "interface/framework/color.h"

namespace tavrin::features::stats {

framework::Hsla fill(std::uint8_t level);

}  // namespace tavrin::features::stats
