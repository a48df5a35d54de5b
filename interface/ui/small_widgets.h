#pragma once

#include <array>
#include <optional>
#include <string>

#include "interface/framework/element.h"
#include "interface/theme/theme.h"

namespace tavrin::ui {

// The title row of sheets and detail panels, with an optional trailing element.
struct SheetTitle {
  std::string title;
  std::optional<framework::AnyElement> trailing;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// A small chip with the name of one keyboard key.
struct KeyCap {
  std::string label;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
  struct Look {
    framework::Hsla background, border, shadow;
  };
  static Look look(const theme::Theme& t);
};

// The product's mark: five rounded bars beside each other.
struct TavrinMark {
  struct Bar {
    float left, top, height;
  };
  static constexpr std::array<Bar, 5> kBars{
      {{0, 2.9f, 11.2f}, {4, 0, 17}, {8, 1.7f, 13.6f}, {12, 0, 17}, {16, 2.9f, 11.2f}}};

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// One bar of the mark in `color`.
framework::AnyElement mark_bar(TavrinMark::Bar bar, framework::Hsla color);

}  // namespace tavrin::ui
