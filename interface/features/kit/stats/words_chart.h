#pragma once
// The area chart of words per day or per month, with its hover tooltip.

#include <vector>

#include "interface/features/kit/stats/time_range.h"
#include "interface/features/kit/stats/word_count_points.h"
#include "interface/framework/element.h"

namespace tavrin::features::stats {

struct WordsChart {
  std::vector<WordCountPoint> points;
  framework::ElementId id;
  TimeRange range = TimeRange::Week;
  bool interactive = true;

  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

}  // namespace tavrin::features::stats
