#pragma once

// The on/off switch.

#include <functional>
#include <memory>
#include <string>

#include "interface/framework/element.h"
#include "interface/theme/theme.h"

namespace tavrin::ui {

// The on/off toggle: a pill with a thumb that springs between the ends. It
// shows the value it is given and asks its handler for the opposite on a click.
class Switch {
 public:
  using ChangeHandler = std::function<void(bool, framework::Window&, framework::App&)>;

  Switch(framework::ElementId id, std::string label, bool on, ChangeHandler on_change)
      : id_(std::move(id)),
        label_(std::move(label)),
        on_(on),
        on_change_(std::make_shared<ChangeHandler>(std::move(on_change))) {}
  [[nodiscard]] Switch enabled(bool on) && {
    enabled_ = on;
    return std::move(*this);
  }

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }

  struct Colors {
    framework::Hsla on_track, off_track, on_thumb, off_thumb;
  };
  // The colours at hover progress h.
  static Colors colors(const theme::Theme& t, float h);
  // The thumb's spring: stiffness 584, damping 48.33, mass 1 (critically damped).
  static double thumb_response();

 private:
  framework::ElementId id_;
  std::string label_;
  bool on_ = false;
  std::shared_ptr<ChangeHandler> on_change_;
  bool enabled_ = true;
};

}  // namespace tavrin::ui
