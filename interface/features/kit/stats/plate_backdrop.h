#pragma once
// The dark backdrop of the dashboards' hero plates: terrain, grain and scrims.

#include "interface/framework/element.h"

namespace tavrin::features::stats {

// The moving terrain under a plate.
framework::Div plate_backdrop(double phase, bool animate);
// What lies over the terrain: grain and scrims, and the plate's content
// (added as children, laid out in a row across the plate). It is drawn as
// one picture, kept while the terrain moves under it.
framework::Div plate_overlay();

}  // namespace tavrin::features::stats
