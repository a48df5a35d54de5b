// The wall clock the pages read; apart from the calendar arithmetic, which
// needs no application.
#include <algorithm>
#include <chrono>

#include "interface/features/kit/local_time.h"
#include "interface/framework/app.h"

namespace tavrin::features::kit {

std::int64_t unix_now(framework::App& app) {
  if (auto* clock = app.try_global<WallClock>(); clock && clock->unix_seconds)
    return std::max<std::int64_t>(0, clock->unix_seconds());
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return std::max<std::int64_t>(0, now.time_since_epoch().count());
}

}  // namespace tavrin::features::kit
