#pragma once
// Labelled figures in a row: "1,204 / WORDS".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interface/framework/element.h"

namespace tavrin::features::stats {

struct StatSummaryItem {
  std::string value;
  std::string_view label;

  // The wider of the value and its upper-case label, plus the padding.
  static float ideal_width(std::string_view value, std::string_view label, framework::Window& window);
  framework::AnyElement render(framework::App& app) const;
};

// One item per pair, sharing the width, with a 1-px separator between items.
framework::Div summary_row(std::vector<std::pair<std::string, std::string_view>> items, framework::App& app);

// Upper case of an ASCII label.
std::string upper(std::string_view label);

}  // namespace tavrin::features::stats
