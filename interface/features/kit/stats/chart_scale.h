#pragma once
// The vertical scale of the words chart: a nice step and the top value.

#include <cstdint>
#include <vector>

namespace tavrin::features::stats {

struct ChartScale {
  std::uint64_t top = 1;
  std::uint64_t step = 1;

  static ChartScale create(std::uint64_t max, bool is_month);
  // 0, step, 2 step, ... up to and including top.
  std::vector<std::uint64_t> grid_values() const;
  friend bool operator==(const ChartScale&, const ChartScale&) = default;
};

}  // namespace tavrin::features::stats
