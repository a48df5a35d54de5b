/*
 * Smooths a level without per-frame state. Each sample stores the smoothed value reached when it
 * arrived, so the level at a later time follows from one sample by a single exponential. Samples
 * must be appended in time order, because both the trimming and the binary search take the history
 * as sorted.
 */
#include "interface/features/recording/edge_glow/trail.h"

#include <algorithm>
#include <cmath>

namespace tavrin::features::recording::edge_glow::trail {

double time_constant(const LevelSample& s) { return s.target >= s.smoothed ? 0.07 : 0.24; }

double relaxed(const LevelSample& s, double time) {
  const double since = time - s.time;
  // A NaN time counts as no time passed.
  return s.target + (s.smoothed - s.target) * std::exp(-(since > 0 ? since : 0.0) / time_constant(s));
}

void append(std::vector<LevelSample>& history, double target, double time) {
  const double smoothed = history.empty() ? 0.0 : relaxed(history.back(), time);
  history.push_back({target, smoothed, time});
  const double cutoff = time - kWindowSeconds;
  std::size_t k = 0;
  while (k < history.size() && !(history[k].time > cutoff)) ++k;
  // Keeps the last sample at or before the cutoff: with times 0.5, 1.0, 1.5 and 2.0 the cutoff is
  // 1.2, k is 2 and only 0.5 goes.
  if (k < history.size() && k >= 2)
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(k - 1));
}

double smoothed_at(const std::vector<LevelSample>& history, double time) {
  if (history.empty()) return 0;
  std::size_t low = 0, high = history.size() - 1;
  if (std::isnan(time) || time < history.front().time) return relaxed(history.front(), time);
  while (low < high) {
    // Rounds up, since low = mid would otherwise never advance on a pair.
    const std::size_t mid = (low + high + 1) / 2;
    if (time >= history[mid].time)
      low = mid;
    else
      high = mid - 1;
  }
  return relaxed(history[low], time);
}

}  // namespace tavrin::features::recording::edge_glow::trail
