/*
 * Maps an activity level to a fixed colour that ignores the theme; level 4 and anything above it
 * share the default case.
 */
#include "interface/features/kit/stats/activity_grid_geometry.h"

namespace tavrin::features::stats {

framework::Hsla fill(std::uint8_t level) {
  switch (level) {
    case 0: return framework::white().opacity(0.09f);
    case 1: return framework::rgb(0x55663B).opacity(0.9f);
    case 2: return framework::rgb(0xA9BC8A).opacity(0.6f);
    case 3: return framework::rgb(0xA9BC8A);
    default: return framework::rgb(0xE3E9CF);
  }
}

}  // namespace tavrin::features::stats
