#pragma once

// The secondary, outlined pill button and its quiet and accent variants.

#include <cstddef>
#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"

namespace tavrin::ui {

// The secondary button: a small outlined pill with an optional icon and count
// badge, a quiet borderless variant and an accent-tinted one.
class AccessoryButton {
 public:
  struct IconSpec {
    icon::IconName name;
    float size = 12;
    float weight = 400;
  };

  AccessoryButton(framework::ElementId id, std::string label)
      : id_(std::move(id)), label_(std::move(label)) {}

  [[nodiscard]] AccessoryButton on_click(ClickHandler f) && { return set(on_click_, std::move(f)); }
  [[nodiscard]] AccessoryButton count(std::size_t n) && { return set(count_, n); }
  [[nodiscard]] AccessoryButton help(std::string text) && {
    return set(help_, std::optional(std::move(text)));
  }
  [[nodiscard]] AccessoryButton icon(icon::IconName name, float size = 12, float weight = 400) && {
    return set(icon_, std::optional(IconSpec{name, size, weight}));
  }
  [[nodiscard]] AccessoryButton text_color(framework::Hsla c) && {
    return set(text_color_, std::optional(c));
  }
  [[nodiscard]] AccessoryButton icon_box(framework::Size s) && { return set(icon_box_, std::optional(s)); }
  [[nodiscard]] AccessoryButton show_label(bool on) && { return set(show_label_, on); }
  [[nodiscard]] AccessoryButton accent(bool on = true) && { return set(accent_, on); }
  [[nodiscard]] AccessoryButton quiet(bool on = true) && { return set(quiet_, on); }
  [[nodiscard]] AccessoryButton enabled(bool on) && { return set(enabled_, on); }
  // The label's weight (500 unless set).
  [[nodiscard]] AccessoryButton label_weight(float w) && { return set(label_weight_, w); }

  // The element, built where it is laid out.
  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
  framework::AnyElement render(framework::Window& window, framework::App& app) &&;

  // The looks for (hovered, pressed).
  static framework::Hsla text_look(const theme::Theme& t, bool quiet, bool accent, bool hovered,
                                   bool pressed);
  static framework::Hsla background_look(const theme::Theme& t, bool quiet, bool hovered, bool pressed);
  static framework::Hsla outline_look(const theme::Theme& t, bool accent, bool hovered, bool pressed);

  static constexpr double kPressResponse = 0.18;

 private:
  template <class F, class V>
  AccessoryButton&& set(F& field, V v) {
    field = std::move(v);
    return std::move(*this);
  }
  framework::ElementId id_;
  std::string label_;
  ClickHandler on_click_;
  std::size_t count_ = 0;
  std::optional<std::string> help_;
  std::optional<IconSpec> icon_;
  std::optional<framework::Hsla> text_color_;
  std::optional<framework::Size> icon_box_;
  bool show_label_ = true;
  bool accent_ = false;
  bool quiet_ = false;
  bool enabled_ = true;
  float label_weight_ = 500;
};

// A compact, static, neutral button.
struct SystemButton {
  framework::ElementId id;
  std::string label;
  ClickHandler on_click;
  bool enabled = true;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
  static framework::Hsla background(const theme::Theme& t);
  static framework::Hsla text(const theme::Theme& t);
};

// A small round button with a cross that brightens on hover; labelled "Close".
struct CloseButton {
  framework::ElementId id;
  ClickHandler on_click;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
  // Icon colour and background for hover progress h.
  static framework::Hsla icon_color(const theme::Theme& t, float h);
  static framework::Hsla background(const theme::Theme& t, float h);
};

}  // namespace tavrin::ui
