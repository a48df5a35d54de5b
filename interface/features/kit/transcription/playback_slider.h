#pragma once
// The seek slider of the audio preview: a thin track, its filled part and a
// round thumb that the pointer presses and drags. It never moves by itself:
// it reports what the pointer does and its owner renders a new position.

#include <functional>
#include <variant>

#include "interface/framework/element.h"
#include "interface/framework/geometry.h"

namespace tavrin::features::transcriptions::detail::playback_slider {

namespace slider_change {
struct Began {
  double seconds = 0;
  bool operator==(const Began&) const = default;
};
struct Moved {
  double seconds = 0;
  bool operator==(const Moved&) const = default;
};
struct Ended {
  bool operator==(const Ended&) const = default;
};
}  // namespace slider_change
using SliderChange = std::variant<slider_change::Began, slider_change::Moved, slider_change::Ended>;

// Where the thumb sits in a canvas: its travel is inset 10 px at each end.
struct SliderGeometry {
  float x0 = 0;      // start of the thumb's travel
  float length = 0;  // of the travel, never negative
  framework::Point thumb;

  static SliderGeometry of(framework::Bounds bounds, double position, double duration);
  // The value under pointer x for grab offset `grab`.
  double value_at(float x, float grab, double duration) const;
  // Whether p lies in the thumb's 20 x 20 square (right and bottom edges excluded).
  bool on_thumb(framework::Point p) const;
};

struct PlaybackSlider {
  using OnChange = std::function<void(const SliderChange&, framework::Window&, framework::App&)>;

  framework::ElementId id;
  std::shared_ptr<OnChange> on_change;
  double position = 0;
  double duration = 0;
  bool enabled = true;

  static PlaybackSlider create(framework::ElementId id, OnChange on_change, double position,
                               double duration) {
    return PlaybackSlider{std::move(id), std::make_shared<OnChange>(std::move(on_change)), position,
                          duration};
  }

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

}  // namespace tavrin::features::transcriptions::detail::playback_slider
