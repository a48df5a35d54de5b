#pragma once

// Sizes in pixels at the default rem, as rems.

#include "interface/framework/style.h"

namespace tavrin::ui {

// n pixels at the default 16-px rem, as rems, so sizes follow the rem in force.
inline framework::Length rpx(float n) { return framework::rems(n / 16); }

}  // namespace tavrin::ui
