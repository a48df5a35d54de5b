#pragma once

// Small pieces used across pages: sheet titles and key caps.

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

}  // namespace tavrin::ui
