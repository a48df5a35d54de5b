#pragma once
// The panel of a list toolbar's filter button: a header with the number of
// active filters and "Clear all", the filter categories on the left and the
// chosen category's options on the right; and the heading of a group of list
// rows. Both only lay out what the page gives them.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::features::list_controls {

struct FilterPopover {
  static constexpr float kWidth = 414, kHeight = 332;

  std::vector<framework::AnyElement> tabs;
  // The option rows, or the text shown for a category without options.
  std::variant<std::vector<framework::AnyElement>, std::string> options;
  ui::ClickHandler on_clear_all;
  std::string title;
  std::size_t active_count = 0;
  std::size_t selected_count = 0;

  // "No filters applied" or "3 active".
  static std::string header_text(std::size_t active_count);
  // "Any" or "2 selected".
  static std::string selection_text(std::size_t selected_count);
  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

// The heading of a group of rows, in upper case; the first group sits 5 px higher.
struct SectionLabel {
  std::string label;
  bool first = false;
  framework::AnyElement render(framework::App& app) const;
};

}  // namespace tavrin::features::list_controls
