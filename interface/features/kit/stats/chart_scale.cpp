/*
 * Chooses the step and top of the words chart's axis from the largest count. Small counts outside
 * the month view take a step from a fixed table, and the rest round a fraction of max to a round
 * number. The top is then the next multiple of the step, and grid_values walks from 0 towards it.
 */
#include "interface/features/kit/stats/chart_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::features::stats {

ChartScale ChartScale::create(std::uint64_t max, bool is_month) {
  std::uint64_t step = 0;
  double f = 0;
  if (is_month) {
    f = static_cast<double>(max == 0 ? 1 : max) / 5;
  } else if (max <= 100) {
    step = 25;
  } else if (max <= 250) {
    step = 50;
  } else if (max <= 500) {
    step = 100;
  } else if (max <= 1000) {
    step = 250;
  } else {
    f = static_cast<double>(max) * 0.25;
  }
  if (step == 0) {
    // Splits f into a power of ten and a factor. Outside the month view, max 1300 gives f 325, m
    // 100, r 3.25, so the step is 250 and the top 1500.
    const double m = std::pow(10.0, std::floor(std::log10(f)));
    const double r = f / m;
    double mult = 10;
    if (is_month)
      mult = r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10;
    else
      mult = r < 1.5 ? 1 : r < 3.5 ? 2.5 : r < 7.5 ? 5 : 10;
    const double s = std::trunc(m * mult);
    step = s >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                       : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(s));
  }
  const std::uint64_t v = std::max(max, step);
  std::uint64_t top = v;
  if (v % step != 0) {
    const std::uint64_t up = (v / step + 1);
    // Tested by division, since the product itself could wrap.
    top = up > std::numeric_limits<std::uint64_t>::max() / step ? std::numeric_limits<std::uint64_t>::max()
                                                                : up * step;
  }
  return {std::max<std::uint64_t>(top, 1), step};
}

std::vector<std::uint64_t> ChartScale::grid_values() const {
  std::vector<std::uint64_t> out;
  for (std::uint64_t v = 0;; v += step) {
    out.push_back(v);
    // Comparing the distance left ends the loop before v += step could wrap.
    if (v >= top || top - v < step) break;
  }
  return out;
}

}  // namespace tavrin::features::stats
