#pragma once
// The dark backdrop of the dashboards' hero plates: terrain, grain and scrims.

#include "interface/framework/element.h"

namespace tavrin::features::stats {

framework::Div plate_backdrop(double phase, bool animate);

}  // namespace tavrin::features::stats
