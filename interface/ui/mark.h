#pragma once
// The product's logo mark: five rounded bars in a waveform pattern followed
// by the product name, drawn with plain boxes and text.

#include <array>

#include "interface/framework/element.h"

namespace tavrin::ui::mark {

struct TavrinMark {
  struct Bar {
    float left, top, height;
  };
  // Every bar is centred on the box's middle line (top + height / 2 = 8.5).
  static constexpr std::array<Bar, 5> kBars{
      {{0, 2.9f, 11.2f}, {4, 0, 17}, {8, 1.7f, 13.6f}, {12, 0, 17}, {16, 2.9f, 11.2f}}};

  framework::AnyElement render(framework::App& app) const;
  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// One bar of the mark in `color`.
framework::AnyElement mark_bar(TavrinMark::Bar bar, framework::Hsla color);

}  // namespace tavrin::ui::mark
