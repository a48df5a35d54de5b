#pragma once
// The wall clock the dashboards read: the system clock, or what a test
// installs as the application-global WallClock.

#include <cstdint>
#include <functional>

#include "interface/framework/app.h"

namespace tavrin::features::stats {

struct WallClock {
  // Whole seconds since the Unix epoch.
  std::function<std::int64_t()> unix_seconds;
};

// The clock's whole seconds since the epoch, 0 when it reads earlier.
std::int64_t now_unix(framework::App& app);

}  // namespace tavrin::features::stats
