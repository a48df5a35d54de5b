#pragma once

// The filled accent button.

#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"

namespace tavrin::ui {

// The filled accent button: an optional icon and busy spinner, colour,
// opacity and scale following hover and press.
class PrimaryButton {
 public:
  PrimaryButton(framework::ElementId id, std::string label) : id_(std::move(id)), label_(std::move(label)) {}
  // Replaces any earlier handler.
  [[nodiscard]] PrimaryButton on_click(ClickHandler f) && {
    on_click_ = std::move(f);
    return std::move(*this);
  }
  [[nodiscard]] PrimaryButton icon(icon::IconName name) && {
    icon_ = name;
    return std::move(*this);
  }
  // Shows the spinner, with `gap` px between the children.
  [[nodiscard]] PrimaryButton busy(float gap) && {
    busy_ = gap;
    return std::move(*this);
  }
  [[nodiscard]] PrimaryButton enabled(bool on) && {
    enabled_ = on;
    return std::move(*this);
  }

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
  framework::AnyElement render(framework::Window& window, framework::App& app) &&;

  struct Look {
    framework::Hsla background;
    framework::Hsla border;
    float opacity = 1;
    float scale = 1;
  };
  // The look at hover progress h and press progress p.
  static Look look(const theme::Theme& t, bool enabled, float h, float p);

  static constexpr double kPressResponse = 0.2;

 private:
  framework::ElementId id_;
  std::string label_;
  ClickHandler on_click_;
  std::optional<icon::IconName> icon_;
  std::optional<float> busy_;
  bool enabled_ = true;
};

}  // namespace tavrin::ui
