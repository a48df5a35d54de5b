#pragma once
// The error card's animation state in the glow overlay: whether the card is
// there, whether the recording is not idle, the text it shows (kept while
// it fades out) and its measured bounds.

#include <optional>
#include <string>

#include "interface/features/recording/measured_bounds.h"
#include "interface/ui/tween.h"

namespace tavrin::features::recording::edge_glow::error_layer {

struct ErrorLayer {
  ui::tween::Tween visible;
  ui::tween::Tween shown;
  std::optional<std::string> message;
  MeasuredBounds card_bounds;
};

}  // namespace tavrin::features::recording::edge_glow::error_layer
