/*
 * Reads whole seconds from the installed WallClock when it has a callback, else from the system
 * clock, and raises a negative reading to 0.
 */
#include "interface/features/stats/wall_clock.h"

#include <algorithm>
#include <chrono>

namespace tavrin::features::stats {

std::int64_t now_unix(framework::App& app) {
  if (const auto* clock = app.try_global<WallClock>(); clock && clock->unix_seconds)
    return std::max<std::int64_t>(0, clock->unix_seconds());
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return std::max<std::int64_t>(0, now.time_since_epoch().count());
}

}  // namespace tavrin::features::stats
