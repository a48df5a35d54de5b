#pragma once

// Help texts on interactive elements: their tooltip card and accessible
// description.

#include <string>

#include "interface/framework/element.h"

namespace tavrin::ui {

// A short help text on an interactive element: the framework's tooltip shows
// it in a HelpTooltip and assistive technology reads it as the description.
struct Help {
  // Replaces an earlier description and tooltip.
  static framework::StatefulDiv help(framework::StatefulDiv container, std::string text);
};

// The small dark card with one line of text near the pointer.
struct HelpTooltip {
  std::string text;
  framework::Point pointer;  // window position when the tooltip appeared

  static framework::AnyElement build(std::string text, framework::Window& window, framework::App& app);
  framework::AnyElement render() const;
  // Where the card of `size` goes for `pointer` in a window of `window_size`:
  // its top centre 8 px right of and 20 px below the pointer, or its bottom
  // centre 8 px right of and 4 px above it when it does not fit below.
  static framework::Point place(framework::Point pointer, framework::Size size, framework::Size window_size);
};

}  // namespace tavrin::ui
